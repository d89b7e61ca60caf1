// Presenter message framing on arbitrary bytes. Besides not crashing, the
// framing must not depend on how TCP cut the stream: the bytes fed at once,
// cut in two, and (for short inputs) one byte per read must give the same
// messages and leave the same bytes waiting. Every message is a whole
// element text, from "<" to ">". Remembering which start tags run into an
// error must not change the outcome either, and framing work must stay in
// proportion to the input.
//
// Input: the first byte picks the cut and whether the rest is taken as raw
// bytes or with bytes 0x80-0xAF standing for XML fragments of the presenter's
// messages, which lets the fuzzer reach nested, split and malformed elements
// quickly.

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connection.h"

namespace {

const char* const kFragments[48] = {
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
    "<a>",
    "</a>",
    "<b>",
    "</b>",
    "<!-- <a> -->",
    "<p:a>",
    " xmlns:p=\"u\"",
    " p:t=\"1\"",
    "<<",
    "<a ",
    "]]>",
    "<!DOCTYPE m [<!ENTITY e \"<a>\">]>",
    "&e;",
    "<progress>",
    "-->",
    "<![CDATA[",
};

// Work allowed per input byte: a pass may decode a small piece beyond what
// it drops. Quadratic framing exceeds it on inputs of a few kilobytes.
constexpr qint64 kWorkPerByte = 512;
// The reference framing without remembered errors may be quadratic.
constexpr int kReferenceMaxSize = 2048;

struct Framed {
    QStringList messages;
    QByteArray pending;
    qint64 work = 0;
};

Framed frame(const QByteArray& bytes, int cut, bool bytewise, bool remember = true) {
    Connection c;
    c.setLogFileName(QString());
    c.setRememberMalformed(remember);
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
    f.work = c.framingWork();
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
            if (data[i] >= 0x80 && data[i] < 0xB0)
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

    const qint64 workAllowed = kWorkPerByte * (bytes.size() + 1);
    require(whole.work <= workAllowed, "framing work out of proportion to the input", bytes);

    const int cut = bytes.isEmpty() ? 0 : (control >> 1) * bytes.size() / 128;
    const Framed split = frame(bytes, cut, false);
    require(split.messages == whole.messages, "cutting in two changed the messages", bytes);
    require(split.pending == whole.pending, "cutting in two changed the waiting bytes", bytes);
    require(split.work <= workAllowed, "framing work out of proportion to the input (cut in two)", bytes);

    if (bytes.size() <= 512) {
        const Framed single = frame(bytes, 0, true);
        require(single.messages == whole.messages, "one byte per read changed the messages", bytes);
        require(single.pending == whole.pending, "one byte per read changed the waiting bytes", bytes);
        require(single.work <= workAllowed, "framing work out of proportion to the input (bytewise)", bytes);
    }

    if (bytes.size() <= kReferenceMaxSize) {
        const Framed fresh = frame(bytes, bytes.size(), false, false);
        require(fresh.messages == whole.messages, "remembering malformed start tags changed the messages", bytes);
        require(fresh.pending == whole.pending, "remembering malformed start tags changed the waiting bytes", bytes);
    }
    return 0;
}
