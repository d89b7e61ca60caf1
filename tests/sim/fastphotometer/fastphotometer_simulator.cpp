/*
 * Bytes from the transport enter through receive, where parse splits them into requests (and stray
 * bytes), records each one, and lets act change the state: start or stop the stream, write or read
 * a flash bank. Output waits in out_ as pieces with a due time, kept in non-decreasing order by
 * queue. Stream frames are made only when the transport calls takeDue, which has produceDue build
 * the frames due by then within its byte limit and the reader's pacing room. nextDue tells the
 * transport when to look again. Every public method takes mutex_, so the fault and configuration
 * setters may be called from another thread while the stream runs.
 */
#include "tests/sim/fastphotometer/fastphotometer_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

#include "crc16.h"
#include "tests/support/fastphotometer/response_frames.h"

namespace sim {

namespace {

// Each request begins with this pair; parse skips anything before it.
constexpr std::uint8_t kStart0 = 0x55;
constexpr std::uint8_t kStart1 = 0xCC;
constexpr std::uint8_t kCodeStop = 0x00;
constexpr std::uint8_t kCodeWriteFlash = 0x09;
constexpr std::uint8_t kCodeReadFlash = 0x0A;
constexpr std::size_t kRequest1Bytes = 7;
// A data frame is the five header bytes (start pair, code, p1, p2), one bank, and a two-byte CRC;
// Request1 is the same without the bank.
constexpr std::size_t kRequest2Bytes = 5 + kBankBytes + 2;
// 2^18 = 262144, the range raw18 folds each sample into.
constexpr std::uint32_t kRawValues = 1u << 18;

// Bank numbers run from kFirstBank for kBankCount banks; reads and writes naming any other bank
// get no effect.
bool isBank(int bank) {
    return bank >= kFirstBank && bank < kFirstBank + kBankCount;
}

// Rounds and wraps into [0, 262144) without a negative remainder: -1 gives 262143, and 262145
// gives 1.
std::uint32_t raw18(double value) {
    const long long v = std::llround(value);
    return static_cast<std::uint32_t>(((v % kRawValues) + kRawValues) % kRawValues);
}

// Little-endian writers for the calibration image.
struct ImageWriter {
    Bytes bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>(v >> shift));
    }
    // Writes the IEEE bits of the double, low byte first like the other writers.
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int shift = 0; shift < 64; shift += 8) u8(static_cast<std::uint8_t>(bits >> shift));
    }
    // Zero-pads to exactly width bytes; a longer string is cut, and one that fills the width has
    // no terminating zero.
    void text(const std::string& s, std::size_t width) {
        Bytes field(width, 0);
        std::copy_n(s.begin(), std::min(s.size(), width), field.begin());
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
};

}  // namespace

// The kinds array is indexed by r.kind, so it follows the enum order Request1, Request2, Unparsed.
std::string describe(const RecordedRequest& r) {
    static const char* const kinds[] = {"Request1", "Request2", "unparsed"};
    std::ostringstream out;
    out << kinds[r.kind];
    if (r.kind == RecordedRequest::Unparsed) {
        out << " (" << r.bytes.size() << " bytes)";
        return out.str();
    }
    // Codes and parameters print as two uppercase hex digits, so a bank read shows as code 0A.
    out << std::hex << std::uppercase << std::setfill('0') << " code " << std::setw(2) << int(r.code) << " p1 "
        << std::setw(2) << int(r.p1) << " p2 " << std::setw(2) << int(r.p2) << std::dec;
    if (r.kind == RecordedRequest::Request2) {
        out << " (bank data)";
    } else {
        switch (r.code) {
            case kCodeStop:
                out << " (stop)";
                break;
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04:
                out << " (start at " << FastPhotometerSimulator::framesPerSecond(r.code) << " frames/s)";
                break;
            case kCodeWriteFlash:
                out << " (bank write announced)";
                break;
            case kCodeReadFlash:
                out << " (bank read)";
                break;
            default:
                break;
        }
    }
    if (!r.crcOk) out << " CRC WRONG";
    return out.str();
}

