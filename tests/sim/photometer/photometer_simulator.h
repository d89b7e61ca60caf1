#pragma once
// A simulated USB photometer on the far side of a PtyPeer: it answers page
// requests from its EEPROM, stores page writes, records configuration frames,
// and streams measurement frames of a chosen content and rate. Faults on
// demand: page answers dropped, sent with a bad CRC, or preceded by garbage;
// silence. Whatever else a test needs (garbage, split or joined frames, a
// hang-up) it sends through the peer itself (send, hangUp).
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/photometer/meter_frames.h"
#include "tests/support/pty_peer.h"

namespace sim {

class PhotometerSimulator {
public:
    struct Configuration {
        int mode;
        int avg;
    };

    // Every request is one short frame.
    static constexpr std::size_t requestLength = corvane::shortFrameSize;

    PhotometerSimulator();

    // Serves `peer`'s requests (frames of requestLength) from now on.
    void attach(testsupport::PtyPeer& peer);

    // One request frame; the reply (empty: none).
    testsupport::Reply handle(const std::string& request);

    // The EEPROM (512 bytes); page p at 8p.
    std::array<std::uint8_t, 512> eeprom();
    void setEeprom(const std::array<std::uint8_t, 512>& image);

    std::vector<Configuration> configurations();
    std::vector<int> pageRequests();  // page numbers, in order
    std::vector<int> pageWrites();
    // Request frames with a bad CRC or magic (ignored).
    int badRequests();

    // Faults for the next page answers.
    void dropAnswers(int count);                            // no answer at all
    void corruptAnswers(int count);                         // answered with a bad CRC
    void garbageBeforeAnswers(const std::string& garbage);  // before every answer
    void answerWrongPage(int count);                        // the page after the one asked
    // Nothing is answered, nothing stored.
    void setSilent(bool silent);

private:
    std::mutex mutex_;
    std::array<std::uint8_t, 512> eeprom_{};
    std::vector<Configuration> configurations_;
    std::vector<int> pageRequests_;
    std::vector<int> pageWrites_;
    int badRequests_ = 0;
    int drop_ = 0;
    int corrupt_ = 0;
    int wrongPage_ = 0;
    std::string garbage_;
    bool silent_ = false;
};

// Streams measurement frames of `frame`'s content into the peer, each frame
// in one write (so that the simulator's page answers fall between frames, as
// a meter sends them), `framesPerSecond` of them (0: flat out), `count` in
// all (0: until stopped). The time stamp counts the frames from 0.
class MeasurementStream {
public:
    MeasurementStream(testsupport::PtyPeer& peer, const photometertest::MeasurementFrame& frame, double framesPerSecond,
                      std::uint64_t count = 0);
    ~MeasurementStream();
    MeasurementStream(const MeasurementStream&) = delete;
    MeasurementStream& operator=(const MeasurementStream&) = delete;

    // Stops and waits for the streaming thread.
    void stop();
    std::uint64_t sent() const { return sent_.load(); }

private:
    void run(testsupport::PtyPeer& peer, photometertest::MeasurementFrame frame, double framesPerSecond,
             std::uint64_t count);

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace sim
