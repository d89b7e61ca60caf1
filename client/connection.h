#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QTcpSocket>

#include "messagescanner.h"

// The client's socket to the presenter. The presenter sends one XML element
// per message with no length prefix and no separator; Connection collects the
// bytes, cuts complete messages out of them, logs each to log.txt and emits
// one signal per kind of message with the whole element text.
class Connection : public QTcpSocket {
    Q_OBJECT

public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // Reads Host and Port from the settings, writes back the defaults it had
    // to use, and makes a first connection attempt.
    void connectFromSettings();
    // True when connected, after at most 100 ms of waiting.
    bool tryConnect();

    // Takes every complete message at the head of the receive buffer.
    void processBuffer();
    // Appends received bytes and frames them, as readData does with the
    // socket's bytes.
    void feed(const QByteArray& bytes);

    // Appends one time-stamped line to the log file.
    void log(const QString& message);

    const QString& lastReceivedMessage() const { return lastMessage; }
    const QString& presenterHost() const { return host; }
    quint16 presenterPort() const { return port; }
    // Framing work so far (MessageScanner::work): tests check that it stays
    // in proportion to the bytes received, however malformed they are.
    qint64 framingWork() const { return scanner.work(); }
    // Off: framing reads malformed bytes afresh each time instead of using
    // what it found out about them before. Same messages; tests compare.
    void setRememberMalformed(bool on) { scanner.setRememberMalformed(on); }
    // Bytes received and not yet taken.
    QByteArray pendingBytes() const { return receiveBuffer.mid(head); }
    static const QSet<QString>& knownElementNames();

    // Where log lines go; "log.txt" in the working directory unless a test
    // or benchmark moves it. An empty name turns logging off.
    void setLogFileName(const QString& fileName) { logFileName = fileName; }

signals:
    void newMeasurement(const QString& measurement);
    void newConfig(const QString& config);
    void newTemperature(const QString& temperature);
    void newProgress(const QString& preogress);
    void newPowerSupply(const QString& powerSupply);
    void newDirList(const QString& dirs);
    void newFileList(const QString& files);
    void newWelcome(const QString& welcome);
    void newBackground(const QString& msg);
    void newNotification(const QString& msg);
    void newStepperMotor(const QString& msg);
    void newMessage(const QString& msg);
    void newCloseMsg(const QString& msg);

public slots:
    void readData();

protected:
    using QTcpSocket::readData;

private:
    void dispatch(const QString& name, const QString& message);
    void skipWhiteSpace();

    QString lastMessage;
    QString host;
    quint16 port = 0;
    QByteArray receiveBuffer;
    // Bytes before head are already taken; they are removed once per
    // processBuffer so that a segment full of messages is not moved in
    // memory once per message.
    int head = 0;
    QSet<QString> knownNames;
    MessageScanner scanner;
    QString logFileName;
    bool processing = false;
};
