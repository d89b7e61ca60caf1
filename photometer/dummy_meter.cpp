/*
 * Gives canned measurements without any device. Every mock meter walks one shared cursor through
 * seven fixed rows. Each meter adds its own offset to the illuminance, then stamps the record with
 * its name and the time of day.
 */
#include "photometer/dummy_meter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>

namespace corvane {

namespace {

struct Row {
    double illuminance;
    int range, average, overflow;
};

// Each row holds illuminance, range code, averaging and overflow flags, copied as they are into
// the record.
constexpr Row rows[] = {{10.1, 0, 1, 0},  {20.2, 1, 1, 0},    {30.3, 2, 1, 0},   {50.5, 3, 1, 0},
                        {80.8, 10, 1, 0}, {100.1, 11, 10, 2}, {600.1, 12, 10, 3}};
constexpr int rowCount = sizeof rows / sizeof rows[0];

// Shared by every mock meter of the process.
std::mutex sharedMutex;
// This count is never lowered, so each new mock meter gets a larger offset even after earlier ones
// are released.
int metersMade = 0;
int cursor = 0;

}  // namespace

DummyMeter::DummyMeter(const std::string& meterName) : name(meterName) {
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        // The first mock meter gets offset 0 and the third gets offset 200, so the third meter's
        // reading of the first row is 210.1.
        offset = 100 * metersMade++;
    }
    std::cout << "Allocate MockLuxmeter " << name << std::endl;
}

DummyMeter::~DummyMeter() {
    // Writing to the stream may throw, and a destructor must not let that escape.
    try {
        std::cout << "Deallocate MockLuxmeter " << name << std::endl;
    } catch (...) {
    }
}

int DummyMeter::config(unsigned newAvg, int newMode) {
    boost::lock_guard<boost::mutex> lock(mutex);
    avg = newAvg;
    mode = newMode;
    return 0;
}

int DummyMeter::measure(Measurement* record) {
    Row row;
    {
        // Checked and advanced in one step: two callers never get one row.
        std::lock_guard<std::mutex> lock(sharedMutex);
        // The cursor is shared by all mock meters. After the seventh row, the next call on any
        // meter returns 1 and rewinds, and the call after that starts again at row 0.
        if (cursor >= rowCount) {
            cursor = 0;
            return 1;
        }
        row = rows[cursor++];
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    record->illuminance = offset + row.illuminance;
    record->range = row.range;
    record->average = row.average;
    record->overflow = row.overflow;
    record->auxiliary = 0;
    // Milliseconds since the epoch, taken modulo the milliseconds in a day, give the time since
    // midnight UTC, which fits in an int.
    record->timestamp = static_cast<int>(ms % 86400000LL);
    std::memset(record->deviceSerial, 0, sizeof record->deviceSerial);
    // The name is cut to 254 bytes so the cleared last byte stays NUL. The raw and unit fields are
    // left as the caller had them.
    std::memcpy(record->deviceSerial, name.data(), std::min(name.size(), sizeof record->deviceSerial - 1));
    record->busy = 0;
    return 0;
}

}  // namespace corvane
