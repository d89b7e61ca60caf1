// The presenter's address from the settings Corvane/Pivra, and the defaults
// written back.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "simpresenter.h"
#include "support.h"

using pivra_test::Sandbox;

namespace {

// Each call builds a new QSettings, so the file it names follows whatever sandbox is in force at
// that moment; an object kept from earlier would still point where it was made.
QSettings settings() {
    return QSettings(QStringLiteral("Corvane"), QStringLiteral("Pivra"));
}

}  // namespace

// Sandboxes nest: an inner one hides both the outer user file and the outer system folder, and
// each one's end restores exactly the paths that were in force before it began.
TEST(Settings, TheSandboxRedirectsUserAndSystemSettingsAndPutsThemBack) {
    const QString userFileBefore = settings().fileName();
    {
        Sandbox sandbox;
        EXPECT_EQ(settings().fileName().toStdString(), sandbox.settingsFile().toStdString());
        // Fallback values come from the sandbox's system-wide folder, not /etc/xdg.
        ASSERT_TRUE(QDir(sandbox.systemConfigDir()).mkpath(QStringLiteral("Corvane")));
        // A value written only to the system-wide file still shows through the user settings as a
        // fallback, as the next check expects, while the user file stays empty.
        QSettings(sandbox.systemConfigDir() + QStringLiteral("/Corvane/Pivra.conf"), QSettings::IniFormat)
            .setValue(QStringLiteral("Host"), QStringLiteral("127.0.0.7"));
        EXPECT_EQ(settings().value(QStringLiteral("Host")).toString().toStdString(), "127.0.0.7");
        {
            Sandbox inner;
            EXPECT_EQ(settings().fileName().toStdString(), inner.settingsFile().toStdString());
            // The inner sandbox has a system folder of its own as well, so the Host stored in the
            // outer one's system file is not found.
            EXPECT_FALSE(settings().contains(QStringLiteral("Host")));
        }
        EXPECT_EQ(settings().fileName().toStdString(), sandbox.settingsFile().toStdString());
    }
    EXPECT_EQ(settings().fileName().toStdString(), userFileBefore.toStdString());
}

TEST(Settings, EmptySettingsGetTheDefaultsWrittenBack) {
    Sandbox sandbox;
    Connection c;
    c.connectFromSettings();
    EXPECT_EQ(c.presenterHost().toStdString(), "127.0.0.1");
    EXPECT_EQ(c.presenterPort(), 12001);

    QFile file(sandbox.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << sandbox.settingsFile().toStdString();
    const QByteArray text = file.readAll();
    // The trailing newline in each expected line shows that the value is written bare, with
    // nothing after it on its line.
    EXPECT_TRUE(text.contains("Host=127.0.0.1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Port=12001\n")) << text.toStdString();
    // Read back from the file, the port comes as a QString, not a number, so a reader has to
    // convert it.
    EXPECT_EQ(settings().value(QStringLiteral("Port")).userType(), QMetaType::QString);
}

TEST(Settings, StoredValuesAreReadAndOnlyDefaultsAreWritten) {
    struct Case {
        // An invalid QVariant means the key is left out of the file entirely, not stored empty.
        QVariant host, port;  // stored; invalid: missing
        const char* expectHost;
        int expectPort;
        const char* storedHostAfter;  // what the file holds afterwards
        const char* storedPortAfter;
    };
    // Loopback addresses only: connectFromSettings makes a first attempt.
    const std::vector<Case> cases{
        {QStringLiteral("localhost"), QStringLiteral("4000"), "localhost", 4000, "localhost", "4000"},
        {QString(), QStringLiteral("4000"), "127.0.0.1", 4000, "127.0.0.1", "4000"},
        {QStringLiteral("127.0.0.2"), QStringLiteral("70000"), "127.0.0.2", 4464, "127.0.0.2", "70000"},  // 16 bits
        {QStringLiteral("127.0.0.2"), QStringLiteral("0"), "127.0.0.2", 12001, "127.0.0.2", "12001"},
        {QStringLiteral("127.0.0.2"), QStringLiteral("port"), "127.0.0.2", 12001, "127.0.0.2", "12001"},
        {QVariant(), 5000, "127.0.0.1", 5000, "127.0.0.1", "5000"},
    };
    // Worked cases: 70000 is cut to 16 bits, 70000 − 65536 = 4464, yet the file keeps "70000"
    // because only missing or unusable values are replaced; 0 and "port" count as unusable, so
    // 12001 is used and written back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectHost + std::string(" ") + std::to_string(c.expectPort));
        // A new sandbox for each case, so one case's stored or written-back values never reach the
        // next.
        Sandbox sandbox;
        {
            // The inner block ends this QSettings before the Connection reads, so its changes are
            // written out first.
            QSettings s = settings();
            if (c.host.isValid()) s.setValue(QStringLiteral("Host"), c.host);
            if (c.port.isValid()) s.setValue(QStringLiteral("Port"), c.port);
        }
        Connection connection;
        connection.connectFromSettings();
        EXPECT_EQ(connection.presenterHost().toStdString(), c.expectHost);
        EXPECT_EQ(connection.presenterPort(), c.expectPort);
        QSettings after = settings();
        EXPECT_EQ(after.value(QStringLiteral("Host")).toString().toStdString(), c.storedHostAfter);
        EXPECT_EQ(after.value(QStringLiteral("Port")).toString().toStdString(), c.storedPortAfter);
    }
}

// The port is stored as an integer here, while the host is left to its loopback default.
TEST(Settings, ConnectsToTheStoredAddress) {
    Sandbox sandbox;
    sim::SimPresenter presenter;
    ASSERT_TRUE(presenter.listen());
    settings().setValue(QStringLiteral("Port"), presenter.port());

    Connection c;
    c.connectFromSettings();
    EXPECT_TRUE(c.tryConnect());
    EXPECT_TRUE(sim::SimPresenter::waitUntil([&] { return presenter.connectionCount() == 1; }, oxtest::patientWaitMs));
    // A second tryConnect on an open connection reports success without opening another one, which
    // the count of 1 shows.
    EXPECT_TRUE(c.tryConnect()) << "connected already";
    EXPECT_EQ(presenter.connectionCount(), 1);
}
