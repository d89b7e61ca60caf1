#pragma once
// A simulated two-relay sphere controller: one byte per request. "0"/"1"
// switch relay 1 off/on, "3"/"4" relay 2; "2" and "5" ask for relay 1's and
// relay 2's state, answered "1" (on) or "0" (off). Other bytes are ignored.
// It serves a PtyPeer (tests) or runs as the program oxa_sim_spherecontroller.
#include <functional>
#include <mutex>
#include <string>

#include "tests/support/pty_peer.h"

namespace sim {

class SphereSimulator {
public:
    // Told of every switch (relay 1 or 2, on) and state answer, on the
    // peer's thread.
    using Observer = std::function<void(const std::string& event)>;

    // Every request is one byte.
    static size_t frameLength(const std::string& pending);

    // Serves `peer` from now on (replaces whatever it served).
    void attach(testsupport::PtyPeer& peer);

    // One request byte; the reply (empty: none).
    testsupport::Reply handle(const std::string& request);

    void setRelay(int relay, bool on);  // relay 1 or 2
    bool relay(int relay);
    // State requests are answered with this byte whatever the relay is
    // (-1: the relay's state).
    void setAnswer(int byte);
    // Nothing is answered and nothing is switched, as on a dead line.
    void setSilent(bool silent);
    // Every answer is followed by this byte, unasked (-1: none).
    void setStrayByte(int byte);
    void observe(Observer observer);

private:
    std::mutex mutex_;
    bool relays_[2] = {false, false};
    int answer_ = -1;
    bool silent_ = false;
    int stray_ = -1;
    Observer observer_;
};

}  // namespace sim
