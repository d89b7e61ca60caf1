// Framing of the presenter's messages: what Connection cuts out of the byte
// stream, which signal each message reaches, what stays in the buffer, and
// the log line for each message.

#include <gtest/gtest.h>

#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTime>
#include <cstdlib>

#include "simpresenter.h"
#include "support.h"

using pivra_test::Recorder;
using pivra_test::Sandbox;

namespace {

QByteArray operator""_b(const char* s, size_t n) {
    return QByteArray(s, static_cast<int>(n));
}

std::string show(const QStringList& list) {
    return list.join(QStringLiteral("\n")).toStdString();
}

struct FramingCase {
    const char* what;
    QList<QByteArray> segments;
    QStringList events;
    QByteArray pending;  // left in the buffer afterwards
};

// Feeds each segment as one read, as readData does.
QStringList frame(const QList<QByteArray>& segments, QByteArray* pending = nullptr, bool rememberMalformed = true) {
    Connection c;
    c.setLogFileName(QString());
    c.setRememberMalformed(rememberMalformed);
    Recorder rec(c);
    for (const QByteArray& s : segments) c.feed(s);
    if (pending) *pending = c.pendingBytes();
    return rec.events;
}

QByteArray repeated(const QByteArray& unit, int count) {
    QByteArray bytes;
    bytes.reserve(unit.size() * count);
    for (int i = 0; i < count; ++i) bytes += unit;
    return bytes;
}

QList<QByteArray> readsOf(const QByteArray& bytes, int readSize) {
    QList<QByteArray> reads;
    for (int at = 0; at < bytes.size(); at += readSize) reads.append(bytes.mid(at, readSize));
    return reads;
}

}  // namespace

TEST(Framing, DeclaresTheSignalsAndKnownNamesThePresenterSideUses) {
    const QStringList expected{
        QStringLiteral("newMeasurement(QString) measurement"),
        QStringLiteral("newConfig(QString) config"),
        QStringLiteral("newTemperature(QString) temperature"),
        QStringLiteral("newProgress(QString) preogress"),
        QStringLiteral("newPowerSupply(QString) powerSupply"),
        QStringLiteral("newDirList(QString) dirs"),
        QStringLiteral("newFileList(QString) files"),
        QStringLiteral("newWelcome(QString) welcome"),
        QStringLiteral("newBackground(QString) msg"),
        QStringLiteral("newNotification(QString) msg"),
        QStringLiteral("newStepperMotor(QString) msg"),
        QStringLiteral("newMessage(QString) msg"),
        QStringLiteral("newCloseMsg(QString) msg"),
    };
    QStringList declared;
    const QMetaObject& mo = Connection::staticMetaObject;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == QMetaMethod::Signal)
            declared << QString::fromLatin1(m.methodSignature() + ' ' + m.parameterNames().join(','));
    }
    EXPECT_EQ(show(declared), show(expected));
    EXPECT_GE(mo.indexOfSlot("readData()"), mo.methodOffset());

    QStringList names = Connection::knownElementNames().values();
    names.sort();
    EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(),
              "background bye closemsg config directories directory dirimport hello measurement nop "
              "notification powersupply progress steppingmotor temperature zuduv");
}

TEST(Framing, EachKnownElementReachesItsSignal) {
    const QList<std::pair<const char*, const char*>> table{
        {"measurement", "newMeasurement"},    {"config", "newConfig"},
        {"temperature", "newTemperature"},    {"progress", "newProgress"},
        {"powersupply", "newPowerSupply"},    {"directories", "newDirList"},
        {"directory", "newFileList"},         {"hello", "newWelcome"},
        {"background", "newBackground"},      {"notification", "newNotification"},
        {"steppingmotor", "newStepperMotor"}, {"zuduv", "newMessage"},
        {"closemsg", "newCloseMsg"},
    };
    for (const auto& [element, signal] : table) {
        SCOPED_TRACE(element);
        const QString text = QStringLiteral("<%1 id=\"7\"/>").arg(QLatin1String(element));
        EXPECT_EQ(show(frame({text.toUtf8()})), show({QString::fromLatin1(signal) + QStringLiteral(": ") + text}));
    }
}

