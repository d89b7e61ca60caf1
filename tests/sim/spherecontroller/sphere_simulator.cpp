/*
 * Plays the two-relay controller one byte at a time. attach hands handle to a PtyPeer together
 * with frameLength, so the peer cuts its pending input into single-byte requests and sends back
 * whatever Reply handle returns. handle, relay() and every setter take mutex_, because handle runs
 * on the peer's thread while a test calls the rest from its own; the observer is called while that
 * lock is held. Switch bytes change relays_ and get no answer, and query bytes are answered from
 * relays_ unless setAnswer or setStrayByte change the reply.
 */
#include "tests/sim/spherecontroller/sphere_simulator.h"

namespace sim {

size_t SphereSimulator::frameLength(const std::string& pending) {
    // Any pending input makes a one-byte frame, and with nothing pending there is no frame yet:
    // "25" gives 1, so '2' and '5' are handled as two requests.
    return pending.empty() ? 0 : 1;
}

void SphereSimulator::attach(testsupport::PtyPeer& peer) {
    peer.serve([this](const std::string& request) { return handle(request); }, &SphereSimulator::frameLength);
}

testsupport::Reply SphereSimulator::handle(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Silence is checked before the switch, so a silent controller neither answers nor changes a
    // relay; a request that is not exactly one byte is dropped the same way.
    if (silent_ || request.size() != 1) return testsupport::silence();
    const char byte = request[0];
    auto tell = [&](const std::string& event) {
        if (observer_) observer_(event);
    };
    switch (byte) {
        case '0':
        case '1':
        case '3':
        case '4': {
            // '0' and '1' sort below '3', so they select relay 1, and '3' and '4' select relay 2;
            // the higher byte of each pair ('1', '4') means on.
            const int relay = byte < '3' ? 1 : 2;
            const bool on = byte == '1' || byte == '4';
            relays_[relay - 1] = on;
            tell("relay " + std::to_string(relay) + (on ? " on" : " off"));
            return testsupport::silence();
        }
        case '2':
        case '5': {
            const int relay = byte == '2' ? 1 : 2;
            // A forced answer_ (0 to 255) wins over the relay; otherwise the answer is '1' for on
            // and '0' for off. The observer is told only this byte, before any stray byte is
            // appended.
            std::string answer(1, answer_ >= 0 ? static_cast<char>(answer_) : relays_[relay - 1] ? '1' : '0');
            tell("relay " + std::to_string(relay) + " state " + testsupport::printable(answer));
            if (stray_ >= 0) answer += static_cast<char>(stray_);
            return testsupport::answer(answer);
        }
        default:
            return testsupport::silence();
    }
}

void SphereSimulator::setRelay(int relay, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (relay == 1 || relay == 2) relays_[relay - 1] = on;
}

bool SphereSimulator::relay(int relay) {
    std::lock_guard<std::mutex> lock(mutex_);
    return (relay == 1 || relay == 2) && relays_[relay - 1];
}

void SphereSimulator::setAnswer(int byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Masking keeps the byte in 0 to 255, so 0x131 becomes 0x31; any negative value goes back to
    // answering with the relay's state.
    answer_ = byte < 0 ? -1 : (byte & 0xFF);
}

void SphereSimulator::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void SphereSimulator::setStrayByte(int byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    stray_ = byte < 0 ? -1 : (byte & 0xFF);
}

void SphereSimulator::observe(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace sim
