// The real 30 s wait of the built program, where the timing itself is the
// behaviour: the other tests shorten it. Labelled "slow" (ctest -LE slow
// leaves it out); it runs alongside the others and takes half a minute.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include "simpresenter.h"
#include "support.h"

TEST(ProgramSlow, TimeoutAfterThirtySeconds) {
    pivra_test::Sandbox sandbox;
    sim::SimPresenter presenter;
    presenter.setBehaviour(sim::SimPresenter::Behaviour::Silent);
    ASSERT_TRUE(presenter.listen());
    QSettings(QStringLiteral("Corvane"), QStringLiteral("Pivra")).setValue(QStringLiteral("Port"), presenter.port());

    QProcess process;
    process.setProcessEnvironment(sandbox.childEnvironment());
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