TEST(Framing, CutsMessagesOutOfTheStream) {
    const QList<FramingCase> cases{
        {"two messages in one segment, in order",
         {"<hello version=\"1\"/><measurement><v>1</v></measurement>"_b},
         {"newWelcome: <hello version=\"1\"/>", "newMeasurement: <measurement><v>1</v></measurement>"},
         ""},
        {"a message split over three segments",
         {"<measure"_b, "ment a=\"1\"><v>2</v></meas"_b, "urement>"_b},
         {"newMeasurement: <measurement a=\"1\"><v>2</v></measurement>"},
         ""},
        {"an incomplete message waits in the buffer",
         {"<hello/><measurement><v>3"_b},
         {"newWelcome: <hello/>"},
         "<measurement><v>3"},
        {"self-closing and empty elements",
         {"<measurement/><measurement></measurement>"_b},
         {"newMeasurement: <measurement/>", "newMeasurement: <measurement></measurement>"},
         ""},
        {"progress as an empty element",
         {"<progress value=\"40\" />"_b},
         {"newProgress: <progress value=\"40\" />"},
         ""},
        {"progress with start and end tags: the start tag, and the whole element leaves",
         {"<progress value=\"40\">running</progress><measurement/>"_b},
         {"newProgress: <progress value=\"40\">", "newMeasurement: <measurement/>"},
         ""},
        {"a > inside an attribute value does not end the progress start tag",
         {"<progress text=\"a>b\"/>"_b},
         {"newProgress: <progress text=\"a>b\"/>"},
         ""},
        {"an unclosed progress does not hold back the message after it",
         {"<progress value=\"5\"><measurement v=\"1\"/>"_b},
         {"newProgress: <progress value=\"5\">", "newMeasurement: <measurement v=\"1\"/>"},
         ""},
        {"progress cut into reads: taken once its start tag is complete, its text and end tag dropped",
         {"<prog"_b, "ress value=\"5\""_b, ">run"_b, "ning</prog"_b, "ress>"_b, "<measurement/>"_b},
         {"newProgress: <progress value=\"5\">", "newMeasurement: <measurement/>"},
         ""},
        {"elements inside a progress do not hold back the next message",
         {"<progress value=\"5\">step <b>1</b> of 3</progress>\r\n<hello/>"_b},
         {"newProgress: <progress value=\"5\">", "newWelcome: <hello/>"},
         ""},
        {"a > inside an attribute value does not end an unclosed progress start tag",
         {"<progress text=\"a>b\"><measurement/>"_b},
         {"newProgress: <progress text=\"a>b\">", "newMeasurement: <measurement/>"},
         ""},
        {"an incomplete progress start tag waits", {"<progress value=\"5\""_b}, {}, "<progress value=\"5\""},
        {"a progress inside a measurement belongs to the measurement",
         {"<measurement><progress value=\"1\">x</progress></measurement>"_b},
         {"newMeasurement: <measurement><progress value=\"1\">x</progress></measurement>"},
         ""},
        {"nop and dirimport are removed and the next message comes",
         {"<nop/><dirimport path=\"x\"/><nop></nop><measurement/>"_b},
         {"newMeasurement: <measurement/>"},
         ""},
        {"a config nested in a measurement belongs to the measurement",
         {"<measurement><config a=\"1\"/><v>5</v></measurement>"_b},
         {"newMeasurement: <measurement><config a=\"1\"/><v>5</v></measurement>"},
         ""},
        {"white space between messages",
         {" \r\n\t<hello/>\r\n  \n"_b, "\v\f<measurement/>\r\n"_b},
         {"newWelcome: <hello/>", "newMeasurement: <measurement/>"},
         ""},
        {"an XML declaration and a comment before a message go with it",
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- <x/> --><measurement/><?xml version=\"1.0\"?><hello/>"_b},
         {"newMeasurement: <measurement/>", "newWelcome: <hello/>"},
         ""},
        {"a declaration naming another encoding is still read as UTF-8",
         {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><measurement>\xc3\xa9</measurement><hello/>"_b},
         {"newMeasurement: <measurement>\u00e9</measurement>", "newWelcome: <hello/>"},
         ""},
        {"non-ASCII text is cut at the right byte",
         {"<measurement unit=\"\xc2\xb5W/m\xc2\xb2\">\xe6\xb8\xac\xe5\xae\x9a \xf0\x9f\x92\xa1</measurement><hello/>"_b},
         {"newMeasurement: <measurement unit=\"\u00b5W/m\u00b2\">\u6e2c\u5b9a \U0001F4A1</measurement>",
          "newWelcome: <hello/>"},
         ""},
        {"a multi-byte character split between segments",
         {"<measurement>\xf0\x9f"_b, "\x92\xa1</measurement>"_b},
         {"newMeasurement: <measurement>\U0001F4A1</measurement>"},
         ""},
        {"bytes that are not UTF-8 do not move the cut",
         {"<measurement>\xe9t\xe9</measurement><hello/>"_b},
         {"newMeasurement: <measurement>\ufffdt\ufffd</measurement>", "newWelcome: <hello/>"},
         ""},
        {"a byte-order mark before the first message",
         {"\xef\xbb\xbf<measurement/><hello/>"_b},
         {"newMeasurement: <measurement/>", "newWelcome: <hello/>"},
         ""},
        {"an unknown element is dropped once complete",
         {"<status><measurement/></status>"_b, "<measurement/>"_b},
         {"newMeasurement: <measurement/>"},
         ""},
        {"an incomplete unknown element waits", {"<status><a/>"_b}, {}, "<status><a/>"},
        {"mismatched tags at the head are dropped up to the next <",
         {"<measurement><a></b></measurement><hello/>"_b},
         {"newWelcome: <hello/>"},
         ""},
        {"text before a message is dropped", {"garbage<measurement/>"_b}, {"newMeasurement: <measurement/>"}, ""},
        {"a lone end tag is dropped", {"</progress><measurement/>"_b}, {"newMeasurement: <measurement/>"}, ""},
        {"a NUL at the head is dropped", {QByteArray("\0<measurement/>", 15)}, {"newMeasurement: <measurement/>"}, ""},
        {"a NUL inside a message breaks only that message",
         {QByteArray("<measurement>1\0</measurement><hello/>", 37)},
         {"newWelcome: <hello/>"},
         ""},
        {"a document type declaration is dropped like bytes that start no message",
         {"<!DOCTYPE measurement><measurement/>"_b},
         {"newMeasurement: <measurement/>"},
         ""},
        {"entities of a dropped document type declaration are not declared",
         {"<!DOCTYPE m [<!ENTITY e \"x\">]><measurement>&e;</measurement><hello/>"_b},
         {"newWelcome: <hello/>"},
         ""},
        {"a prefix declared in a pass that failed is not declared in the next",
         {"<x><a:measurement xmlns:a=\"u\"><p:a/></a:measurement><hello/>"_b},
         {"newWelcome: <hello/>"},
         ""},
        {"an undeclared entity makes the message malformed",
         {"<measurement>&nbsp;</measurement><hello/>"_b},
         {"newWelcome: <hello/>"},
         ""},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray pending;
        EXPECT_EQ(show(frame(c.segments, &pending)), show(c.events));
        EXPECT_EQ(pending.toStdString(), c.pending.toStdString());
    }
}

