#include "connection.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <cstdio>
#include <exception>

namespace {

const QString kDefaultHost = QStringLiteral("127.0.0.1");
constexpr quint16 kDefaultPort = 12001;

bool isStrippedSpace(char c) {
    switch (static_cast<unsigned char>(c)) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
            return true;
        default:
            return false;
    }
}

using Signal = void (Connection::*)(const QString&);

// The presenter's messages: every element name that is framed, in the
// order of the known names, and the signal a message of that name reaches
// (none: bye is answered here; nop and dirimport carry nothing for the
// client).
struct MessageKind {
    const char* name;
    Signal signal;
};
const MessageKind kMessageKinds[] = {
    {"measurement", &Connection::newMeasurement},
    {"config", &Connection::newConfig},
    {"temperature", &Connection::newTemperature},
    {"progress", &Connection::newProgress},
    {"powersupply", &Connection::newPowerSupply},
    {"steppingmotor", &Connection::newStepperMotor},
    {"directories", &Connection::newDirList},
    {"directory", &Connection::newFileList},
    {"dirimport", nullptr},
    {"hello", &Connection::newWelcome},
    {"bye", nullptr},
    {"nop", nullptr},
    {"background", &Connection::newBackground},
    {"notification", &Connection::newNotification},
    {"zuduv", &Connection::newMessage},
    {"closemsg", &Connection::newCloseMsg},
};

const QHash<QString, Signal>& signalOf() {
    static const QHash<QString, Signal> table = [] {
        QHash<QString, Signal> t;
        for (const MessageKind& kind : kMessageKinds) t.insert(QString::fromLatin1(kind.name), kind.signal);
        return t;
    }();
    return table;
}

}  // namespace

const QSet<QString>& Connection::knownElementNames() {
    static const QSet<QString> names(signalOf().keyBegin(), signalOf().keyEnd());
    return names;
}

Connection::Connection(QObject* parent)
    : QTcpSocket(parent), knownNames(knownElementNames()), logFileName(QStringLiteral("log.txt")) {
    // A progress message is its start tag alone, taken as soon as it is
    // complete: the presenter may never close the element. Its text and end
    // tag, when they come, are dropped as bytes that start no message.
    scanner.setStartTagMessages({QStringLiteral("progress")});
    connect(this, &QIODevice::readyRead, this, qOverload<>(&Connection::readData));
}

Connection::~Connection() = default;

void Connection::connectFromSettings() {
    close();
    QSettings settings(QStringLiteral("Corvane"), QStringLiteral("Pivra"));
    host = settings.value(QStringLiteral("Host")).toString();
    // Kept in 16 bits as the port member is; a stored 70000 becomes 4464.
    port = static_cast<quint16>(settings.value(QStringLiteral("Port")).toString().toInt());
    if (host.isEmpty()) {
        host = kDefaultHost;
        settings.setValue(QStringLiteral("Host"), host);
    }
    if (port == 0) {
        port = kDefaultPort;
        settings.setValue(QStringLiteral("Port"), QString::number(kDefaultPort));
    }
    tryConnect();
}

bool Connection::tryConnect() {
    if (state() == QAbstractSocket::ConnectedState) return true;
    connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    waitForConnected(100);
    return state() == QAbstractSocket::ConnectedState;
}

void Connection::readData() {
    try {
        feed(readAll());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pivra: dropping received data: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "pivra: dropping received data\n");
    }
}

void Connection::feed(const QByteArray& bytes) {
    receiveBuffer.append(bytes);
    processBuffer();
}

void Connection::skipWhiteSpace() {
    const int size = receiveBuffer.size();
    const char* data = receiveBuffer.constData();
    int at = head;
    while (at < size && isStrippedSpace(data[at])) ++at;
    if (at != head) {
        head = at;
        scanner.reset();
    }
}

void Connection::processBuffer() {
    // A slot that runs the event loop can bring new bytes while a message is
    // being dispatched; they are appended and this loop takes them.
    if (processing) return;
    processing = true;
    struct Done {
        Connection* self;
        ~Done() {
            self->processing = false;
            if (self->head > 0) {
                self->receiveBuffer.remove(0, self->head);
                // A pending scan keeps its place: it began at head.
                self->scanner.rebase(self->head);
                self->head = 0;
            }
        }
    } done{this};

    skipWhiteSpace();
    while (head < receiveBuffer.size()) {
        const MessageScanner::Result r = scanner.scan(receiveBuffer, head);
        if (r.outcome == MessageScanner::Outcome::NeedMore) break;
        const int at = head;
        head += r.consumed;
        scanner.reset();
        if (r.outcome == MessageScanner::Outcome::Element && knownNames.contains(r.name)) {
            lastMessage = QString::fromUtf8(receiveBuffer.constData() + at + r.begin, r.end - r.begin);
            log(QStringLiteral("Connection::in %1").arg(lastMessage));
            // Whitespace goes before the effect runs, so the buffer is in its
            // final state for a slot that looks at it.
            skipWhiteSpace();
            dispatch(r.name, lastMessage);
        } else {
            // An element of an unknown kind, or bytes that can never become
            // a message: dropped, so that the messages after them still come.
            skipWhiteSpace();
        }
    }
}

void Connection::dispatch(const QString& name, const QString& message) {
    if (name == QLatin1String("bye")) {
        // The presenter waits for this answer before it lets the client go.
        write(QStringLiteral("<request name=\"bye\" />").toUtf8());
        flush();
        return;
    }
    if (const Signal signal = signalOf().value(name)) emit(this->*signal)(message);
}

void Connection::log(const QString& message) {
    if (logFileName.isEmpty()) return;
    QFile file(logFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("hhmmsszzz ")).toUtf8();
    line += message.toUtf8();
    line += "\r\n";
    file.write(line);
}
