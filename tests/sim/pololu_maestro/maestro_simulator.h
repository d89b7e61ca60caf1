#pragma once
// A simulated Pololu Maestro servo controller speaking the compact protocol:
// per channel a target, a speed and an acceleration; a position that reaches
// the target at once (speed 0) or moves towards it at the set speed; a
// moving state while any channel moves; error flags. It serves a PtyPeer
// (tests) or runs as the program oxa_sim_pololu_maestro.
//
// Frames: 0x84 (target), 0x87 (speed), 0x89 (acceleration): command,
// channel, low 7 bits, high 7 bits, no reply. 0x90 channel: the position,
// two bytes, low first. 0x93: 1 while any channel moves, else 0. 0xA1: the
// error flags, two bytes, low first; reading them clears them. Any other
// byte is one frame of its own and sets the serial protocol error flag, as
// does a channel the controller lacks.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/pty_peer.h"

namespace sim {

class MaestroSimulator {
public:
    using Clock = std::chrono::steady_clock;

    // Error flag for a frame it cannot take (an unknown command, a channel
    // it lacks).
    static constexpr uint16_t serialProtocolError = 0x0010;

    struct Channel {
        int target = 0;        // quarter-microseconds
        int speed = 0;         // quarter-microseconds per 10 ms; 0: at once
        int acceleration = 0;  // kept, not simulated
        int position = 0;      // at the moment of the snapshot
    };

    explicit MaestroSimulator(int channels = 24);

    // How many of the pending bytes make the next frame (0: not complete).
    static size_t frameLength(const std::string& pending);

    // Serves `peer` from now on (replaces whatever it served).
    void attach(testsupport::PtyPeer& peer);

    // One whole frame; the reply (empty: no reply).
    testsupport::Reply handle(const std::string& frame);

    // Error flags as the next 0xA1 reports them (ORed with the flags set).
    void setErrors(uint16_t flags);
    // Nothing is answered and nothing is done, as on a dead line.
    void setSilent(bool silent);
    // Every reply stops after its first byte.
    void cutReplies(bool cut);
    // Every reply is followed by this byte, unasked (-1: none).
    void setStrayByte(int byte);
    // A channel's position, as if it had been there from the start.
    void placeAt(int channel, int position);

    Channel channel(int index);
    int channelCount() const { return static_cast<int>(channels_.size()); }

private:
    struct Motion {
        Channel settings;
        int from = 0;
        Clock::time_point start = Clock::now();
    };
    int positionOf(const Motion& motion, Clock::time_point now) const;
    void restartFrom(Motion& motion, Clock::time_point now);
    testsupport::Reply reply(std::string bytes) const;

    std::mutex mutex_;
    std::vector<Motion> channels_;
    uint16_t errors_ = 0;
    bool silent_ = false;
    bool cut_ = false;
    int stray_ = -1;
};

}  // namespace sim