// However the stream is cut into reads, the same messages come out.
TEST(Framing, SegmentationDoesNotChangeTheMessages) {
    const QByteArray stream =
        "<?xml version=\"1.0\"?>\n<hello version=\"2\"/>\r\n<progress value=\"10\">x</progress>"
        "<nop/><status>ignored</status><measurement unit=\"\xc2\xb5W\"><config a=\"1\"/>"
        "\xe6\xb8\xac \xf0\x9f\x92\xa1</measurement>\n\n<zuduv text=\"a&amp;b\"/><bye-not/>"
        "<temperature>21.5</temperature>"_b;
    const QStringList whole = frame({stream});
    ASSERT_EQ(whole.size(), 5) << show(whole);

    QList<QByteArray> bytes;
    for (char ch : stream) bytes.append(QByteArray(1, ch));
    EXPECT_EQ(show(frame(bytes)), show(whole)) << "one byte per read";

    for (int cut = 1; cut < stream.size(); ++cut) {
        QByteArray pending;
        const QStringList parts = frame({stream.left(cut), stream.mid(cut)}, &pending);
        ASSERT_EQ(show(parts), show(whole)) << "cut at " << cut;
        ASSERT_TRUE(pending.isEmpty()) << "cut at " << cut;
    }
}

// Malformed bytes are dropped up to the next "<" and framed again from
// there. However many "<" they hold, the work must stay in proportion to
// their size: framing runs inside one readData, and a slow one would hold up
// the event loop and with it the time-out. The work is counted, not timed.
TEST(Framing, MalformedInputCostsWorkInProportionToItsSize) {
    const int n = 32 * 1024;
    struct Case {
        const char* what;
        QByteArray bytes;
        int readSize;
    };
    const std::vector<Case> cases{
        {"a run of <", repeated("<", n) + ">", 1 << 30},
        {"start tags cut short by the next <", repeated("<a ", n) + "/>", 1 << 30},
        {"a measurement full of <, in 1 KiB reads", "<measurement>" + repeated("<", n) + "</measurement>", 1024},
        {"deep nesting closed by a wrong end tag", repeated("<a>", n) + "</b>", 1 << 30},
        {"deep nesting with markup in comments", "<r>" + repeated("<!-- <x> --><y>", n / 4) + "</z>", 1 << 30},
        {"deep nesting with namespaces", repeated("<p:a xmlns:p=\"u\">", n / 8) + "</p:b>", 1 << 30},
        {"deep nesting cut off by a NUL", repeated("<a>", n) + QByteArray(1, '\0'), 1 << 30},
        {"a message full of text without markup, in 1 KiB reads", "<config>" + repeated("0.125 ", n) + "</config>",
         1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray input = c.bytes + "<measurement/>";
        Connection connection;
        connection.setLogFileName(QString());
        Recorder rec(connection);
        for (const QByteArray& read : readsOf(input, c.readSize)) connection.feed(read);
        ASSERT_FALSE(rec.events.isEmpty());
        EXPECT_EQ(rec.events.last().toStdString(), "newMeasurement: <measurement/>");
        EXPECT_EQ(rec.events.filter(QStringLiteral("newMeasurement")).size(), 1);
        EXPECT_EQ(connection.pendingBytes().toStdString(), "");
        // A pass may decode a small piece beyond what it drops; re-reading
        // the bytes for each "<" in them would be thousands of times their
        // size.
        EXPECT_LE(connection.framingWork(), 128 * qint64(input.size()));
    }
}

// Framing remembers the start tags of elements found to run into an error,
// so that a later pass reaching one of them gives up at once. The messages
// must be those of framing that reads every pass afresh.
TEST(Framing, RememberingMalformedElementsChangesNoMessage) {
    const QList<QByteArray> streams{
        // a message inside a malformed element is still taken
        "<x><measurement/></y><hello/>",
        "<a><b><measurement/></c><hello/>",
        // markup inside a comment seen as markup once the comment start is dropped
        "<a><!-- <measurement> --><b></z><hello/>",
        "<a><!-- <measurement> --><b></b></measurement></z>",
        // a prefix declared only for a pass that begins inside the comment
        "<r><!-- <measurement xmlns:p=\"u\"> --><s><p:t/></s></measurement>",
        // an entity declared only for a pass that begins inside the comment
        "<r><!-- <!DOCTYPE m [<!ENTITY e \"x\">]><measurement> --><s>&e;</s></measurement>",
        // a progress inside a malformed element is taken when framing reaches it
        "<a><progress v=\"1\"><b></z><measurement/>",
        // an element running into a NUL
        QByteArray("<a><b>\0<measurement/>", 22),
        "<a xmlns:p=\"u\"><p:b><c></p:b><measurement/>",
    };
    for (const QByteArray& stream : streams) {
        SCOPED_TRACE(stream.toStdString());
        for (const QList<QByteArray>& reads : {QList<QByteArray>{stream}, readsOf(stream, 1)}) {
            QByteArray pendingRemembering, pendingFresh;
            const QStringList remembering = frame(reads, &pendingRemembering, true);
            const QStringList fresh = frame(reads, &pendingFresh, false);
            EXPECT_EQ(show(remembering), show(fresh));
            EXPECT_EQ(pendingRemembering.toStdString(), pendingFresh.toStdString());
        }
    }
    // What the comment cases give.
    EXPECT_EQ(show(frame({"<r><!-- <measurement xmlns:p=\"u\"> --><s><p:t/></s></measurement>"_b})),
              show({"newMeasurement: <measurement xmlns:p=\"u\"> --><s><p:t/></s></measurement>"}));
    EXPECT_EQ(show(frame({"<a><b><measurement/></c><hello/>"_b})),
              show({"newMeasurement: <measurement/>", "newWelcome: <hello/>"}));
}

// The presenter may keep a progress element open while it measures: the
// progress is signalled at once, and what follows it is framed as it comes.
TEST(Framing, ProgressIsSignalledBeforeItsEndTagArrives) {
    Connection c;
    c.setLogFileName(QString());
    Recorder rec(c);
    c.feed("<progress value=\"5\">");
    EXPECT_EQ(show(rec.events), show({"newProgress: <progress value=\"5\">"}));
    EXPECT_EQ(c.pendingBytes().toStdString(), "");
    c.feed("measuring ");
    c.feed("</progress>");
    EXPECT_EQ(rec.events.size(), 1) << show(rec.events);
    EXPECT_EQ(c.pendingBytes().toStdString(), "");
    c.feed("<measurement v=\"1\"/>");
    EXPECT_EQ(show(rec.events),
              show({"newProgress: <progress value=\"5\">", "newMeasurement: <measurement v=\"1\"/>"}));
}

// Streams where the XML reader, handed the bytes in pieces, could lose its
// place: a byte-order mark after a CDATA section, a document type
// declaration, namespace declarations left open by a malformed element.
TEST(Framing, SegmentationDoesNotChangeMessagesAroundReaderPitfalls) {
    const QList<std::pair<QByteArray, QStringList>> streams{
        {"<measurement><![CDATA[x]]>\xef\xbb\xbf<v/></measurement><hello/>"_b,
         {"newMeasurement: <measurement><![CDATA[x]]>\ufeff<v/></measurement>", "newWelcome: <hello/>"}},
        {"<!DOCTYPE m [<!ENTITY e \"<a>\">]><!DOCTYPE m><measurement/>"_b, {"newMeasurement: <measurement/>"}},
        {"<x><a:b xmlns:a=\"u\"><p:c/></a:b><measurement/>"_b, {"newMeasurement: <measurement/>"}},
    };
    for (const auto& [stream, expected] : streams) {
        SCOPED_TRACE(stream.toStdString());
        EXPECT_EQ(show(frame({stream})), show(expected));
        EXPECT_EQ(show(frame(readsOf(stream, 1))), show(expected)) << "one byte per read";
        for (int cut = 1; cut < stream.size(); ++cut)
            ASSERT_EQ(show(frame({stream.left(cut), stream.mid(cut)})), show(expected)) << "cut at " << cut;
    }
}

// Positions of the reader (UTF-16 units) are turned into byte positions
// through anchors set only where the two part; a large message mixing
// ASCII, two-, three- and four-byte characters and bytes that are not UTF-8
// is read in many pieces and must still be cut at the right byte.
TEST(Framing, ALargeMessageWithNonAsciiTextIsCutAtTheRightByte) {
    QByteArray body;
    for (int i = 0; i < 2000; ++i)
        body += "<v u=\"\xc2\xb5W\">" + QByteArray::number(i) + " \xe6\xb8\xac\xf0\x9f\x92\xa1\xe9</v>\n";
    const QByteArray message = "<measurement>" + body + "</measurement>";
    const QString text = QString::fromUtf8(message);
    for (int readSize : {1 << 30, 1000, 7}) {
        SCOPED_TRACE(readSize);
        EXPECT_EQ(show(frame(readsOf(message + "<hello/>", readSize))),
                  show({QStringLiteral("newMeasurement: ") + text, "newWelcome: <hello/>"}));
    }
}

TEST(Framing, ManyMessagesInOneSegmentAllArriveInOrder) {
    QByteArray stream;
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        const QString m = QStringLiteral("<measurement n=\"%1\">\u00e9%1</measurement>").arg(i);
        stream += m.toUtf8();
        expected << QStringLiteral("newMeasurement: ") + m;
    }
    EXPECT_EQ(show(frame({stream})), show(expected));
}

