// The program run: banner, request, the printed measurement, "Timeout",
// "Can't connect to presenter." and the exit codes, against the simulated
// presenter. Most runs are in-process, waiting briefly where the time-out is
// meant and patiently where a measurement must come; the last tests start
// the built pivra as a user would.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "pivra.h"
#include "simpresenter.h"
#include "support.h"

using pivra_test::Sandbox;
using sim::SimPresenter;

namespace {

// The banner begins every run's output. kConnected adds the line printed once the connection is
// made, so a run that never connects prints only kBanner.
const std::string kBanner = "pivra v.1.0.03\n";
const std::string kConnected = kBanner + "Connected. I'm waiting for a measurement.\n";

// runAgainst and start pass no port to the program, so this setting is the only way each run is
// pointed at its presenter.
void storePort(quint16 port) {
    QSettings(QStringLiteral("Corvane"), QStringLiteral("Pivra")).setValue(QStringLiteral("Port"), port);
}

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// One in-process run against `presenter`, waiting at most `waitingMs`.
Outcome runAgainst(quint16 port, const QStringList& options = {}, int waitingMs = 300) {
    storePort(port);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    // The seams replace the time-out with waitingMs and standard output with the buffer, so the
    // printed text can be compared. The default of 300 ms suits tests where the time-out is meant;
    // tests where a measurement must arrive pass patientWaitMs.
    pivra::RunSeams seams;
    seams.waitingIntervalMs = waitingMs;
    seams.output = &output;
    Outcome o;
    // "pivra" is prepended as the program name so the options are parsed as the arguments after
    // it.
    o.exitCode = pivra::run(QStringList{QStringLiteral("pivra")} + options, seams);
    o.output = output.data().toStdString();
    return o;
}

}  // namespace

TEST(Program, PrintsTheMeasurementExactlyAsReceived) {
    Sandbox sandbox;
    SimPresenter presenter;
    const QByteArray measurement =
        "<measurement time=\"12:00\">\r\n  <value unit=\"\xc2\xb5W\">0.5</value>"
        "<config mode=\"direct\"/>\n</measurement>";
    // Other messages first, and the measurement cut into three reads.
    SimPresenter::Script reply{{"<hello/>\n<progress value=\"50\">", 0}, {"</progress><nop/>", 20}};
    reply += SimPresenter::split(measurement, 30, 20);
    presenter.setReply(reply);
    ASSERT_TRUE(presenter.listen());

    const Outcome o = runAgainst(presenter.port(), {}, oxtest::patientWaitMs);
    // Hello, progress and nop print nothing. The measurement is printed byte for byte, its CR LF
    // and UTF-8 µ included, followed by a single newline.
    EXPECT_EQ(o.output, kConnected + measurement.toStdString() + "\n");
    EXPECT_EQ(o.exitCode, pivra::ExitMeasured);
    // With no options, exactly one measure request with no attributes is sent.
    EXPECT_EQ(presenter.requests(), QList<QByteArray>{"<request name=\"measure\" />"});
}

TEST(Program, PrintsOnlyTheFirstMeasurement) {
    Sandbox sandbox;
    SimPresenter presenter;
    // Measurements 2 and 3 arrive after the first, in the same read and in a later one, yet only
    // n="1" is printed.
    presenter.setReply({{"<measurement n=\"1\"/><measurement n=\"2\"/>", 0}, {"<measurement n=\"3\"/>", 0}});
    ASSERT_TRUE(presenter.listen());
    const Outcome o = runAgainst(presenter.port(), {}, oxtest::patientWaitMs);
    EXPECT_EQ(o.output, kConnected + "<measurement n=\"1\"/>\n");
    EXPECT_EQ(o.exitCode, pivra::ExitMeasured);
}

TEST(Program, AnUnclosedProgressDoesNotHoldBackTheMeasurement) {
    Sandbox sandbox;
    SimPresenter presenter;
    presenter.setReply({{"<progress value=\"5\"><measurement v=\"1\"/>", 0}});
    ASSERT_TRUE(presenter.listen());
    const Outcome o = runAgainst(presenter.port(), {}, oxtest::patientWaitMs);
    EXPECT_EQ(o.output, kConnected + "<measurement v=\"1\"/>\n");
    EXPECT_EQ(o.exitCode, pivra::ExitMeasured);
}

