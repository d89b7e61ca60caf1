// The engine's bookkeeping without a link: unwrapping frame counters, the
// backward window and its running sums, forward means, collections, flicker
// series and the temperature window.
#include "sample_accumulator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "frame_counter.h"

namespace {

// Samples whose calibrated value is its number and whose current is ten times it.
std::vector<SampleRecord> numbered(int from, int count) {
    // The vector is sized up front and filled by index, so each record's other fields keep their
    // default values.
    std::vector<SampleRecord> records(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        records[static_cast<std::size_t>(i)].calibrated = from + i;
        records[static_cast<std::size_t>(i)].current = 10.0 * (from + i);
    }
    return records;
}

// Trimming runs after the whole batch is added, so the window briefly holds every sample fed
// before it is cut back to the average size.
void feed(SampleAccumulator& acc, int from, int count) {
    const auto records = numbered(from, count);
    acc.accumulate(records.data(), records.size());
    acc.trimWindows();
}

}  // namespace

// The first value always unwraps to 0. Each later one advances by its forward distance modulo
// 65536, where an equal counter counts as a full turn of 65536. Every step beyond one counts as
// lost frames: 7 then 7 loses 65535, and 100 then 99 advances 65535 and loses 65534.
TEST(FrameCounter, UnwrapsAndCountsLostFrames) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> counters;
        std::vector<std::uint64_t> totals;
        std::uint64_t lost;
    } cases[] = {
        {"one frame missing", {10, 11, 13}, {0, 1, 3}, 1},
        {"the counter wraps", {65535, 0, 1}, {0, 1, 2}, 0},
        {"one counter twice is a whole turn", {7, 7, 8}, {0, 65536, 65537}, 65535},
        {"a jump back", {100, 99}, {0, 65535}, 65534},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameCounter counter;
        std::vector<std::uint64_t> totals;
        for (auto value : c.counters) totals.push_back(counter.unwrap(value));
        EXPECT_EQ(totals, c.totals);
        EXPECT_EQ(counter.lost, c.lost);
        counter.reset();
        EXPECT_EQ(counter.unwrap(500), 0u) << "a reset starts again at 0";
        EXPECT_EQ(counter.lost, 0u);
    }
}

TEST(SampleAccumulator, BackwardWindowAndItsMean) {
    SampleAccumulator acc;
    // With no samples the mean reads 0 and is flagged invalid.
    EXPECT_EQ(acc.currentMean(), 0.0) << "none";
    EXPECT_TRUE(acc.currentMeanValid() == false);
    feed(acc, 7, 1);
    EXPECT_EQ(acc.currentMean(), 7.0) << "one";
    EXPECT_TRUE(acc.currentMeanValid());

    acc.setAverageSamples(4);
    feed(acc, 1, 10);  // keeps 7 .. 10
    EXPECT_EQ(acc.calibratedWindow(), (std::vector<double>{7, 8, 9, 10}));
    EXPECT_EQ(acc.currentWindow(), (std::vector<double>{70, 80, 90, 100}));
    // The mean follows the calibrated window, (7+8+9+10)/4 = 8.5, not the current values, whose
    // mean would be 85. The 7 left from the earlier feed stays in the window.
    EXPECT_EQ(acc.currentMean(), 8.5);

    // The window shrinks at once, with no feed and no trimWindows call.
    acc.setAverageSamples(2);  // trims the window and its sums at once
    EXPECT_EQ(acc.calibratedWindow(), (std::vector<double>{9, 10}));
    EXPECT_EQ(acc.currentMean(), 9.5);
    // Zero and negative sizes leave both the size and the window unchanged.
    for (int ignored : {0, -1, -1000}) {
        acc.setAverageSamples(ignored);
        EXPECT_EQ(acc.averageSamples(), 2);
        EXPECT_EQ(acc.calibratedWindow(), (std::vector<double>{9, 10}));
    }
    feed(acc, 11, 1);
    // Feeding 11 drops 9 and leaves (10+11)/2 = 10.5, so the running sums dropped 7 and 8
    // correctly when the window shrank.
    EXPECT_EQ(acc.currentMean(), 10.5) << "the sums ran on with the trimmed window";

    acc.resetWindows();
    EXPECT_EQ(acc.windowSize(), 0u);
    EXPECT_EQ(acc.currentMean(), 0.0);
}

