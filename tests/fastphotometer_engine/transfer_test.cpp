// Calibration download and upload: every result code on a link of the
// test's own that fails its n-th write or leaves banks unanswered, and the
// transfers with the simulated photometer over loopback TCP at the real
// pauses and flash wait.
#include "calibration_data.h"
#include "engine_fixture.h"
#include "scripted_link.h"

using namespace enginetest;

namespace {

OXFastPhotometer::Timing instant() {
    OXFastPhotometer::Timing t;
    t.commandPause = 0ms;
    t.flashWait = 60ms;
    t.collectionFloor = 100ms;
    return t;
}

// An engine on a scripted link, opened, and running when asked.
struct Scripted {
    // The ScriptedLink serves the given image and fails its failWrite-th write, where 0 means no
    // write fails. It answers only the first `answered` bank requests, counting from bank 28. When
    // `running` is set, startMeasurement is called after open, and its own write counts toward
    // failWrite.
    Scripted(Bytes image, int failWrite, int answered, bool running) {
        auto owned = std::make_unique<ScriptedLink>(std::move(image), failWrite, answered);
        // The raw pointer is taken before the unique_ptr is moved into the engine. Tests use it
        // afterwards to read the recorded writes and to push bytes into the link.
        link = owned.get();
        engine = std::make_unique<TestEngine>(instant(), std::move(owned));
        engine->open();
        // The start request is written here. A download or upload that follows must first stop the
        // measurement, which makes the stop its first write.
        if (running) engine->startMeasurement();
    }
    ScriptedLink* link;
    std::unique_ptr<TestEngine> engine;
};

// EXPECT rather than ASSERT is used because the helper returns a value. A decode failure is
// recorded and the record is returned as it stands.
CalibrationData sampleRecord() {
    CalibrationData record;
    EXPECT_TRUE(record.decode(sim::FastPhotometerSimulator::sampleImage()));
    return record;
}

}  // namespace

