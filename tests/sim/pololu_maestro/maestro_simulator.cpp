/*
 * Simulates a servo controller that speaks a compact byte protocol. frameLength() tells the peer
 * how many bytes make up each frame, and handle() applies that frame to per-channel Motion records
 * under mutex_. A channel's position is never stored while it moves: positionOf() derives it from
 * the start point, the start time, the speed and the clock. Any settings change therefore first
 * rebases the motion at the current position through restartFrom(). Replies pass through reply(),
 * which applies the cut and stray-byte faults, and error flags build up until a get-errors frame
 * reads and clears them.
 */
#include "tests/sim/pololu_maestro/maestro_simulator.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

namespace {

constexpr unsigned char setTarget = 0x84;
constexpr unsigned char setSpeed = 0x87;
constexpr unsigned char setAcceleration = 0x89;
constexpr unsigned char getPosition = 0x90;
constexpr unsigned char getMovingState = 0x93;
constexpr unsigned char getErrors = 0xA1;

// Splits the value low byte first; for example, 6000 (0x1770) becomes 0x70 then 0x17.
std::string twoBytes(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

}  // namespace

// Fewer than one channel is raised to one, so channels_ is never empty.
MaestroSimulator::MaestroSimulator(int channels) : channels_(static_cast<size_t>(std::max(channels, 1))) {}

// The length comes from the first byte alone; any unlisted byte is a one-byte frame that handle()
// then flags as an error.
size_t MaestroSimulator::frameLength(const std::string& pending) {
    if (pending.empty()) return 0;
    switch (static_cast<unsigned char>(pending[0])) {
        case setTarget:
        case setSpeed:
        case setAcceleration:
            return 4;
        case getPosition:
            return 2;
        default:
            return 1;
    }
}

void MaestroSimulator::attach(testsupport::PtyPeer& peer) {
    peer.serve([this](const std::string& frame) { return handle(frame); }, &MaestroSimulator::frameLength);
}

int MaestroSimulator::positionOf(const Motion& motion, Clock::time_point now) const {
    const int target = motion.settings.target;
    // A speed of 0 means the channel is at its target at once.
    if (motion.settings.speed <= 0) return target;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - motion.start).count();
    // Speed is in units per 10 ms: speed 20 over 250 ms travels 500, so a move from 4000 towards
    // 6000 stands at 4500.
    const long long travelled = static_cast<long long>(motion.settings.speed) * elapsed / 10;
    const long long distance = std::llabs(static_cast<long long>(target) - motion.from);
    if (travelled >= distance) return target;
    return target > motion.from ? motion.from + static_cast<int>(travelled) : motion.from - static_cast<int>(travelled);
}

// Rebasing at the current position keeps the position continuous when the target or speed changes
// partway through a move.
void MaestroSimulator::restartFrom(Motion& motion, Clock::time_point now) {
    motion.from = positionOf(motion, now);
    motion.start = now;
}

testsupport::Reply MaestroSimulator::reply(std::string bytes) const {
    // Every reply built by handle() has at least one byte, so cutting always leaves the first
    // byte.
    if (cut_) bytes.resize(1);
    // The stray byte is appended after the cut, so a cut reply still carries it.
    if (stray_ >= 0) bytes += static_cast<char>(stray_);
    return testsupport::answer(std::move(bytes));
}

testsupport::Reply MaestroSimulator::handle(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_ || frame.empty()) return testsupport::silence();
    const auto now = Clock::now();
    const auto command = static_cast<unsigned char>(frame[0]);
    // One-byte frames use channel 0, which only matters for the commands that take a channel.
    const size_t channel = frame.size() > 1 ? static_cast<unsigned char>(frame[1]) : 0;
    const bool known = channel < channels_.size();

    switch (command) {
        case setTarget:
        case setSpeed:
        case setAcceleration: {
            if (!known) break;
            // Each data byte gives 7 bits; for example, 0x70 and 0x2E give 112 + 46 × 128 = 6000.
            const int value = (frame[2] & 0x7F) | ((frame[3] & 0x7F) << 7);
            Motion& motion = channels_[channel];
            // This runs before the new value is applied, so the old speed and target decide where
            // the new move starts.
            restartFrom(motion, now);
            if (command == setTarget) motion.settings.target = value;
            if (command == setSpeed) motion.settings.speed = value;
            if (command == setAcceleration) motion.settings.acceleration = value;
            return testsupport::silence();
        }
        case getPosition:
            if (!known) break;
            return reply(twoBytes(static_cast<unsigned>(positionOf(channels_[channel], now))));
        case getMovingState: {
            bool moving = false;
            // The controller counts as moving while any channel's derived position differs from
            // its target.
            for (const Motion& motion : channels_) moving = moving || positionOf(motion, now) != motion.settings.target;
            return reply(std::string(1, moving ? '\x01' : '\x00'));
        }
        case getErrors: {
            // Reading the flags clears them, so a second read reports only errors raised since the
            // first.
            const uint16_t flags = errors_;
            errors_ = 0;
            return reply(twoBytes(flags));
        }
        default:
            break;
    }
    // Unknown commands and out-of-range channels fall through to here; they set the flag and get
    // no reply.
    errors_ |= serialProtocolError;
    return testsupport::silence();
}

void MaestroSimulator::setErrors(uint16_t flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_ |= flags;
}

void MaestroSimulator::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void MaestroSimulator::cutReplies(bool cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = cut;
}

void MaestroSimulator::setStrayByte(int byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any negative value disables the stray byte, and other values are masked to one byte, so
    // 0x1FF becomes 0xFF.
    stray_ = byte < 0 ? -1 : (byte & 0xFF);
}

void MaestroSimulator::placeAt(int channel, int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel < 0 || static_cast<size_t>(channel) >= channels_.size()) return;
    Motion& motion = channels_[static_cast<size_t>(channel)];
    // Setting the start point and the target to the same value makes positionOf() return it at
    // once, whatever the speed.
    motion.settings.target = motion.from = position;
    motion.start = Clock::now();
}

MaestroSimulator::Channel MaestroSimulator::channel(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    Channel out;
    // An out-of-range index returns an all-zero Channel.
    if (index < 0 || static_cast<size_t>(index) >= channels_.size()) return out;
    const Motion& motion = channels_[static_cast<size_t>(index)];
    out = motion.settings;
    out.position = positionOf(motion, Clock::now());
    return out;
}

}  // namespace sim
