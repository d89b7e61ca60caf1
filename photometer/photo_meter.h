#pragma once
// The photometer on a serial link. Its API thread keeps the link connected,
// reads, decodes every complete frame, hands records to the callers waiting
// in measure() and to the callback, and answers EEPROM pages with the next
// request. Callers' threads configure, measure and move the EEPROM image.
#include <array>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "photometer/meter.h"
#include "photometer/protocol.h"
#include "photometer/serial_link.h"
#include "photometer/sync_slot.h"
#include "photometer/trace.h"
#include "platform/serial_io.h"

namespace corvane {

// The meter's time constants; tests shorten them.
struct PhotoMeterTiming {
    std::chrono::milliseconds reconnect{2000};      // between connection attempts
    std::chrono::milliseconds errorPause{1000};     // after a failed read
    std::chrono::milliseconds pageWritePause{200};  // after each page written
    std::chrono::milliseconds pagePatience{1000};   // for an awaited EEPROM page
    int pageRetries = 3;                            // re-requests before a read gives up
};

class PhotoMeter : public Meter {
public:
    explicit PhotoMeter(const std::string& name, PhotoMeterTiming timing = {});
    ~PhotoMeter() override;

    int config(unsigned avg, int mode) override;
    int measure(Measurement* record) override;
    int read_eeprom() override;
    int write_eeprom() override;
    unsigned char* eeprom() override { return image_.data(); }

    bool isRunning();
    void setRunning(bool running);

    static constexpr unsigned baudRate = 76800;

protected:
    void stopWaits() override;

private:
    struct Reading {
        Measurement record{};
        int status = 0;  // 0 a measurement, 1 a communication error
    };

    void run();
    void connect();
    void processFrame();
    void handle(const FrameEvent& event);
    void handlePage(int page, const std::array<std::uint8_t, pageSize>& data);
    void reportCommunicationError();
    void requestPage(int page);
    bool writePage(int page);
    bool send(const Frame& frame);
    // Sleeps for `duration`; false, at once, when the meter stops running.
    bool pause(std::chrono::milliseconds duration);

    // First made, last gone: tracing works for the meter's whole life.
    const std::shared_ptr<void> traceHold_ = holdTrace();
    const std::string name;
    const PhotoMeterTiming timing_;
    unsigned avg = 0;
    int mode = 0;

    std::mutex runningMutex_;
    std::condition_variable runningChanged_;
    bool running = false;
    platform::WakeUp stopRead_;  // raised once: ends the API thread's read

    // The link the API thread reads; replaced only by the API thread (and the
    // constructor), under linkMutex_, which callers hold while writing.
    std::mutex linkMutex_;
    std::unique_ptr<SerialLink> link;
    FrameDecoder decoder_;

    SyncSlot<Reading> recordSlot;

    std::mutex eepromMutex_;  // pageCounter, pageProgress_, image_
    int pageCounter = 0;
    std::uint64_t pageProgress_ = 0;  // awaited pages received so far
    std::array<unsigned char, OXPM_EEPROM_SIZE> image_{};
    SyncSlot<int> eepromDone;

    boost::thread thread;
};

}  // namespace corvane
