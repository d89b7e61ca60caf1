#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "photometer_frames.h"

// Cuts response frames out of the received byte stream. Keeps its state
// between calls, so a frame may arrive in any number of pieces.
class FrameDecoder {
public:
    FrameDecoder();

    // True when no error was recorded during this call. Decoded frames pile
    // up until takeCommands(); the error list holds this call's errors only.
    bool feed(const ByteList& bytes);
    bool feed(const std::uint8_t* data, std::size_t size);

    std::vector<PhotometerCommand> takeCommands();
    std::vector<int> takeErrors();

    // Back to hunting for a start mark; what was collected is dropped.
    void reset();

    int state() const { return state_; }
    int expectedType() const { return expectedType_; }
    std::size_t expectedLength() const { return expectedLength_; }

private:
    void finishFrame();

    ByteList bytes_;
    int state_ = 0;
    int expectedType_ = FrameResponse1;
    std::size_t expectedLength_ = 0;
    std::vector<PhotometerCommand> commands_;
    std::vector<int> errors_;
};
