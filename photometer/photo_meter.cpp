/*
 * Drives a photometer over a serial link with one background thread. The constructor tries a first
 * connect on the caller's thread and starts run. While the link is closed, run reconnects after
 * each reconnect pause; while it is open, run reads bytes and handles every complete frame.
 * Measurements go to recordSlot and the callback. EEPROM pages fill image_ one by one, and each
 * expected page requests the next until the last one stores into eepromDone. Host calls block on
 * these slots, and stopWaits clears the running flag and closes them so that both those calls and
 * the thread return.
 */
#include "photometer/photo_meter.h"

#include <cstring>
#include <iostream>
#include <sstream>

#include "photometer/discovery.h"
#include "photometer/trace.h"
#include "platform/thread_signals.h"

namespace corvane {

namespace {

platform::SerialLine meterLine() {
    platform::SerialLine line;
    line.baudRate = PhotoMeter::baudRate;
    line.dataBits = 8;
    line.parity = platform::Parity::none;
    line.stopBits = platform::StopBits::one;
    line.flowControl = platform::FlowControl::none;
    return line;
}

}  // namespace

PhotoMeter::PhotoMeter(const std::string& meterName, PhotoMeterTiming timing)
    : name(meterName), timing_(timing), decoder_(meterName, std::cerr) {
    // The flag is set before the thread starts, so run's loop does not end at once.
    setRunning(true);
    try {
        connect();  // on the caller's thread: oxpm_init lists the ports
    } catch (...) {
        // No link yet: the API thread keeps trying.
    }
    // The host's signals go to the host's threads.
    const platform::AsyncSignalsBlocked blocked;
    thread = boost::thread([this] { run(); });
}

PhotoMeter::~PhotoMeter() {
    // stopWaits ends the loop, any blocking read and any pause first; the join could otherwise
    // wait for ever.
    stopWaits();
    try {
        if (thread.joinable()) thread.join();
    } catch (...) {
    }
}

bool PhotoMeter::isRunning() {
    std::lock_guard<std::mutex> lock(runningMutex_);
    return running;
}

void PhotoMeter::setRunning(bool value) {
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        running = value;
    }
    runningChanged_.notify_all();
}

void PhotoMeter::stopWaits() {
    setRunning(false);
    stopRead_.raise();
    recordSlot.close();
    eepromDone.close();
}

bool PhotoMeter::pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(runningMutex_);
    // This returns true when the whole duration passed while running, and false as soon as running
    // turns false.
    return !runningChanged_.wait_for(lock, duration, [&] { return !running; });
}

void PhotoMeter::connect() {
    // The name may be a device number or a port name, and every port looked at is listed on
    // standard output.
    const std::string port = resolvePort(name, std::cout);
    auto fresh = std::make_unique<SerialLink>(port, meterLine());
    std::unique_ptr<SerialLink> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        old = std::move(link);
        link = std::move(fresh);
    }
    // The old link closes here, outside the lock; only this thread reads it.
}

void PhotoMeter::run() {
    try {
        std::cout << "Try to connect..." << std::endl;
        while (isRunning()) {
            // Only this thread replaces the link, so it reads it unlocked.
            if (!link || !link->isOpen()) {
                std::cout << "Try to connect..." << std::endl;
                // A false pause means the meter is stopping, so the loop ends without another
                // connect.
                if (!pause(timing_.reconnect)) break;
                try {
                    connect();
                } catch (...) {
                }
                continue;
            }
            try {
                // This is checked again because the loop check may be old after a reconnect or an
                // error pause.
                if (isRunning()) processFrame();
            } catch (...) {
                // Anything thrown while reading or decoding counts as a communication error.
                reportCommunicationError();
            }
        }
        trace("API thread end");
    } catch (...) {
        // Nothing may leave the thread; the meter is stopping anyway.
    }
}