// A slot may run the event loop while a message is dispatched, and the
// socket may bring more bytes then; they must come after it, in order.
TEST(Framing, BytesArrivingWhileAMessageIsDispatchedComeInOrder) {
    Connection c;
    c.setLogFileName(QString());
    Recorder rec(c);
    bool fed = false;
    QObject::connect(&c, &Connection::newWelcome, [&] {
        if (!fed) {
            fed = true;
            c.feed("<measurement n=\"3\"/>");
        }
    });
    c.feed("<hello/><measurement n=\"2\"/>");
    EXPECT_EQ(show(rec.events), show({"newWelcome: <hello/>", "newMeasurement: <measurement n=\"2\"/>",
                                      "newMeasurement: <measurement n=\"3\"/>"}));
    EXPECT_TRUE(c.pendingBytes().isEmpty());
}

TEST(Framing, EachMessageAddsOneLineToTheLog) {
    Sandbox sandbox;
    {
        Connection c;
        c.feed("<hello/>\n<measurement unit=\"\xc2\xb5W\">1</measurement>"_b);
        EXPECT_EQ(c.lastReceivedMessage().toStdString(), "<measurement unit=\"\u00b5W\">1</measurement>");
        c.feed("<nop/><unknown/>"_b);  // logged: nop is a message; the unknown element is not
    }
    QFile file(QStringLiteral("log.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    const QRegularExpression format(
        QStringLiteral("^(\\d{9}) Connection::in <hello/>\r\n"
                       "(\\d{9}) Connection::in <measurement unit=\"\u00b5W\">1</measurement>\r\n"
                       "(\\d{9}) Connection::in <nop/>\r\n$"));
    const auto match = format.match(QString::fromUtf8(log));
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    // hhmmsszzz of the local time now, give or take a minute.
    const QTime stamp = QTime::fromString(match.captured(1), QStringLiteral("hhmmsszzz"));
    ASSERT_TRUE(stamp.isValid());
    const int apart = std::abs(stamp.secsTo(QTime::currentTime()));
    EXPECT_LT(std::min(apart, 86400 - apart), 60);
}

TEST(Framing, AnUnwritableLogDoesNotStopTheMessages) {
    Sandbox sandbox;
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("log.txt")));  // a folder cannot be opened as the log
    Connection c;
    Recorder rec(c);
    c.feed("<measurement/>");
    EXPECT_EQ(show(rec.events), show({"newMeasurement: <measurement/>"}));
}

TEST(Framing, ByeIsAnsweredAtOnceAndTheConnectionStaysOpen) {
    Sandbox sandbox;
    sim::SimPresenter presenter;
    presenter.setGreeting({{"<hello/><bye/>", 0}, {"<measurement/>", 50}});
    ASSERT_TRUE(presenter.listen());

    Connection c;
    Recorder rec(c);
    c.connectToHost(QStringLiteral("127.0.0.1"), presenter.port());
    ASSERT_TRUE(c.waitForConnected(oxtest::patientWaitMs));
    ASSERT_TRUE(sim::SimPresenter::waitUntil([&] { return rec.events.size() == 2; }, oxtest::patientWaitMs))
        << show(rec.events);
    EXPECT_EQ(presenter.received().toStdString(), "<request name=\"bye\" />");
    EXPECT_EQ(show(rec.events), show({"newWelcome: <hello/>", "newMeasurement: <measurement/>"}));
    EXPECT_EQ(c.state(), QAbstractSocket::ConnectedState);
}