TEST(SampleAccumulator, TemperatureWindow) {
    SampleAccumulator acc;
    EXPECT_EQ(acc.meanTemperature(), 0.0);
    acc.addTemperature(20.0f);
    acc.trimTemperatures();
    EXPECT_EQ(acc.meanTemperature(), 20.0);
    acc.setTemperatureAverageSamples(3);
    for (float t : {21.0f, 22.0f, 23.0f, 24.0f}) acc.addTemperature(t);
    acc.trimTemperatures();
    // The window keeps the last three of 20..24, so the mean is (22+23+24)/3 = 23.
    EXPECT_EQ(acc.meanTemperature(), 23.0);
    acc.setTemperatureAverageSamples(0);
    EXPECT_EQ(acc.temperatureAverageSamples(), 3u);
    acc.setTemperatureAverageSamples(1);
    // Shrinking to one sample takes effect without trimTemperatures, leaving only 24.
    EXPECT_EQ(acc.meanTemperature(), 24.0);
}

TEST(SampleAccumulator, ForwardWindowTakesTheNextSamples) {
    SampleAccumulator acc;
    acc.setAverageSamples(5);
    // Only samples after prepareForward count; its length is the average size, 5.
    feed(acc, 100, 3);  // before the request: not counted
    acc.prepareForward();
    EXPECT_FALSE(acc.forwardDone());
    feed(acc, 1, 3);
    EXPECT_EQ(acc.forwardRemaining(), 2);
    // The batch 4..13 gives only 4 and 5 to the forward sums, 1+2+3+4+5 = 15, and the rest is
    // ignored.
    feed(acc, 4, 10);
    EXPECT_TRUE(acc.forwardDone());
    EXPECT_EQ(acc.forwardCalibratedSum(), 15.0);  // 1 .. 5
    EXPECT_EQ(acc.forwardCurrentSum(), 150.0);
}

TEST(SampleAccumulator, CollectionFillsItsSizedList) {
    SampleAccumulator acc;
    acc.prepareCollect(4);
    EXPECT_FALSE(acc.collectDone());
    feed(acc, 1, 3);
    EXPECT_FALSE(acc.collectDone());
    // Only 4 is taken from the batch 4..8; the list stops at its requested size.
    feed(acc, 4, 5);
    EXPECT_TRUE(acc.collectDone());
    EXPECT_EQ(acc.collectedCalibrated(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(acc.collectedCurrent(), (std::vector<double>{10, 20, 30, 40}));
    acc.prepareCollect(0);
    EXPECT_TRUE(acc.collectDone()) << "an empty collection is complete at once";
}

TEST(SampleAccumulator, FlickerPickingAndAveraging) {
    SampleAccumulator acc;
    // This takes four entries, one from every third sample starting at the first: 0, 3, 6, 9. The
    // first five samples are not enough.
    acc.prepareFlicker(4, 3, false);
    feed(acc, 0, 5);
    EXPECT_FALSE(acc.flickerDone());
    feed(acc, 5, 20);
    EXPECT_TRUE(acc.flickerDone());
    EXPECT_EQ(acc.flickerCalibrated(), (std::vector<double>{0, 3, 6, 9}));
    EXPECT_EQ(acc.flickerCurrent(), (std::vector<double>{0, 30, 60, 90}));

    // With averaging on, each entry is the mean of four samples: (0+1+2+3)/4 = 1.5, then 5.5 and
    // 9.5. The second group spans both feeds.
    acc.prepareFlicker(3, 4, true);
    feed(acc, 0, 6);  // entries cut across batches
    feed(acc, 6, 10);
    EXPECT_TRUE(acc.flickerDone());
    EXPECT_EQ(acc.flickerCalibrated(), (std::vector<double>{1.5, 5.5, 9.5}));
    EXPECT_EQ(acc.flickerCurrent(), (std::vector<double>{15, 55, 95}));

    acc.prepareFlicker(2, 1, false);
    feed(acc, 42, 2);
    EXPECT_EQ(acc.flickerCalibrated(), (std::vector<double>{42, 43})) << "decimation 1 keeps every sample";
}
