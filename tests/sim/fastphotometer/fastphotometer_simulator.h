#pragma once
// A simulated fast photometer, independent of how it is reached: it parses
// the requests it receives (with its own CRC check, so that a wrongly encoded
// request shows), streams Response1 or Response2 frames at the rate the start
// code asks for, answers flash bank reads from four 4096-byte banks and stores
// bank writes, records every request with its arrival time, and injects
// faults on demand. A transport (FastPhotometerServer: a pseudo-terminal or
// a loopback TCP listener) moves its bytes.
//
// The transport feeds received bytes to receive() and asks takeDue() for the
// bytes to send; nextDue() says when more fall due. Frames are made when they
// fall due, so a transport that cannot write makes the stream wait: nothing
// is ever dropped except by the drop fault.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/patience.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;
using SimClock = std::chrono::steady_clock;

constexpr std::size_t kBankBytes = 4096;
constexpr int kFirstBank = 28;
constexpr int kBankCount = 4;
constexpr std::size_t kImageBytes = kBankBytes * kBankCount;

// One request as it arrived. Bytes that do not start a frame are kept as one
// Unparsed entry per run of such bytes.
struct RecordedRequest {
    enum Kind { Request1, Request2, Unparsed };
    SimClock::time_point at;
    Kind kind = Unparsed;
    Bytes bytes;
    bool crcOk = false;
    std::uint8_t code = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
};

// The raw samples the stream carries (Response2: 18-bit values, wrapped into
// 0 .. 262143; Response1: the value itself as its float sample).
struct Waveform {
    enum Shape { Constant, Ramp, Sine };
    Shape shape = Constant;
    double level = 131072.0;  // the constant; a ramp's start; a sine's centre
    double step = 1.0;        // a ramp's increase per sample
    double amplitude = 0.0;   // a sine's
    double period = 1000.0;   // a sine's, in samples
    double at(std::uint64_t sample) const;
};

// One line for a person: kind, code, parameters, what it asks, CRC state.
std::string describe(const RecordedRequest& request);

class FastPhotometerSimulator {
public:
    FastPhotometerSimulator();

    // ---- what the photometer is ----------------------------------------
    // Speed of the stream: 1 the real rate, k times it, 0 as fast as the
    // transport takes the bytes.
    void setSpeed(double factor);
    void setWaveform(const Waveform& waveform);
    // Response1: whole degrees and hundredths; Response2: bytes 5 and 6.
    // Until they are set, each frame kind reads about 25 degrees Celsius.
    void setTemperatureBytes(std::uint8_t byte5, std::uint8_t byte6);
    // Low nibble of byte 2 of every sample frame.
    void setFlags(std::uint8_t flags);
    // The counter of the next sample frame.
    void setNextCounter(std::uint16_t counter);
    // The four banks as one 16384-byte image (shorter: zero-filled).
    void setImage(const Bytes& image);
    Bytes image() const;
    // A version-9 calibration image built here, byte by byte: unit "lx",
    // three points, three spectral values. The banks hold it at the start.
    static Bytes sampleImage();

    // ---- faults ----------------------------------------------------------
    // Frame numbers count the frames of the current stream from 0 (each start
    // begins again at 0). A dropped frame is never sent but its counter is
    // used; a corrupted frame has one sample byte flipped (CRC error); a
    // repeated one carries the counter of the frame before it.
    void dropFrames(std::set<std::uint64_t> frames);
    void corruptFrames(std::set<std::uint64_t> frames);
    void repeatCounters(std::set<std::uint64_t> frames);
    // Every frame goes out in two writes, `gap` apart, cut at `at` bytes.
    void cutFrames(std::size_t at, std::chrono::milliseconds gap);
    // After frame `frame` nothing is sent for `pause`; the frames that fell
    // due meanwhile then follow at once.
    void delayBurst(std::uint64_t frame, std::chrono::milliseconds pause);
    // Reads of banks `firstBank` and above get no answer, or one `delay` late.
    void leaveBanksUnanswered(int firstBank);
    void answerBanksLate(int firstBank, std::chrono::milliseconds delay);
    // The image keeps its fields but its CRC no longer matches.
    void corruptImageCrc();
    // No faults any more.
    void clearFaults();

