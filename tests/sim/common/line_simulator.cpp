/*
 * Implements the shared base of the simulated instruments: a PtyPeer responder hands each
 * terminated request to the subclass's respond() under one mutex, turning silence or an empty
 * reply into no reply and delaying the rest. The setters share the same lock, and the output
 * setters pass each setting on to every OutputModel. Small static helpers format and parse numbers
 * and normalise request text.
 */
#include "tests/sim/common/line_simulator.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

// The vector is built with `outputs` default-constructed OutputModel entries.
LineSimulator::LineSimulator(char terminator, std::size_t outputs) : outputs_(outputs), terminator_(terminator) {}

void LineSimulator::attach(testsupport::PtyPeer& peer) {
    // The responder captures this, so the simulator must stay alive for as long as the peer can
    // still call it.
    peer.serve([this](const std::string& request) { return handle(request); }, terminator_);
}

testsupport::Reply LineSimulator::handle(const std::string& request) {
    // The lock is held through respond(), so a setter called meanwhile waits for the request in
    // progress to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_) return testsupport::silence();  // a dead line takes nothing in either
    const std::string reply = respond(request);
    if (reply.empty()) return testsupport::silence();
    return testsupport::after(delay_, reply);
}

void LineSimulator::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void LineSimulator::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

void LineSimulator::trackInstantly() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& output : outputs_) output.trackInstantly();
}

void LineSimulator::ramp(double perSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& output : outputs_) output.ramp(perSecond);
}

void LineSimulator::stickAt(double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& output : outputs_) output.stickAt(value);
}

void LineSimulator::oscillate(double amplitude) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& output : outputs_) output.oscillate(amplitude);
}

void LineSimulator::setLoad(double ohms, double powerFactor) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& output : outputs_) output.setLoad(ohms, powerFactor);
}

// Three decimals: 12.5 becomes "12.500".
std::string LineSimulator::number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

bool LineSimulator::parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod skips leading whitespace but stops at trailing text: "12" and " 12" pass, "12 V"
    // fails because end is left at the space.
    value = std::strtod(text.c_str(), &end);
    // isfinite rejects "inf" and "nan", which strtod accepts.
    return end && *end == '\0' && std::isfinite(value);
}

std::string LineSimulator::trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    // Text made only of spaces, tabs and carriage returns becomes empty; " V? \r" becomes "V?".
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string LineSimulator::upper(std::string text) {
    // Casting to unsigned char first keeps negative char values out of toupper.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace sim