TEST(Program, AnswersByeWhileWaiting) {
    Sandbox sandbox;
    SimPresenter presenter;
    presenter.setReply({{"<bye/>", 0}, {"<measurement/>", 100}});
    ASSERT_TRUE(presenter.listen());
    // With -r 3 and -t 500, the request carries repeat_count="3", integration_time="500" and
    // auto="off". The bye answer follows it as the second request in received().
    const Outcome o = runAgainst(
        presenter.port(), {QStringLiteral("-r"), QStringLiteral("3"), QStringLiteral("-t"), QStringLiteral("500")},
        oxtest::patientWaitMs);
    EXPECT_EQ(o.output, kConnected + "<measurement/>\n");
    EXPECT_EQ(presenter.received().toStdString(),
              "<request name=\"measure\" beep=\"on\" mode=\"direct\" integration_time=\"500\" repeat_count=\"3\" "
              "auto=\"off\" /><request name=\"bye\" />");
}

TEST(Program, AMeasurementJustBeforeTheCloseIsPrinted) {
    Sandbox sandbox;
    SimPresenter presenter;
    presenter.setReply({{"<measurement/>", 0}});
    // The measurement and the close can arrive together, and the measurement must still be printed
    // before the run ends.
    presenter.setCloseAfterReply(true);
    ASSERT_TRUE(presenter.listen());
    const Outcome o = runAgainst(presenter.port(), {}, oxtest::patientWaitMs);
    EXPECT_EQ(o.output, kConnected + "<measurement/>\n");
    EXPECT_EQ(o.exitCode, pivra::ExitMeasured);
}

