#include "tests/sim/keysight/keysight_simulator.h"

#include <cstdio>

namespace sim {

KeysightSimulator::KeysightSimulator(std::string identification, std::size_t outputs)
    : ScpiCore(std::move(identification), outputs) {}

void KeysightSimulator::serve(testsupport::InstrumentPeer& peer) {
    peer.serve([this](const std::string& request) { return answer(request); });
}

testsupport::Reply KeysightSimulator::answer(const std::string& request) {
    testsupport::Reply reply = handle(request);
    const std::string header = upper(trim(request));
    const bool query = !header.empty() && header.back() == '?' && header != "SYSTEM:ERROR?";
    if (!query || reply.empty()) return reply;
    if (endless_) {
        // In pieces, so that the far side sees it arrive as a stream.
        testsupport::Reply endless;
        const std::string piece(64 * 1024, '1');
        for (std::size_t sent = 0; sent < endlessBytes; sent += piece.size()) endless.push_back({{}, piece});
        endless.front().delay = reply.front().delay;
        return endless;
    }
    const std::size_t length = replyLength_;
    std::string& bytes = reply.back().bytes;
    if (length > bytes.size()) bytes.insert(0, length - bytes.size(), ' ');
    return reply;
}

void KeysightSimulator::setReplyLength(std::size_t bytes) {
    replyLength_ = bytes;
}

void KeysightSimulator::setEndlessReply(bool endless) {
    endless_ = endless;
}

std::string KeysightSimulator::reading(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.8E", value);
    return text;
}

bool KeysightSimulator::applyStorage(const std::string& header, const std::string& argument) {
    const bool save = header == "*SAV";
    if (!save && header != "*RCL") return false;
    double number = 0.0;
    if (!takeNumber(argument, 1, storages, number)) return true;
    if (number != static_cast<int>(number)) {
        queueError(-224, "Illegal parameter value");
        return true;
    }
    if (save)
        saveSetup(static_cast<int>(number));
    else
        recallSetup(static_cast<int>(number));
    return true;
}

}  // namespace sim