// Ramp grows by step per sample and Sine has period samples per cycle: with period 4, sample 1
// gives level + amplitude. Constant, or any other shape, returns level.
double Waveform::at(std::uint64_t sample) const {
    const double n = static_cast<double>(sample);
    switch (shape) {
        case Ramp:
            return level + step * n;
        case Sine:
            return level + amplitude * std::sin(2.0 * M_PI * n / period);
        case Constant:
            break;
    }
    return level;
}

// Loading the sample image here means bank reads are answered even if setImage is never called.
FastPhotometerSimulator::FastPhotometerSimulator() {
    setImage(sampleImage());
}

Bytes FastPhotometerSimulator::sampleImage() {
    // Version 9: the common fields, temperature stabilisation, dark current
    // and floor, factory factor and offset, user factor, unit, the points as
    // (millivolts, value), text, the spectral part, the CRC (high byte first).
    const double points[][2] = {{500.0, 0.01}, {1500.0, 10.0}, {2500.0, 50000.0}};
    const double spectral[] = {0.25, 1.0, 0.5};
    const std::uint32_t n = 3, m = 3;
    // The fields written below add up to 1255 bytes, the same as this length, so the CRC sits at
    // bytes 1253 and 1254, where corruptImageCrc finds it through this field.
    const std::uint32_t length = 1122 + 16 * n + 8 + 8 + 16 + 20 + 8 * m + 9;
    ImageWriter w;
    w.u32(0x12ABCD34);
    w.u32(length);
    w.u8(9);
    w.u16(2026);
    for (std::uint8_t v : {3, 14, 9, 26, 53}) w.u8(v);
    for (std::uint8_t v : {1, 2, 3, 4}) w.u8(v);  // reserved, carried as they are
    w.u8(0);                                      // no temperature stabilisation
    w.f64(30.0);
    w.f64(0.0);   // dark current
    w.f64(1e-9);  // current floor
    w.f64(1.0);   // factory factor
    w.f64(0.0);   // factory offset
    w.f64(1.0);   // user factor
    w.text("lx", 64);
    w.u32(n);
    for (const auto& p : points) {
        w.f64(p[0]);
        w.f64(p[1]);
    }
    w.text("Simulated fast photometer", 1024);
    w.u32(m);
    w.f64(380.0);
    w.f64(5.0);
    for (double v : spectral) w.f64(v);
    // The CRC covers every byte written before it.
    const std::uint16_t crc = Crc16Ccitt::compute(w.bytes.data(), w.bytes.size());
    w.u8(static_cast<std::uint8_t>(crc >> 8));
    w.u8(static_cast<std::uint8_t>(crc));
    // The rest of the image up to kImageBytes is zeros.
    w.bytes.resize(kImageBytes, 0);
    return w.bytes;
}

// Unknown codes give 0, which frameDue treats as every frame being due at the start of the stream.
double FastPhotometerSimulator::framesPerSecond(int rateCode) {
    switch (rateCode) {
        case 1:
            return 1000.0;
        case 2:
            return 10000.0;
        case 3:
            return 1000.0;  // 100 kHz in frames of 100 samples
        case 4:
            return 1250.0;  // 125 kHz
        default:
            return 0.0;
    }
}

// ---- configuration -----------------------------------------------------------

void FastPhotometerSimulator::setSpeed(double factor) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Speed 0 makes every frame due at once, so the stream is held back only by the transport's
    // limit and the pacing.
    speed_ = factor < 0.0 ? 0.0 : factor;
}

// taken reports how many samples the reader has consumed; the stream may run at most lead samples
// ahead of it. The baseline is taken here and again at each start.
void FastPhotometerSimulator::paceBy(std::function<std::uint64_t()> taken, std::uint64_t lead) {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = std::move(taken);
    lead_ = lead;
    takenAtStart_ = taken_ ? taken_() : 0;
    pacedSamples_ = 0;
}