TEST(Program, TimeoutWhenNoMeasurementComes) {
    struct Case {
        const char* what;
        SimPresenter::Behaviour behaviour;
        SimPresenter::Script reply;
    };
    // Each case leaves the run without a complete measurement: no bytes at all, an immediate
    // close, or a measurement start tag that is never ended.
    const std::vector<Case> cases{
        {"the presenter never answers", SimPresenter::Behaviour::Silent, {}},
        {"the presenter closes the connection", SimPresenter::Behaviour::CloseOnConnect, {}},
        {"only other messages and an incomplete measurement",
         SimPresenter::Behaviour::Answer,
         {{"<hello/><config/><measurement>", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        SimPresenter presenter;
        presenter.setBehaviour(c.behaviour);
        presenter.setReply(c.reply);
        ASSERT_TRUE(presenter.listen());
        QElapsedTimer clock;
        clock.start();
        const Outcome o = runAgainst(presenter.port(), {}, 300);
        // Even when the presenter closes at once, the run waits out the full 300 ms before
        // printing Timeout.
        EXPECT_GE(clock.elapsed(), 300);
        EXPECT_EQ(o.output, kConnected + "Timeout\n");
        EXPECT_EQ(o.exitCode, pivra::ExitTimeout);
    }
}

TEST(Program, RefusedPresenter) {
    Sandbox sandbox;
    // A refused connection never gets past the banner, so no "Connected" line is printed.
    const Outcome o = runAgainst(SimPresenter::refusedPort());
    EXPECT_EQ(o.output, kBanner + "Can't connect to presenter.\n");
    EXPECT_EQ(o.exitCode, pivra::ExitNoPresenter);
}

// The built program, started as a user would, with its settings in
// XDG_CONFIG_HOME and log.txt in its working directory.
class ProgramProcess : public ::testing::Test {
protected:
    struct Result {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // The child takes its environment from the sandbox and runs in the sandbox path, so its
    // settings and log.txt land there and nowhere else.
    Result start(quint16 port, const QStringList& arguments) {
        storePort(port);
        QProcess process;
        process.setProcessEnvironment(sandbox.childEnvironment());
        process.setWorkingDirectory(sandbox.path());
        process.start(QStringLiteral(PIVRA_BINARY), arguments);
        // The presenter answers from this thread's event loop meanwhile.
        EXPECT_TRUE(SimPresenter::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // If the program is still running after 20 s, it is killed and reaped. The kill makes
        // exitStatus a crash, so the result below reports -1.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        // exitCode is used only after a normal exit; a crash or a kill yields -1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }

    Sandbox sandbox;
};

TEST_F(ProgramProcess, RequestsPrintsAndLogs) {
    SimPresenter presenter;
    presenter.setReply({{"<hello/>", 0}, {"<measurement value=\"42\"/>", 20}});
    ASSERT_TRUE(presenter.listen());

    const Result r = start(presenter.port(), {QStringLiteral("-t"), QStringLiteral("2000"), QStringLiteral("-a"),
                                              QStringLiteral("-r"), QStringLiteral("1")});
    EXPECT_EQ(r.out, kConnected + "<measurement value=\"42\"/>\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    // Given -a, the request carries integration_time="1000000" and auto="on" instead of the -t
    // value of 2000, which the shown run bears out.
    EXPECT_EQ(presenter.requests(),
              QList<QByteArray>{"<request name=\"measure\" beep=\"on\" mode=\"direct\" integration_time=\"1000000\" "
                                "repeat_count=\"1\" auto=\"on\" />"});

    QFile log(sandbox.path() + QStringLiteral("/log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Each log line ends in CR LF, so splitting on '\n' gives two lines, each ending in '\r', plus
    // one empty trailing piece: three in all.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" Connection::in <hello/>\r"));
    EXPECT_TRUE(lines[1].endsWith(" Connection::in <measurement value=\"42\"/>\r"));
}

TEST_F(ProgramProcess, PrintsTheMeasurementAfterAnUnclosedProgress) {
    SimPresenter presenter;
    presenter.setReply({{"<progress value=\"5\"><measurement v=\"1\"/>", 0}});
    ASSERT_TRUE(presenter.listen());
    const Result r = start(presenter.port(), {});
    EXPECT_EQ(r.out, kConnected + "<measurement v=\"1\"/>\n");
    EXPECT_EQ(r.exitCode, 0);
}

// A system-wide Corvane/Pivra.conf (in /etc/xdg or XDG_CONFIG_DIRS) would
// supply values the sandbox leaves out; the child must not see it.
TEST_F(ProgramProcess, SystemWideSettingsDoNotReachTheProgram) {
    // The temporary directory stands in for a system-wide config directory, holding
    // Corvane/Pivra.conf with a different Host.
    QTemporaryDir systemWide;
    ASSERT_TRUE(QDir(systemWide.path()).mkpath(QStringLiteral("Corvane")));
    QSettings(systemWide.filePath(QStringLiteral("Corvane/Pivra.conf")), QSettings::IniFormat)
        .setValue(QStringLiteral("Host"), QStringLiteral("127.0.0.7"));
    const QByteArray previous = qgetenv("XDG_CONFIG_DIRS");
    // XDG_CONFIG_DIRS is set only around the child's start. The earlier value is put back right
    // after, so later tests run without it.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemWide.path()));
    const Result r = start(SimPresenter::refusedPort(), {});
    qputenv("XDG_CONFIG_DIRS", previous);
    EXPECT_EQ(r.out, kBanner + "Can't connect to presenter.\n");
    // The default host was used and written back.
    EXPECT_EQ(
        QSettings(sandbox.settingsFile(), QSettings::IniFormat).value(QStringLiteral("Host")).toString().toStdString(),
        "127.0.0.1");
}

TEST_F(ProgramProcess, CannotConnect) {
    const Result r = start(SimPresenter::refusedPort(), {QStringLiteral("-a")});
    EXPECT_EQ(r.out, kBanner + "Can't connect to presenter.\n");
    EXPECT_EQ(r.exitCode, 1);
    // A run that never connects leaves no log.txt behind.
    EXPECT_FALSE(QFile::exists(sandbox.path() + QStringLiteral("/log.txt")));
}
