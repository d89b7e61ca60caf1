/*
 * Adds the storage headers and the reply faults on top of the SCPI core. answer() runs the core's
 * handle() first. For a query reply other than the error query, it then either replaces the reply
 * with the endless stream or pads it on the left to the set length. The fault settings are
 * atomics, so they can be changed without taking mutex_.
 */
#include "tests/sim/keysight/keysight_simulator.h"

#include <cstdio>

namespace sim {

namespace {

// The storage headers' keys, below those of the instruments.
enum StorageKey { save = -1, recall = -2 };

std::vector<ScpiCore::Header> withStorage(std::vector<ScpiCore::Header> tree) {
    tree.push_back({"*SAV", save});
    tree.push_back({"*RCL", recall});
    return tree;
}

}  // namespace

KeysightSimulator::KeysightSimulator(std::string identification, std::size_t outputs, std::vector<Header> tree)
    : ScpiCore(std::move(identification), outputs, withStorage(std::move(tree))) {}

void KeysightSimulator::serve(testsupport::InstrumentPeer& peer) {
    peer.serve([this](const std::string& request) { return answer(request); });
}

testsupport::Reply KeysightSimulator::answer(const std::string& request) {
    testsupport::Reply reply = handle(request);
    // Only queries are answered; the error query keeps its reply as it is.
    if (reply.empty() || upper(trim(request)) == "SYSTEM:ERROR?") return reply;
    if (endless_) {
        // In pieces, so that the far side sees it arrive as a stream.
        testsupport::Reply endless;
        // 2 << 20 is 2,097,152 bytes, which is exactly 32 pieces of 64 KiB; the first piece keeps
        // the core's reply delay.
        const std::string piece(64 * 1024, '1');
        for (std::size_t sent = 0; sent < endlessBytes; sent += piece.size()) endless.push_back({{}, piece});
        endless.front().delay = reply.front().delay;
        return endless;
    }
    const std::size_t length = replyLength_;
    std::string& bytes = reply.back().bytes;
    // For example, a length of 1024 and the reply "OUTP2\n" put 1018 blanks in front of it; a
    // length shorter than the reply changes nothing.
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

bool KeysightSimulator::applyStorage(int key, const std::string& argument) {
    if (key != save && key != recall) return false;
    double number = 0.0;
    if (!takeNumber(argument, 1, storages, number)) return true;
    // takeNumber has already queued -222 for a value outside 1..5; a fraction such as 2.5 gets
    // through it and is refused here with -224.
    if (number != static_cast<int>(number)) {
        queueError(-224, "Illegal parameter value");
        return true;
    }
    if (key == save)
        saveSetup(static_cast<int>(number));
    else
        recallSetup(static_cast<int>(number));
    return true;
}

}  // namespace sim