void FastPhotometerSimulator::setWaveform(const Waveform& waveform) {
    std::lock_guard<std::mutex> lock(mutex_);
    waveform_ = waveform;
    // The new waveform begins at sample 0.
    sampleNumber_ = 0;
}

void FastPhotometerSimulator::setTemperatureBytes(std::uint8_t byte5, std::uint8_t byte6) {
    std::lock_guard<std::mutex> lock(mutex_);
    temperatureSet_ = true;
    temperature5_ = byte5;
    temperature6_ = byte6;
}

void FastPhotometerSimulator::setFlags(std::uint8_t flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the low four bits are kept.
    flags_ = flags & 0x0F;
}

void FastPhotometerSimulator::setNextCounter(std::uint16_t counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    counter_ = counter;
}

void FastPhotometerSimulator::setImage(const Bytes& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    image_.fill(0);
    // A shorter image leaves the rest zero; a longer one is cut at the image size.
    std::copy_n(image.begin(), std::min(image.size(), image_.size()), image_.begin());
}

Bytes FastPhotometerSimulator::image() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Bytes(image_.begin(), image_.end());
}

// ---- faults ---------------------------------------------------------------------

void FastPhotometerSimulator::dropFrames(std::set<std::uint64_t> frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = std::move(frames);
}

void FastPhotometerSimulator::corruptFrames(std::set<std::uint64_t> frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    corrupt_ = std::move(frames);
}

void FastPhotometerSimulator::repeatCounters(std::set<std::uint64_t> frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    repeat_ = std::move(frames);
}

// Each stream frame goes out in two pieces split at byte at; makeFrame leaves frames whole when at
// is 0 or not inside the frame.
void FastPhotometerSimulator::cutFrames(std::size_t at, std::chrono::milliseconds gap) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutAt_ = at;
    // Pieces due at the same moment would go out in one write.
    cutGap_ = std::max(gap, std::chrono::milliseconds(1));
}

// Once frame number frame is queued, holdUntil_ keeps everything queued after it back until its
// due time plus pause.
void FastPhotometerSimulator::delayBurst(std::uint64_t frame, std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(mutex_);
    burst_ = true;
    burstFrame_ = frame;
    burstPause_ = pause;
}

// Reads of this bank and any higher one are left unanswered; clearFaults sets this back to 1000.
void FastPhotometerSimulator::leaveBanksUnanswered(int firstBank) {
    std::lock_guard<std::mutex> lock(mutex_);
    unansweredFrom_ = firstBank;
}

void FastPhotometerSimulator::answerBanksLate(int firstBank, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    lateFrom_ = firstBank;
    lateDelay_ = delay;
}

void FastPhotometerSimulator::corruptImageCrc() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t length = 0;
    // The length at bytes 4 to 7 is little-endian; its last two bytes are the CRC, so the first
    // CRC byte is flipped (1253 for the sample image). A length outside 2 to kImageBytes flips
    // byte 8 instead.
    for (int i = 3; i >= 0; --i) length = length << 8 | image_[4 + static_cast<std::size_t>(i)];
    const std::size_t at = length >= 2 && length <= kImageBytes ? length - 2 : 8;
    image_[at] ^= 0x5A;
}

void FastPhotometerSimulator::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_.clear();
    corrupt_.clear();
    repeat_.clear();
    // cutAt_ 0 turns cutting off.
    cutAt_ = 0;
    burst_ = false;
    unansweredFrom_ = lateFrom_ = 1000;
}

void FastPhotometerSimulator::inject(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Due now, but queue puts it behind everything already queued and behind any burst hold, so it
    // never overtakes earlier output; stopStream keeps it.
    queue(Piece{SimClock::now(), bytes, false, false});
}

// ---- requests ----------------------------------------------------------------------

void FastPhotometerSimulator::receive(const std::uint8_t* data, std::size_t size, SimClock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A request may arrive split over many calls; pending_ keeps an unfinished tail until the rest
    // comes.
    pending_.insert(pending_.end(), data, data + size);
    parse(at);
}

