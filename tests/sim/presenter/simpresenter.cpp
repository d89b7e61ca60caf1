/*
 * Stands in for the presenter on the loopback interface. A new connection is accepted in
 * onNewConnection(), whose readyRead feeds onReadyRead(). That method appends incoming bytes to
 * one pending buffer shared by all connections and cuts out each request ending in "/>". The
 * responder's script for a request is written by play(), which chains single-shot timers so that
 * each segment leaves the event loop separately after its pause.
 */
#include "simpresenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace sim {

SimPresenter::SimPresenter(QObject* parent) : QObject(parent) {
    connect(&server, &QTcpServer::newConnection, this, &SimPresenter::onNewConnection);
}

SimPresenter::~SimPresenter() = default;

bool SimPresenter::listen(quint16 port) {
    return server.listen(QHostAddress::LocalHost, port);
}

void SimPresenter::setReply(const Script& script) {
    responder = [script](const QByteArray&) { return script; };
}

void SimPresenter::onNewConnection() {
    // The loop drains every connection queued since the signal.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        ++connections;
        // Parenting the socket to the presenter means it is deleted along with the presenter.
        socket->setParent(this);
        // Immediately closed connections are still counted in connectionCount().
        if (behaviour == Behaviour::CloseOnConnect) {
            socket->disconnectFromHost();
            continue;
        }
        // Segments go out as written, not merged by Nagle's algorithm.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // client always follows the most recent connection, so clientConnected() reports on that
        // connection only.
        client = socket;
        connect(socket, &QTcpSocket::readyRead, this, &SimPresenter::onReadyRead);
        // The greeting is sent only in Answer mode, and it never closes the connection.
        if (behaviour == Behaviour::Answer && !greeting.isEmpty()) play(socket, greeting, false);
    }
}

void SimPresenter::onReadyRead() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket) return;
    const QByteArray bytes = socket->readAll();
    receivedBytes += bytes;
    pendingRequest += bytes;
    // The client's requests are single empty elements with no separator.
    int end;
    // A read holding "<a/><b" emits "<a/>" and keeps "<b" until the rest arrives.
    while ((end = pendingRequest.indexOf("/>")) >= 0) {
        const QByteArray request = pendingRequest.left(end + 2).trimmed();
        pendingRequest.remove(0, end + 2);
        requestList.append(request);
        emit requestReceived(request);
        // Only measure requests are answered, but every request is recorded and emitted.
        if (behaviour == Behaviour::Answer && responder && request.contains("name=\"measure\""))
            play(socket, responder(request), closeAfterReply);
    }
}

// Segments are played one per call, and the rest of the script is handed to the next timer.
void SimPresenter::play(QPointer<QTcpSocket> socket, Script script, bool closeWhenDone) {
    if (!socket) return;
    if (script.isEmpty()) {
        if (closeWhenDone) socket->disconnectFromHost();
        return;
    }
    const Segment first = script.takeFirst();
    // Each segment goes out from the event loop after its pause, so the
    // client sees the pieces in separate reads.
    QTimer::singleShot(first.delayMs, this, [this, socket, first, script, closeWhenDone] {
        // The QPointer becomes null if the socket is deleted, and writing stops if it is no longer
        // connected.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
        socket->write(first.bytes);
        socket->flush();
        play(socket, script, closeWhenDone);
    });
}

bool SimPresenter::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Binding to port 0 and closing at once leaves a port the system just handed out, with nothing
// listening on it.
quint16 SimPresenter::refusedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

SimPresenter::Script SimPresenter::split(const QByteArray& bytes, int size, int delayMs) {
    Script script;
    // size must be positive. For example, 10 bytes with size 4 give pieces of 4, 4 and 2, each
    // with the same pause.
    for (int at = 0; at < bytes.size(); at += size) script.append(Segment{bytes.mid(at, size), delayMs});
    return script;
}

}  // namespace sim