// Each result code follows from which step breaks. The write for bank 28+k's request failing gives
// 3+2k. That bank getting no answer gives 4+2k. For example, answered 2 means banks 28 and 29
// arrive and 30 does not, so the code is 8.
TEST(CalibrationTransfer, DownloadResultCodes) {
    const Bytes good = sim::FastPhotometerSimulator::sampleImage();
    Bytes bad = good;
    // One bit of a single byte is flipped. All four banks still arrive, and only the final decode
    // fails.
    bad[30] ^= 1;
    const struct {
        const char* what;
        bool running;
        int failWrite;  // counted from the first write of the download
        // This is the number of banks that answer, counted in order from bank 28.
        int answered;
        bool goodImage;
        int code;
    } cases[] = {
        {"all four banks", false, 0, 4, true, 0},
        {"the stop fails", true, 1, 4, true, 2},
        {"request 28 not written", false, 1, 4, true, 3},
        {"bank 28 not received", false, 0, 0, true, 4},
        {"request 29 not written", false, 2, 4, true, 5},
        {"bank 29 not received", false, 0, 1, true, 6},
        {"request 30 not written", false, 3, 4, true, 7},
        {"bank 30 not received", false, 0, 2, true, 8},
        {"request 31 not written", false, 4, 4, true, 9},
        {"bank 31 not received", false, 0, 3, true, 10},
        {"the image does not decode", false, 0, 4, false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A running engine has already made one write, the start, so the download's n-th write is
        // link write n+1. For example, "the stop fails" asks for 1, which becomes 2, and that is
        // the stop. 0 stays 0 so that no write fails.
        const int failWrite = c.failWrite == 0 ? 0 : c.failWrite + (c.running ? 1 : 0);  // after the start
        Scripted s(c.goodImage ? good : bad, failWrite, c.answered, c.running);
        // The engine starts each case holding a distinct record. This lets a failed download be
        // shown to leave it in place.
        CalibrationData before;
        before.setUnit("before");
        s.engine->setCalibration(before);
        EXPECT_EQ(s.engine->downloadCalibration(), c.code);
        // The engine ends up stopped whatever the outcome, including the case where the stop write
        // itself failed.
        EXPECT_FALSE(s.engine->isRunning());
        if (c.code == 0) {
            EXPECT_EQ(s.engine->calibration(), sampleRecord());
        } else {
            EXPECT_EQ(s.engine->calibration(), before) << "a failed download changes nothing";
        }
    }
}

// An upload makes eight writes, an announce followed by a data frame for each of banks 28 to 31.
// Failing write n returns n+2. For example, write 1 (the bank 28 announce) gives 3 and write 8
// (the bank 31 data) gives 10.
TEST(CalibrationTransfer, UploadResultCodesAndFrames) {
    for (int failWrite = 0; failWrite <= 8; ++failWrite) {
        SCOPED_TRACE(failWrite);
        Scripted s({}, failWrite, 0, false);
        s.engine->setCalibration(sampleRecord());
        EXPECT_EQ(s.engine->uploadCalibration(), failWrite == 0 ? 0 : failWrite + 2);
        if (failWrite != 0) continue;
        ASSERT_EQ(s.link->writes.size(), 8u);
        const auto image = sampleRecord().encode();
        for (int bank = 0; bank < 4; ++bank) {
            // Even indices hold the announce frames and odd indices hold the data frames of the
            // same bank.
            const Bytes& announce = s.link->writes[static_cast<std::size_t>(2 * bank)];
            const Bytes& data = s.link->writes[static_cast<std::size_t>(2 * bank + 1)];
            EXPECT_EQ(hexText(Bytes(announce.begin(), announce.begin() + 5)),
                      "55 CC 09 00 " + hexText({static_cast<std::uint8_t>(28 + bank)}));
            ASSERT_EQ(data.size(), 4103u);
            EXPECT_EQ(hexText(Bytes(data.begin(), data.begin() + 5)),
                      "55 CC 09 00 " + hexText({static_cast<std::uint8_t>(28 + bank)}));
            EXPECT_TRUE(std::equal(data.begin() + 5, data.end() - 2, image->begin() + bank * 4096));
        }
        EXPECT_EQ(hexText(s.link->writes[0]), "55 CC 09 00 1C 96 D3");
    }
    // On a running engine the start is write 1, so failing write 2 hits the stop. It yields code
    // 2, as the download does.
    Scripted running({}, 2, 0, true);
    EXPECT_EQ(running.engine->uploadCalibration(), 2) << "the stop fails";
    EXPECT_TRUE(running.engine->isRunning() == false) << "the failed write's error event stopped it";
}

TEST(CalibrationTransfer, UploadOfARecordThatDoesNotFitSendsNothing) {
    Scripted s({}, 0, 0, false);
    CalibrationData record;
    record.setVersion(1);
    std::vector<CalibrationPoint> points;
    for (int i = 0; i < 953; ++i) points.push_back({0.0, static_cast<double>(i), static_cast<double>(2 * i)});
    record.setCalibrationPoints(points);
    ASSERT_TRUE(record.encode().has_value());
    record.setVersion(5);  // 16 bytes more: no longer fits
    s.engine->setCalibration(record);
    EXPECT_EQ(s.engine->uploadCalibration(), 11);
    // The size check comes before the first announce, so nothing is written at all.
    EXPECT_TRUE(s.link->writes.empty());
}

TEST(CalibrationTransfer, ABankArrivingWhenNothingWaitsIsDropped) {
    const Bytes good = sim::FastPhotometerSimulator::sampleImage();
    // With only bank 28 answering, the download stops at bank 29 and returns 6.
    Scripted s(good, 0, 1, false);  // only bank 28 answers
    EXPECT_EQ(s.engine->downloadCalibration(), 6);
    // Bank 29 comes after its wait: the handler throws it away unread.
    std::array<std::uint8_t, 4096> bank{};
    bank.fill(0xEE);
    const Bytes late = fastphotometer_test::response3(0, 29, bank);
    s.link->deliver(late.data(), late.size());
    // The whole late frame is consumed and dropped, leaving nothing buffered.
    EXPECT_EQ(s.link->available(), 0);
    // And so does half of one: nothing of it is left to complete.
    s.link->deliver(late.data(), 2000);
    EXPECT_EQ(s.link->available(), 0);
    s.link->setAnswered(4);
    // All four banks now answer, and the record is the sample, not the 0xEE-filled late bank.
    EXPECT_EQ(s.engine->downloadCalibration(), 0);
    EXPECT_EQ(s.engine->calibration(), sampleRecord());
}

// The engine is never opened. The download spends its first command pause before it meets the
// closed link, where 95 ms allows timer slack on a 100 ms pause. The upload finds the closed link
// before any pause.
TEST(CalibrationTransfer, ClosedLink) {
    TestEngine engine(realTiming());
    auto start = Clock::now();
    EXPECT_EQ(engine.downloadCalibration(), 1);
    EXPECT_GE(Clock::now() - start, 95ms) << "after its first pause";
    start = Clock::now();
    EXPECT_EQ(engine.uploadCalibration(), 1);
    EXPECT_LT(Clock::now() - start, 50ms) << "at once";
}

// ---- with the simulated photometer ----------------------------------------------

TEST(CalibrationTransferWithPhotometer, UploadWhileRunningThenDownloadItBack) {
    Bench bench(Line::tcp, realTiming());
    const StampedLink& writes = bench.stampWrites();
    ASSERT_TRUE(bench.open());
    CalibrationData record = sampleRecord();
    record.setUserFactor(2.5);
    record.setUnit("cd/m2");
    bench.engine.setCalibration(record);
    ASSERT_TRUE(bench.engine.startMeasurement());
    // The test waits for a hundred records so that the upload interrupts a measurement that is
    // really producing data.
    ASSERT_TRUE(eventually([&] { return bench.log.records().size() >= 100; }));

    EXPECT_EQ(bench.engine.uploadCalibration(), 0);
    EXPECT_FALSE(bench.engine.isRunning());
    ASSERT_TRUE(bench.waitRequests(11));
    const auto requests = bench.recorded();
    ASSERT_EQ(requests.size(), 11u);
    // The expected sequence is the start, two stop frames, and then an announce followed by a data
    // frame for each bank. Entries marked "R2 " stand for data frames, of which only the header
    // and bank number are compared.
    const std::string expected[] = {"55 CC 04 00 00 07 3F",
                                    "55 CC 00 00 00 DB FF",
                                    "55 CC 00 00 00 DB FF",
                                    "55 CC 09 00 1C 96 D3",
                                    "R2 1C",
                                    "55 CC 09 00 1D 86 F2",
                                    "R2 1D",
                                    "55 CC 09 00 1E",
                                    "R2 1E",
                                    "55 CC 09 00 1F",
                                    "R2 1F"};
    for (std::size_t i = 0; i < 11; ++i) {
        const auto& r = requests[i];
        EXPECT_TRUE(r.crcOk) << i;
        const std::string text = hexText(r.bytes);
        if (expected[i].rfind("R2 ", 0) == 0) {
            EXPECT_EQ(r.kind, sim::RecordedRequest::Request2) << i;
            // 14 characters cover the five header bytes "55 CC 09 00 1x" in hex text.
            EXPECT_EQ(text.substr(0, 14), "55 CC 09 00 " + expected[i].substr(3)) << i;
        } else {
            // The comparison is a prefix of the expected string, so the announces for banks 30 and
            // 31 are checked without their trailing bytes.
            EXPECT_EQ(text.substr(0, expected[i].size()), expected[i]) << i;
        }
        // Gaps are checked from the pair (1, 2) onward, so the gap between the start and the first
        // stop is not bounded.
        if (i >= 2) {
            EXPECT_GE(writes.msBetween(i - 1, i), 95) << "request " << i << " comes 100 ms after the one before";
            EXPECT_LT(writes.msBetween(i - 1, i), 400) << i;
        }
    }
    EXPECT_EQ(bench.simulator.banksWritten(), 4);
    CalibrationData stored;
    ASSERT_TRUE(stored.decode(bench.simulator.image()));
    EXPECT_EQ(stored, record) << "the banks decode to the engine's record";

    // The record is cleared first, so the values compared afterwards can only have come back from
    // the photometer's banks. These include the user factor of 2.5 and the spectral data.
    bench.engine.clearCalibration();
    EXPECT_EQ(bench.engine.downloadCalibration(), 0);
    EXPECT_EQ(bench.engine.calibration(), record);
    EXPECT_EQ(bench.engine.calibrationFactor(), 2.5);
    EXPECT_EQ(bench.engine.spectralData().values, record.spectral().values);
}

TEST(CalibrationTransferWithPhotometer, OnlyBanks28And29Answer) {
    Bench bench(Line::tcp, realTiming());
    // Banks 30 and 31 get no answer, so the download returns 8 after waiting for bank 30.
    bench.simulator.leaveBanksUnanswered(30);
    ASSERT_TRUE(bench.open());
    const auto start = Clock::now();
    EXPECT_EQ(bench.engine.downloadCalibration(), 8);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1300ms) << "three pauses and a second's wait for bank 30";
    EXPECT_LT(took, 2500ms);
}

