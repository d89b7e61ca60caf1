// MeasurementConverter: the 30 s wait for a measurement, and what it prints
// when the measurement or the time-out comes.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>

#include "measurementconverter.h"
#include "simpresenter.h"
#include "tests/support/patience.h"

TEST(Converter, WaitsThirtySecondsRepeatingStoppedUntilStarted) {
    MeasurementConverter converter;
    const QTimer& timer = converter.waitingTimer();
    EXPECT_EQ(timer.interval(), 30000);
    EXPECT_FALSE(timer.isSingleShot());
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.parent(), nullptr);
    EXPECT_EQ(converter.parent(), nullptr);
}

// A converter printing into a buffer, counting its two signals.
class ConverterOutput : public ::testing::Test {
protected:
    void SetUp() override {
        output.open(QIODevice::WriteOnly);
        converter.setOutput(&output);
        QObject::connect(&converter, &MeasurementConverter::newMeasure, [this] { ++measured; });
        QObject::connect(&converter, &MeasurementConverter::waitingTimeout, [this] { ++timedOut; });
    }

    QBuffer output;  // outlives the converter that writes into it
    MeasurementConverter converter;
    int measured = 0, timedOut = 0;
};

TEST_F(ConverterOutput, PrintsTheMeasurementAndSignalsIt) {
    converter.setMeasure(QStringLiteral("<measurement unit=\"\u00b5W\"/>"));
    EXPECT_EQ(output.data().toStdString(), "<measurement unit=\"\xc2\xb5W\"/>\n");
    EXPECT_EQ(converter.lastMeasure().toStdString(), "<measurement unit=\"\xc2\xb5W\"/>");
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(timedOut, 0);
}

TEST_F(ConverterOutput, TheTimerPrintsTimeoutAndSignalsIt) {
    // The interval is shortened here only; the wiring from the timer to
    // onTimeout is what is checked.
    converter.waitingTimer().setInterval(20);
    QElapsedTimer clock;
    clock.start();
    converter.waitingTimer().start();
    ASSERT_TRUE(sim::SimPresenter::waitUntil([&] { return timedOut == 1; }, oxtest::patientWaitMs));
    converter.waitingTimer().stop();
    EXPECT_GE(clock.elapsed(), 20);
    EXPECT_EQ(output.data().toStdString(), "Timeout\n");
    EXPECT_EQ(measured, 0);
}