void PhotoMeter::reportCommunicationError() {
    Reading failed;
    failed.status = 1;
    // A waiting measure wakes with status 1 instead of waiting for a link that is down.
    recordSlot.store(failed);
    invokeCallback(&failed.record, 1);
    // This gives the link time before the loop tries again; the pause is cut short on release.
    pause(timing_.errorPause);
    trace("Communication error - device not connected");
}

void PhotoMeter::processFrame() {
    if (!link->readSome(stopRead_)) return;  // ended by the release
    // Every complete frame of this read, so that none waits for later bytes.
    FrameEvent event;
    while (decoder_.next(link->input(), event)) handle(event);
}

void PhotoMeter::handle(const FrameEvent& event) {
    switch (event.kind) {
        case FrameEvent::Kind::measurement: {
            Reading reading;
            reading.record = event.record;
            reading.status = 0;
            recordSlot.store(reading);
            if (isRunning()) invokeCallback(&reading.record, 0);
            break;
        }
        case FrameEvent::Kind::measurementCrcError:
            // A damaged measurement is dropped, and measure keeps waiting for a good one.
            break;
        case FrameEvent::Kind::pageCrcError: {
            int page;
            {
                std::lock_guard<std::mutex> lock(eepromMutex_);
                page = pageCounter;
            }
            // The page currently expected is asked for again.
            requestPage(page);
            break;
        }
        case FrameEvent::Kind::page:
            handlePage(event.page, event.data);
            break;
    }
}

void PhotoMeter::handlePage(int page, const std::array<std::uint8_t, pageSize>& data) {
    int next = -1;
    bool done = false;
    std::ostringstream lines;  // the image as it stood at the last page
    {
        std::lock_guard<std::mutex> lock(eepromMutex_);
        // Any page in range is stored, but only the expected one moves on. If pageCounter is 2 and
        // page 5 arrives, page 5 is copied and the function returns.
        if (page >= 0 && page < eepromPages) std::memcpy(image_.data() + pageSize * page, data.data(), pageSize);
        if (page != pageCounter) return;
        // This counter shows read_eeprom that pages are still arriving, so it does not re-request.
        ++pageProgress_;
        if (pageCounter < eepromPages - 1) {
            next = ++pageCounter;
        } else {
            // After the last page the counter goes back to 0. The dump is built under the lock, so
            // it shows one consistent image.
            done = true;
            pageCounter = 0;
            lines << std::hex;
            for (int i = 0; i < eepromPages; ++i) {
                lines << "Page: " << std::dec << i << " : " << std::hex;
                for (std::size_t b = 0; b < pageSize; ++b)
                    lines << (b ? " " : "") << static_cast<unsigned>(image_[pageSize * i + b]);
                lines << '\n';
            }
        }
    }
    if (done) {
        trace("KONIEC ODCZYTU EEPROM");
        std::istringstream in(lines.str());
        for (std::string line; std::getline(in, line);) trace(line);
        // This wakes read_eeprom. The next request and the traces happen outside eepromMutex_.
        eepromDone.store(1);
    } else {
        requestPage(next);
    }
}

bool PhotoMeter::send(const Frame& frame) {
    std::lock_guard<std::mutex> lock(linkMutex_);
    // It fails with no link, a closed link or a failed write, all under linkMutex_ so the link
    // cannot be replaced during the write.
    return link && link->isOpen() && link->write(frame);
}

void PhotoMeter::requestPage(int page) {
    send(pageRequestFrame(page));
}

bool PhotoMeter::writePage(int page) {
    std::array<std::uint8_t, pageSize> data;
    {
        std::lock_guard<std::mutex> lock(eepromMutex_);
        // The page is copied under the lock so handlePage cannot change it while it is sent.
        std::memcpy(data.data(), image_.data() + pageSize * page, pageSize);
    }
    std::ostringstream line;
    line << "page:" << page << " " << std::hex;
    for (auto b : data) line << static_cast<unsigned>(b) << " ";
    trace(line.str());
    return send(pageWriteFrame(page, data.data()));
}