TEST(CalibrationTransferWithPhotometer, WrongImageCrcLeavesTheRecord) {
    Bench bench(Line::pty);
    // The banks arrive but the image fails its check. The result is 11, the same code as a bad
    // decode, and the held record stays.
    bench.simulator.corruptImageCrc();
    ASSERT_TRUE(bench.open());
    CalibrationData before;
    before.setUnit("kept");
    bench.engine.setCalibration(before);
    EXPECT_EQ(bench.engine.downloadCalibration(), 11);
    EXPECT_EQ(bench.engine.calibration(), before);
}

TEST(CalibrationTransferWithPhotometer, ABankAnsweredAfterItsWaitIsDropped) {
    Bench bench(Line::pty);  // flash wait 300 ms
    // The answer for bank 29 comes 450 ms late, beyond the 300 ms flash wait, so the download
    // gives up with code 6.
    bench.simulator.answerBanksLate(29, 450ms);
    ASSERT_TRUE(bench.open());
    EXPECT_EQ(bench.engine.downloadCalibration(), 6) << "the answer came after the wait";
    // It arrives while nothing waits for it and the measurement is stopped.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(bench.waitRequests(2));
    bench.simulator.clearFaults();
    // Faults are cleared, and a full download succeeds. This shows the late bank left nothing
    // behind to corrupt it.
    EXPECT_EQ(bench.engine.downloadCalibration(), 0);
    EXPECT_EQ(bench.engine.calibration(), sampleRecord());
}