    // ---- pacing ----------------------------------------------------------
    // The stream makes no frame while it is `lead` samples ahead of
    // `taken()`, the samples its reader has taken so far (a count that only
    // grows), counted from each start; frames wait meanwhile, as they do for
    // a full line. For a reader slower than the stream (a sanitizer build on
    // a busy machine) behind a line whose buffers grow to megabytes (loopback
    // TCP): it would otherwise fall ever further behind, and take the backlog
    // in batches that keep it busy for seconds. Null: no limit. `taken` is
    // called on the transport's thread, and not after this was called again.
    void paceBy(std::function<std::uint64_t()> taken, std::uint64_t lead);

    // ---- transport side ----------------------------------------------------
    // Queues bytes nobody asked for (half a frame, noise), due at once.
    void inject(const Bytes& bytes);
    void receive(const std::uint8_t* data, std::size_t size, SimClock::time_point at);
    // The bytes due at `now`, at most about `limit` of them (whole pieces).
    Bytes takeDue(SimClock::time_point now, std::size_t limit);
    // When the next bytes fall due; time_point::max() when none are pending.
    SimClock::time_point nextDue() const;

    // ---- what happened -------------------------------------------------------
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded; false after `limit`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = oxtest::patientWait) const;
    void clearRequests();
    // Also hands each request to `observer` as it is recorded (on the
    // transport's thread).
    void onRequest(std::function<void(const RecordedRequest&)> observer);
    bool streaming() const;
    int rateCode() const;
    // Sample frames handed to the transport since the simulator was made.
    std::uint64_t framesSent() const;
    // Bank writes stored so far.
    int banksWritten() const;

    // Frames per second of a rate code at the real rate (0 for other codes).
    static double framesPerSecond(int rateCode);

private:
    struct Piece {
        SimClock::time_point due;
        Bytes bytes;
        bool stream = false;     // a sample frame or part of one
        bool continues = false;  // the rest of a cut frame
    };

    void parse(SimClock::time_point at);
    void record(RecordedRequest request);
    void act(const RecordedRequest& request);
    void startStream(int rateCode, SimClock::time_point at);
    void stopStream();
    void produceDue(SimClock::time_point now, std::size_t limit);
    void makeFrame(SimClock::time_point due);
    void queue(Piece piece);
    Bytes frameBytes(std::uint16_t counter);
    SimClock::time_point frameDue(std::uint64_t frame) const;
    std::uint64_t pacedRoom() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;

    // what it is
    double speed_ = 1.0;
    Waveform waveform_;
    bool temperatureSet_ = false;  // else a room temperature in each frame kind
    std::uint8_t temperature5_ = 0;
    std::uint8_t temperature6_ = 0;
    std::uint8_t flags_ = 0;
    std::uint16_t counter_ = 0;
    std::array<std::uint8_t, kImageBytes> image_{};

    // faults
    std::set<std::uint64_t> drop_, corrupt_, repeat_;
    std::size_t cutAt_ = 0;
    std::chrono::milliseconds cutGap_{0};
    bool burst_ = false;
    std::uint64_t burstFrame_ = 0;
    std::chrono::milliseconds burstPause_{0};
    int unansweredFrom_ = 1000;
    int lateFrom_ = 1000;
    std::chrono::milliseconds lateDelay_{0};

    // pacing
    std::function<std::uint64_t()> taken_;
    std::uint64_t lead_ = 0;
    std::uint64_t takenAtStart_ = 0;
    std::uint64_t pacedSamples_ = 0;  // of this stream, in frames the reader can take

    // requests
    Bytes pending_;
    int announcedBank_ = -1;  // a bank write announced, its data expected
    std::vector<RecordedRequest> requests_;
    std::function<void(const RecordedRequest&)> observer_;
    int banksWritten_ = 0;

    // stream
    bool streaming_ = false;
    int rateCode_ = 0;
    SimClock::time_point streamStart_{};
    std::uint64_t streamFrames_ = 0;  // made in this stream
    std::uint64_t sampleNumber_ = 0;  // waveform position
    std::uint64_t framesSent_ = 0;
    SimClock::time_point holdUntil_{};
    std::deque<Piece> out_;
};

}  // namespace sim
