/*
 * Simulates a photometer for tests, serving fixed-length request frames from a 512-byte EEPROM
 * image of 64 pages of 8 bytes. handle() runs on the peer's serving thread and validates each
 * frame before dispatching it. It records configuration frames and stores page writes, and it
 * answers page reads with the page data. Every recording and fault counter sits behind mutex_, so
 * tests can read the records or arm faults from their own thread while requests arrive.
 * MeasurementStream is separate: it owns a thread that pushes time-stamped measurement frames into
 * the same peer at a paced rate.
 */
#include "tests/sim/photometer/photometer_simulator.h"

#include <algorithm>
#include <cstring>

namespace sim {

using testsupport::Reply;

// The value is truncated to a byte, so byte 40 holds 281 mod 256 = 25, and neighbouring pages
// differ visibly.
PhotometerSimulator::PhotometerSimulator() {
    // A recognisable image: byte i holds i * 7 + 1.
    for (std::size_t i = 0; i < eeprom_.size(); ++i) eeprom_[i] = static_cast<std::uint8_t>(i * 7 + 1);
}

void PhotometerSimulator::attach(testsupport::PtyPeer& peer) {
    // Each request is handed to handle() only once exactly requestLength bytes have arrived.
    peer.serveFixed([this](const std::string& request) { return handle(request); }, requestLength);
}

Reply PhotometerSimulator::handle(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Silence is checked before validation, so frames arriving while silent are neither counted as
    // bad nor recorded.
    if (silent_) return testsupport::silence();
    const auto* f = reinterpret_cast<const std::uint8_t*>(request.data());
    // The CRC covers the 10 bytes after the two magic bytes and is compared with the little-endian
    // value in bytes 12 and 13.
    if (request.size() != requestLength || f[0] != corvane::frameMagic0 || f[1] != corvane::frameMagic1 ||
        corvane::crc16(10, f + 2) != (f[12] | (f[13] << 8))) {
        ++badRequests_;
        return testsupport::silence();
    }
    const unsigned type = f[2] | (f[3] << 8);
    // Type 0 is a configuration frame; bytes 4 and 5 become mode and avg, and no answer is sent.
    if (type == 0) {
        configurations_.push_back({f[4], f[5]});
        return testsupport::silence();
    }
    // Types 0xC0 to 0xFF write a page; for example, 0xC5 copies frame bytes 4 to 11 into EEPROM
    // bytes 40 to 47.
    if (type >= 0xC0 && type < 0x100) {
        const unsigned page = type - 0xC0;
        std::memcpy(eeprom_.data() + 8 * page, f + 4, 8);
        pageWrites_.push_back(static_cast<int>(page));
        return testsupport::silence();
    }
    // Only types 0x80 to 0xBF (page reads) remain valid; types 1 to 0x7F and anything from 0x100
    // up are counted as bad.
    if (type < 0x80 || type >= 0xC0) {
        ++badRequests_;
        return testsupport::silence();
    }
    int page = static_cast<int>(type - 0x80);
    // The request is logged before any fault applies, so dropped or redirected requests still
    // appear in pageRequests().
    pageRequests_.push_back(page);
    // Faults are taken in order: a dropped answer consumes no wrong-page or corrupt count.
    if (drop_ > 0) {
        --drop_;
        return testsupport::silence();
    }
    if (wrongPage_ > 0) {
        --wrongPage_;
        // The redirect wraps, so a request for page 63 is answered with page 0.
        page = (page + 1) % 64;
    }
    std::array<std::uint8_t, 8> data;
    std::memcpy(data.data(), eeprom_.data() + 8 * page, 8);
    // One corrupt count is consumed per answer sent, and pageFrame is told to spoil that frame.
    const bool bad = corrupt_ > 0;
    if (bad) --corrupt_;
    // The garbage prefix is sent before every answer until it is reset to empty, and it uses no
    // counter.
    return testsupport::answer(garbage_ + photometertest::pageFrame(page, data, bad));
}

std::array<std::uint8_t, 512> PhotometerSimulator::eeprom() {
    std::lock_guard<std::mutex> lock(mutex_);
    return eeprom_;
}

void PhotometerSimulator::setEeprom(const std::array<std::uint8_t, 512>& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    eeprom_ = image;
}

std::vector<PhotometerSimulator::Configuration> PhotometerSimulator::configurations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return configurations_;
}

std::vector<int> PhotometerSimulator::pageRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pageRequests_;
}

std::vector<int> PhotometerSimulator::pageWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pageWrites_;
}

int PhotometerSimulator::badRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return badRequests_;
}

void PhotometerSimulator::dropAnswers(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = count;
}

void PhotometerSimulator::corruptAnswers(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    corrupt_ = count;
}

void PhotometerSimulator::garbageBeforeAnswers(const std::string& garbage) {
    std::lock_guard<std::mutex> lock(mutex_);
    garbage_ = garbage;
}

void PhotometerSimulator::answerWrongPage(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    wrongPage_ = count;
}

void PhotometerSimulator::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

// The thread starts inside the initializer, after stop_ and sent_ exist because they are declared
// first; peer is captured by reference and must outlive the stream.
MeasurementStream::MeasurementStream(testsupport::PtyPeer& peer, const photometertest::MeasurementFrame& frame,
                                     double framesPerSecond, std::uint64_t count)
    : thread_([this, &peer, frame, framesPerSecond, count] { run(peer, frame, framesPerSecond, count); }) {}

MeasurementStream::~MeasurementStream() {
    stop();
}

void MeasurementStream::stop() {
    // run() checks the flag at the top of each loop and after a failed send, so join returns
    // within about 20 ms or one 200 ms send timeout.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void MeasurementStream::run(testsupport::PtyPeer& peer, photometertest::MeasurementFrame frame, double framesPerSecond,
                            std::uint64_t count) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::uint64_t index = 0;
    while (!stop_ && (count == 0 || index < count)) {
        if (framesPerSecond > 0) {
            // Frame index i is due at start plus i / framesPerSecond; at 50 frames per second,
            // frame 3 is due at 60 ms.
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(index / framesPerSecond));
            const auto now = Clock::now();
            if (due > now) {
                // The sleep is capped at 20 ms so that stop() is noticed soon even at slow rates.
                std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(20)));
                continue;
            }
        }
        // The index advances only after a successful send, so a retried frame keeps its time
        // stamp.
        frame.timestamp = static_cast<std::int32_t>(index);
        if (!peer.send(frame.bytes(), std::chrono::milliseconds(200))) {
            if (stop_) break;
            continue;  // the meter is not reading: try again
        }
        ++index;
        // sent_ is published after each delivered frame, so sent() never counts a frame that was
        // not written.
        sent_ = index;
    }
}

}  // namespace sim
