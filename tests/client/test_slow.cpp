// The real 30 s wait of the built program. Disabled by default so that the
// ordinary test run stays short; run it with
//   test_pivra_slow --gtest_also_run_disabled_tests

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include "simpresenter.h"
#include "support.h"

TEST(ProgramSlow, DISABLED_TimeoutAfterThirtySeconds) {
    pivra_test::Sandbox sandbox;
    sim::SimPresenter presenter;
    presenter.setBehaviour(sim::SimPresenter::Behaviour::Silent);
    ASSERT_TRUE(presenter.listen());
    QSettings(QStringLiteral("Corvane"), QStringLiteral("Pivra")).setValue(QStringLiteral("Port"), presenter.port());

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.configDir());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(sandbox.path());
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(PIVRA_BINARY), QStringList());
    ASSERT_TRUE(sim::SimPresenter::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 50000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(process.readAllStandardOutput().toStdString(),
              "pivra v.1.0.03\nConnected. I'm waiting for a measurement.\nTimeout\n");
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_GE(elapsed, 30000);
    EXPECT_LT(elapsed, 35000);
}
