// Presenter message framing on arbitrary bytes. Besides not crashing, the
// framing must not depend on how TCP cut the stream: the bytes fed at once,
// cut in two, and (for short inputs) one byte per read must give the same
// messages and leave the same bytes waiting. Every message is a whole
// element text, from "<" to ">".
//
// Input: the first byte picks the cut and whether the rest is taken as raw
// bytes or with bytes 0x80-0x9F standing for XML fragments of the presenter's
// messages, which lets the fuzzer reach nested and split elements quickly.

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connection.h"

namespace {

const char* const kFragments[32] = {
    "<measurement",
    "</measurement>",
    "<progress",
    "</progress>",
    "<config",
    "</config>",
    "<bye/>",
    "<nop/>",
    "<dirimport/>",
    "<hello>",
    "</hello>",
    "<status>",
    "</status>",
    "/>",
    ">",
    " a=\"1\"",
    "<?xml version=\"1.0\"?>",
    "<!-- c -->",
    "\xc3\xa9",
    "\xf0\x9f\x92\xa1",
    "\xef\xbb\xbf",
    "&amp;",
    "&x;",
    "\r\n",
    "<![CDATA[<x>]]>",
    "<?pi x?>",
    "<!DOCTYPE m>",
    "<zuduv/>",
    "<a:b xmlns:a=\"u\">",
    "</a:b>",
    " t=\"a>b\"",
    "\x85\xa0",
};

struct Framed {
    QStringList messages;
    QByteArray pending;
};

Framed frame(const QByteArray& bytes, int cut, bool bytewise) {
    Connection c;
    c.setLogFileName(QString());
    Framed f;
    auto record = [&f](const QString& m) { f.messages.append(m); };
    for (auto signal :
         {&Connection::newMeasurement, &Connection::newConfig, &Connection::newTemperature, &Connection::newProgress,
          &Connection::newPowerSupply, &Connection::newDirList, &Connection::newFileList, &Connection::newWelcome,
          &Connection::newBackground, &Connection::newNotification, &Connection::newStepperMotor,
          &Connection::newMessage, &Connection::newCloseMsg})
        QObject::connect(&c, signal, record);
    if (bytewise) {
        for (char ch : bytes) c.feed(QByteArray(1, ch));
    } else {
        c.feed(bytes.left(cut));
        c.feed(bytes.mid(cut));
    }
    f.pending = c.pendingBytes();
    return f;
}

void require(bool ok, const char* what, const QByteArray& input) {
    if (ok) return;
    std::fprintf(stderr, "framing fault: %s\ninput: %s\n", what, input.toPercentEncoding().constData());
    std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Writing the answer to a bye on a socket that is not connected warns.
    qInstallMessageHandler(quiet);
    static int argc = 1;
    static char name[] = "fuzz_pivra_framing";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    QByteArray bytes;
    if (control & 1) {
        for (size_t i = 1; i < size; ++i) {
            if (data[i] >= 0x80 && data[i] < 0xA0)
                bytes += kFragments[data[i] - 0x80];
            else
                bytes += static_cast<char>(data[i]);
        }
    } else {
        bytes = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    }

    const Framed whole = frame(bytes, bytes.size(), false);
    for (const QString& m : whole.messages)
        require(m.startsWith(QLatin1Char('<')) && m.endsWith(QLatin1Char('>')), "message is not an element", bytes);

    const int cut = bytes.isEmpty() ? 0 : (control >> 1) * bytes.size() / 128;
    const Framed split = frame(bytes, cut, false);
    require(split.messages == whole.messages, "cutting in two changed the messages", bytes);
    require(split.pending == whole.pending, "cutting in two changed the waiting bytes", bytes);

    if (bytes.size() <= 512) {
        const Framed single = frame(bytes, 0, true);
        require(single.messages == whole.messages, "one byte per read changed the messages", bytes);
        require(single.pending == whole.pending, "one byte per read changed the waiting bytes", bytes);
    }
    return 0;
}
