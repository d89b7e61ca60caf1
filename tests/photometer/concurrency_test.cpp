// Many threads on one meter at once, as a host with a measuring thread, a
// settings dialogue and an EEPROM tool may have them: clean under
// ThreadSanitizer, and the release ends them all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "include/oxphotometer.h"
#include "photometer/discovery.h"
#include "photometer/dummy_meter.h"
#include "photometer/photo_meter.h"
#include "tests/photometer/meter_support.h"
#include "tests/sim/photometer/photometer_simulator.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/photometer/meter_frames.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace std::chrono_literals;
using corvane::Meter;
using photometertest::CallbackLog;
using photometertest::finishes;
using photometertest::started;

namespace {

// A call counted in as the exports count it.
template <class F>
int call(Meter& meter, F&& operation) {
    Meter::Call entered(meter);
    return entered ? operation() : 1;
}

void ignore(Measurement*, int, void*) {}

}  // namespace

TEST(PhotometerConcurrency, MeasuringConfiguringReadingAndReleasing) {
    oxtest::FakeSysfs sysfs;
    oxtest::ScopedEnvironment root("OXA_SYSFS_ROOT", sysfs.root());
    sim::PhotometerSimulator simulator;
    testsupport::PtyPeer peer;
    simulator.attach(peer);
    CallbackLog log;
    auto quiet = std::make_unique<oxtest::OutputCapture>(1);

    corvane::PhotoMeterTiming timing;
    timing.pageWritePause = 1ms;
    timing.pagePatience = 200ms;
    auto meter = std::make_unique<corvane::PhotoMeter>(peer.path(), timing);
    sim::MeasurementStream stream(peer, photometertest::MeasurementFrame(), 1000);

    std::atomic<bool> stop{false};
    std::atomic<int> measured{0}, eepromReads{0};
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 3; ++i)
        workers.push_back(started([&] {
            while (!stop) {
                Measurement m{};
                if (call(*meter, [&] { return meter->measure(&m); }) != 0) return;
                ++measured;
            }
        }));
    workers.push_back(started([&] {
        for (unsigned n = 0; !stop; ++n) call(*meter, [&] { return meter->config(n % 20, static_cast<int>(n % 16)); });
    }));
    workers.push_back(started([&] {
        while (!stop)
            if (call(*meter, [&] { return meter->read_eeprom(); }) == 0) ++eepromReads;
    }));
    workers.push_back(started([&] {
        for (int n = 0; !stop; ++n) {
            call(*meter, [&] {
                return n % 3 == 0   ? meter->register_callback(&CallbackLog::callback, &log)
                       : n % 3 == 1 ? meter->register_callback(&ignore, nullptr)
                                    : meter->register_callback(nullptr, nullptr);
            });
            std::this_thread::sleep_for(1ms);
        }
    }));

    // At least 700 ms of all of it together, and until measurements and a
    // whole EEPROM read have come through (later on a busy machine).
    const auto start = std::chrono::steady_clock::now();
    for (auto ran = 0ms; ran < 700ms || ((measured <= 10 || eepromReads == 0) && ran < 60s);
         ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start))
        std::this_thread::sleep_for(10ms);
    meter->beginRelease();  // every call still running returns; none enters
    stop = true;
    bool allFinished = true;
    for (auto& w : workers) allFinished = finishes(w) && allFinished;
    meter.reset();
    stream.stop();
    quiet.reset();  // the checks print their failures on standard output
    ASSERT_TRUE(allFinished);
    EXPECT_GT(measured.load(), 10);
    EXPECT_GT(eepromReads.load(), 0);
    EXPECT_EQ(simulator.badRequests(), 0);  // no frame torn by concurrent writes
}

TEST(PhotometerConcurrency, TwoMockMetersShareTheirRows) {
    oxtest::OutputCapture quiet(1);
    corvane::DummyMeter a("MOCKA"), b("MOCKB");
    std::atomic<int> rows{0}, ends{0};
    auto use = [&](corvane::DummyMeter& meter) {
        return started([&] {
            for (int i = 0; i < 400; ++i) {
                Measurement m{};
                if (meter.measure(&m) == 0)
                    ++rows;
                else
                    ++ends;
            }
        });
    };
    auto first = use(a), second = use(b);
    ASSERT_TRUE(finishes(first));
    ASSERT_TRUE(finishes(second));
    // Seven rows and one end per round of the shared cursor, never a row
    // given twice or skipped.
    EXPECT_EQ(rows + ends, 800);
    EXPECT_EQ(ends.load(), 100);
}

TEST(PhotometerConcurrency, DeviceListsMadeAndWalkedFromSeveralThreads) {
    oxtest::FakeSysfs sysfs;
    oxtest::ScopedEnvironment root("OXA_SYSFS_ROOT", sysfs.root());
    oxtest::FakeUsbDevice usb;
    usb.serial = "FT0001";
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", usb);
    std::vector<std::future<int>> walkers;
    for (int t = 0; t < 4; ++t)
        walkers.push_back(started([t] {
            std::ostringstream out;
            int seen = 0;
            for (int i = 0; i < 50; ++i) {
                if (t % 2 == 0) {
                    OXDeviceList* own = corvane::listDevices();
                    while (corvane::nextDevice(&own, out)) ++seen;
                } else {
                    // The current list, which others replace and release.
                    while (corvane::nextDevice(nullptr, out)) ++seen;
                }
            }
            return seen;
        }));
    int total = 0;
    for (auto& w : walkers) {
        ASSERT_TRUE(finishes(w));
        total += w.get();
    }
    EXPECT_GE(total, 100);  // each own list gave its one number
}