int PhotoMeter::config(unsigned newAvg, int newMode) {
    int sentMode = newMode;
    if (name.find("R482") != std::string::npos) {  // a luminance meter
        // On an R482, mode 4 is sent as 2 and mode 14 as 12.
        if (sentMode >= 3 && sentMode <= 5) sentMode = 2;
        if (sentMode >= 13 && sentMode <= 15) sentMode = 12;
    }
    unsigned sentAvg = newAvg;
    // Modes from 10 up send averaging of at least 2, and the others at least 4. Mode 3 with avg 1
    // sends avg 4, and mode 12 with avg 1 sends avg 2.
    if (sentMode >= 10) {
        if (sentAvg < 2) sentAvg = 2;
    } else if (sentAvg < 4) {
        sentAvg = 4;
    }
    // The requested values are traced, not the adjusted ones.
    trace("Config avg:" + std::to_string(newAvg) + " mode: " + std::to_string(newMode));
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        avg = sentAvg;
        mode = sentMode;
    }
    return send(configurationFrame(sentMode, sentAvg)) ? 0 : 1;
}

int PhotoMeter::measure(Measurement* record) {
    // The generation is taken first, so only readings stored after this call count. Readings the
    // meter marks busy are skipped.
    std::uint64_t seen = recordSlot.generation();
    Reading reading;
    do {
        // Any wait that does not end with a stored reading, such as a slot closed by the release,
        // returns 1.
        if (recordSlot.waitNext(seen, reading) != SyncSlot<Reading>::Wait::stored) return 1;
    } while (reading.record.busy != 0);
    *record = reading.record;
    // A reading stored by a communication error carries status 1.
    return reading.status;
}

int PhotoMeter::read_eeprom() {
    trace("PhotoMeter::read_eeproom");
    // Taken before the first request: a last page that comes in before the
    // wait below begins still ends it.
    std::uint64_t seen = eepromDone.generation();
    std::uint64_t progress;
    {
        std::lock_guard<std::mutex> lock(eepromMutex_);
        // The read starts over from page 0. The progress snapshot lets the loop tell new pages
        // from silence.
        pageCounter = 0;
        progress = pageProgress_;
    }
    requestPage(0);
    // This counts the timeouts in a row with no new page. With pageRetries 3, three re-requests
    // are sent, and the fourth silent timeout returns 1.
    int fruitless = 0;
    for (;;) {
        int done = 0;
        switch (eepromDone.waitNext(seen, done, timing_.pagePatience)) {
            case SyncSlot<int>::Wait::stored:
                return 0;
            case SyncSlot<int>::Wait::closed:
                return 1;
            case SyncSlot<int>::Wait::timedOut:
                break;
        }
        int page;
        {
            std::lock_guard<std::mutex> lock(eepromMutex_);
            page = pageCounter;
            // Pages are still arriving, so the loop waits again without a request and the count
            // starts over.
            if (pageProgress_ != progress) {  // pages still coming
                progress = pageProgress_;
                fruitless = 0;
                continue;
            }
        }
        // The request or its page was lost: ask again, a few times.
        if (fruitless == timing_.pageRetries) return 1;
        ++fruitless;
        requestPage(page);
    }
}

int PhotoMeter::write_eeprom() {
    {
        std::lock_guard<std::mutex> lock(eepromMutex_);
        pageCounter = 0;
    }
    int result = 0;
    for (int page = 0; page < eepromPages; ++page) {
        // Writing stops as soon as the release begins.
        if (!isRunning()) return 1;
        // A failed page sets the result to 1, but the following pages are still written.
        if (!writePage(page)) result = 1;  // the rest still go out
        // This pauses between pages and returns 1 when the pause is cut short by a release.
        if (!pause(timing_.pageWritePause)) return 1;
    }
    return result;
}

}  // namespace corvane