void FastPhotometerSimulator::parse(SimClock::time_point at) {
    for (;;) {
        // Bytes before a start mark are kept as they came, as one entry.
        std::size_t junk = 0;
        // Stops at 0x55 followed by 0xCC, or at a 0x55 that is the last byte, since its partner
        // may come in the next receive. With 01 02 55 CC pending, the first two bytes become one
        // Unparsed entry.
        while (junk < pending_.size() &&
               !(pending_[junk] == kStart0 && (junk + 1 == pending_.size() || pending_[junk + 1] == kStart1)))
            ++junk;
        if (junk > 0) {
            RecordedRequest r;
            r.at = at;
            r.bytes.assign(pending_.begin(), pending_.begin() + static_cast<long>(junk));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(junk));
            record(std::move(r));
        }
        // The code at byte 2 is needed to know the frame's length.
        if (pending_.size() < 3) return;
        // A bank write is announced by a Request1 with the same code 0x09:
        // only the announcement tells that a 4103-byte data frame follows.
        const std::uint8_t code = pending_[2];
        // Only an earlier 0x09 with a good CRC makes the next 0x09 frame a data frame; without an
        // announcement it is read as a 7-byte Request1.
        const std::size_t length = code == kCodeWriteFlash && announcedBank_ >= 0 ? kRequest2Bytes : kRequest1Bytes;
        if (pending_.size() < length) return;
        RecordedRequest r;
        r.at = at;
        r.kind = length == kRequest1Bytes ? RecordedRequest::Request1 : RecordedRequest::Request2;
        r.bytes.assign(pending_.begin(), pending_.begin() + static_cast<long>(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
        // The CRC is the last two bytes, high byte first, over everything before them including
        // the start pair.
        const std::uint16_t received = static_cast<std::uint16_t>(r.bytes[length - 2] << 8 | r.bytes[length - 1]);
        r.crcOk = Crc16Ccitt::compute(r.bytes.data(), length - 2) == received;
        r.code = r.bytes[2];
        r.p1 = r.bytes[3];
        r.p2 = r.bytes[4];
        if (r.crcOk) {
            act(r);
        } else {
            // A damaged frame cancels any announcement, so a data frame that follows is not taken
            // as bank data.
            announcedBank_ = -1;
        }
        record(std::move(r));
    }
}

void FastPhotometerSimulator::record(RecordedRequest request) {
    // The observer runs with mutex_ held, so it must not call the simulator's locking methods;
    // std::mutex would deadlock.
    if (observer_) observer_(request);
    requests_.push_back(std::move(request));
    recorded_.notify_all();
}

void FastPhotometerSimulator::act(const RecordedRequest& r) {
    if (r.kind == RecordedRequest::Request2) {
        // The data is kept only when it names the announced bank and that bank exists; either way
        // the announcement is used up, so each covers one data frame.
        if (r.code == kCodeWriteFlash && r.p2 == announcedBank_ && isBank(r.p2)) {
            std::copy_n(r.bytes.begin() + 5, kBankBytes,
                        image_.begin() + static_cast<long>((r.p2 - kFirstBank) * kBankBytes));
            ++banksWritten_;
        }
        announcedBank_ = -1;
        return;
    }
    // Any Request1 cancels an announcement; only a 0x09 sets a new one below.
    announcedBank_ = -1;
    switch (r.code) {
        case kCodeStop:
            stopStream();
            break;
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
            startStream(r.code, r.at);
            break;
        case kCodeWriteFlash:
            announcedBank_ = r.p2;
            break;
        case kCodeReadFlash:
            if (isBank(r.p2) && r.p2 < unansweredFrom_) {
                std::array<std::uint8_t, kBankBytes> bank;
                std::copy_n(image_.begin() + static_cast<long>((r.p2 - kFirstBank) * kBankBytes), kBankBytes,
                            bank.begin());
                Piece piece;
                // From lateFrom_ up the answer is due lateDelay_ after the request; queue still
                // keeps it behind earlier output.
                piece.due = r.p2 >= lateFrom_ ? r.at + lateDelay_ : r.at;
                piece.bytes = fastphotometer_test::response3(0x00, r.p2, bank);
                queue(std::move(piece));
            }
            break;
        default:
            break;  // a photometer ignores what it does not know
    }
}

// ---- the stream ----------------------------------------------------------------------

void FastPhotometerSimulator::startStream(int rateCode, SimClock::time_point at) {
    // A start during a stream first drops its unsent frames; the schedule restarts at at while
    // counter_ carries on.
    stopStream();
    streaming_ = true;
    rateCode_ = rateCode;
    streamStart_ = at;
    streamFrames_ = 0;
    takenAtStart_ = taken_ ? taken_() : 0;
    pacedSamples_ = 0;
}

// out_ is walked in order: a stream piece that begins a frame starts dropping it and its
// continuation. A continuation at the front belongs to a frame already partly handed over, so it
// is kept.
void FastPhotometerSimulator::stopStream() {
    // Frames not yet handed to the transport were never sent; the rest of a
    // frame already begun still goes out.
    std::deque<Piece> kept;
    bool dropping = false;
    for (auto& piece : out_) {
        if (piece.stream && !piece.continues) {
            dropping = true;
            continue;
        }
        if (piece.stream && dropping) continue;
        if (!piece.stream) dropping = false;
        kept.push_back(std::move(piece));
    }
    out_.swap(kept);
    streaming_ = false;
    // Clearing the hold lets the next output go without the burst pause.
    holdUntil_ = {};
}

// Frame n is due n / (fps * speed) seconds after the start: at code 4 and speed 1 (1250 frames/s),
// frame 5 is due 4 ms in.
SimClock::time_point FastPhotometerSimulator::frameDue(std::uint64_t frame) const {
    const double fps = framesPerSecond(rateCode_) * speed_;
    if (fps <= 0.0) return streamStart_;
    return streamStart_ + std::chrono::duration_cast<SimClock::duration>(
                              std::chrono::duration<double>(static_cast<double>(frame) / fps));
}

void FastPhotometerSimulator::queue(Piece piece) {
    // A piece is never due before the hold or before the last queued piece, which keeps out_
    // sorted so bytes leave in the order they were queued.
    piece.due = std::max(piece.due, holdUntil_);
    if (!out_.empty()) piece.due = std::max(piece.due, out_.back().due);
    out_.push_back(std::move(piece));
}

Bytes FastPhotometerSimulator::frameBytes(std::uint16_t counter) {
    // Codes 1 and 2 carry one value per frame; the others carry 100 raw 18-bit samples.
    if (rateCode_ <= 2) {
        // 25.00 degrees: whole degrees, hundredths.
        const std::uint8_t t5 = temperatureSet_ ? temperature5_ : 25;
        const std::uint8_t t6 = temperatureSet_ ? temperature6_ : 0;
        const float value = static_cast<float>(waveform_.at(sampleNumber_++));
        return fastphotometer_test::response1(static_cast<std::uint8_t>(rateCode_), flags_, counter, t5, t6, value);
    }
    // The sensor's raw 13232 (0xCC 0xB0) reads 25.01 degrees.
    const std::uint8_t t5 = temperatureSet_ ? temperature5_ : 0xCC;
    const std::uint8_t t6 = temperatureSet_ ? temperature6_ : 0xB0;
    std::array<std::uint32_t, 100> samples;
    for (auto& s : samples) s = raw18(waveform_.at(sampleNumber_++));
    return fastphotometer_test::response2(static_cast<std::uint8_t>(rateCode_), flags_, counter, t5, t6, samples);
}

void FastPhotometerSimulator::makeFrame(SimClock::time_point due) {
    const std::uint64_t n = streamFrames_++;
    std::uint16_t counter;
    // A repeated frame takes the counter of the one before and counter_ does not advance, so
    // counters run 7, 8, 8, 9. Frame 0 has no predecessor and is never repeated.
    if (repeat_.count(n) && n > 0) {
        counter = static_cast<std::uint16_t>(counter_ - 1);
    } else {
        counter = counter_++;
    }
    // The frame is built even when dropped, so its samples and counter are used up and the gap
    // shows as a missing counter.
    Bytes frame = frameBytes(counter);
    if (drop_.count(n)) return;
    if (corrupt_.count(n))
        frame[10] ^= 0x01;  // a sample byte: the CRC no longer matches
    else
        pacedSamples_ += rateCode_ <= 2 ? 1 : 100;
    if (cutAt_ > 0 && cutAt_ < frame.size()) {
        Piece first{due, Bytes(frame.begin(), frame.begin() + static_cast<long>(cutAt_)), true, false};
        Piece rest{due + cutGap_, Bytes(frame.begin() + static_cast<long>(cutAt_), frame.end()), true, true};
        queue(std::move(first));
        queue(std::move(rest));
    } else {
        queue(Piece{due, std::move(frame), true, false});
    }
    // With a cut, out_.back() is the later piece, so the pause counts from the frame's last byte.
    if (burst_ && n == burstFrame_) holdUntil_ = out_.back().due + burstPause_;
}

// Samples the pacing lets the stream send before the reader takes more.
std::uint64_t FastPhotometerSimulator::pacedRoom() const {
    // Without pacing there is no limit.
    if (!taken_) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t taken = taken_();
    const std::uint64_t took = taken > takenAtStart_ ? taken - takenAtStart_ : 0;
    // With takenAtStart_ 100, taken 500, lead 200 and 450 samples made, room is 400 + 200 - 450 =
    // 150.
    return pacedSamples_ < took + lead_ ? took + lead_ - pacedSamples_ : 0;
}

void FastPhotometerSimulator::produceDue(SimClock::time_point now, std::size_t limit) {
    if (!streaming_) return;
    std::size_t queued = 0;
    for (const auto& piece : out_) queued += piece.bytes.size();
    const std::uint64_t room = pacedRoom();
    const std::uint64_t pacedBefore = pacedSamples_;
    // Both checks come before each frame, so the last frame may take queued bytes past limit or
    // samples past room.
    while (queued < limit && pacedSamples_ - pacedBefore < room) {
        const auto due = frameDue(streamFrames_);
        if (due > now) break;
        const std::size_t before = out_.size();
        makeFrame(due);
        for (std::size_t i = before; i < out_.size(); ++i) queued += out_[i].bytes.size();
    }
}

Bytes FastPhotometerSimulator::takeDue(SimClock::time_point now, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    produceDue(now, limit);
    Bytes bytes;
    while (!out_.empty() && out_.front().due <= now &&
           (bytes.empty() || bytes.size() + out_.front().bytes.size() <= limit)) {
        Piece& piece = out_.front();
        // A frame counts as sent when its first piece is handed over; the count stops growing
        // while the transport's line is full.
        if (piece.stream && !piece.continues) ++framesSent_;
        bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
        out_.pop_front();
    }
    return bytes;
}

// When the transport should next call takeDue: the front piece's due time, else the next frame's
// (no earlier than the hold).
SimClock::time_point FastPhotometerSimulator::nextDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!out_.empty()) return out_.front().due;
    // Paced out: nothing falls due until the reader takes more, which the
    // transport sees when it looks again on its own.
    if (streaming_)
        return pacedRoom() == 0 ? SimClock::time_point::max() : std::max(frameDue(streamFrames_), holdUntil_);
    return SimClock::time_point::max();
}

// ---- observation ------------------------------------------------------------------------

std::vector<RecordedRequest> FastPhotometerSimulator::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool FastPhotometerSimulator::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Unparsed entries count too, and clearRequests lowers the count; false when limit passes
    // first.
    return recorded_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FastPhotometerSimulator::onRequest(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void FastPhotometerSimulator::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

bool FastPhotometerSimulator::streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

int FastPhotometerSimulator::rateCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rateCode_;
}

std::uint64_t FastPhotometerSimulator::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

int FastPhotometerSimulator::banksWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return banksWritten_;
}

}  // namespace sim
