#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace sim {

// A presenter on the loopback interface for the measurement client. It
// records every byte it receives and answers each complete request with a
// scripted list of segments, written one at a time so that a test chooses
// how the client's reads are cut. It can also accept and close at once, or
// accept and never answer; refusedPort() gives a port where nothing listens.
class SimPresenter : public QObject {
    Q_OBJECT

public:
    enum class Behaviour {
        Answer,          // play the reply for each request
        CloseOnConnect,  // accept, then close the connection at once
        Silent,          // accept and read, never write
    };

    struct Segment {
        QByteArray bytes;
        int delayMs = 0;  // pause before this segment is written
    };
    using Script = QList<Segment>;
    // Builds the reply to one request (the bytes up to and with its "/>").
    using Responder = std::function<Script(const QByteArray& request)>;

    explicit SimPresenter(QObject* parent = nullptr);
    ~SimPresenter() override;

    // Listens on 127.0.0.1; port 0 takes a free ephemeral port.
    bool listen(quint16 port = 0);
    quint16 port() const { return server.serverPort(); }

    void setBehaviour(Behaviour b) { behaviour = b; }
    // Segments written as soon as a client connects.
    void setGreeting(const Script& script) { greeting = script; }
    // The same reply for every request, or one built per request.
    void setReply(const Script& script);
    void setResponder(Responder r) { responder = std::move(r); }
    // Close the connection after the reply to the first request.
    void setCloseAfterReply(bool close) { closeAfterReply = close; }

    QByteArray received() const { return receivedBytes; }
    QList<QByteArray> requests() const { return requestList; }
    int connectionCount() const { return connections; }
    bool clientConnected() const { return client && client->state() == QAbstractSocket::ConnectedState; }

    // Runs the event loop until `done` holds or `timeoutMs` passed.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // A loopback port with nothing listening: connecting is refused.
    static quint16 refusedPort();

    // Splits a stream of segments into single bytes, or into pieces of `size`.
    static Script split(const QByteArray& bytes, int size, int delayMs = 0);

signals:
    void requestReceived(const QByteArray& request);

private:
    void onNewConnection();
    void onReadyRead();
    void play(QPointer<QTcpSocket> socket, Script script, bool closeWhenDone);

    QTcpServer server;
    QPointer<QTcpSocket> client;
    Behaviour behaviour = Behaviour::Answer;
    Script greeting;
    Responder responder;
    bool closeAfterReply = false;
    QByteArray receivedBytes;
    QByteArray pendingRequest;
    QList<QByteArray> requestList;
    int connections = 0;
};

}  // namespace sim
