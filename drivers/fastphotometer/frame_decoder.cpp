/*
 * A state machine that reads bytes one at a time. It looks for the first start mark, then the
 * second, then a type byte whose high nibble fixes the frame's type and full length. It then
 * collects bytes until that length is reached, header included. Finished frames are decoded and
 * queued until takeCommands; a feed's errors stay until takeErrors or the next feed clears them.
 * State and partial bytes survive between calls, so a frame split over several reads is joined.
 */
#include "frame_decoder.h"

#include <algorithm>
#include <exception>

namespace {

enum DecoderState : int {
    Hunting = 0,
    StartSeen = 1,
    TypeByte = 2,
    Collecting = 3,
};

}  // namespace

FrameDecoder::FrameDecoder() {
    // The largest frame, so collecting never reallocates.
    bytes_.reserve(kResponse3Size);
}

// Only the partial frame is dropped; decoded commands and recorded errors stay.
void FrameDecoder::reset() {
    state_ = Hunting;
    bytes_.clear();
    expectedLength_ = 0;
    expectedType_ = FrameResponse1;
}

bool FrameDecoder::feed(const ByteList& bytes) {
    return feed(bytes.data(), bytes.size());
}

bool FrameDecoder::feed(const std::uint8_t* data, std::size_t size) {
    errors_.clear();
    try {
        std::size_t i = 0;
        while (i < size) {
            const std::uint8_t byte = data[i];
            switch (state_) {
                case Hunting:
                    ++i;
                    if (byte == kFrameStart0) {
                        bytes_.push_back(byte);
                        state_ = StartSeen;
                    }
                    break;
                case StartSeen:
                    ++i;
                    if (byte == kFrameStart1) {
                        bytes_.push_back(byte);
                        state_ = TypeByte;
                    } else {
                        // This byte is not looked at again as a possible start.
                        reset();
                    }
                    break;
                case TypeByte:
                    ++i;
                    bytes_.push_back(byte);
                    // Only the high nibble matters: 0x2F gives response 1, 0x35 response 2 and
                    // 0xA0 response 3.
                    switch (byte >> 4) {
                        case 0x1:
                        case 0x2:
                            expectedType_ = FrameResponse1;
                            expectedLength_ = kResponse1Size;
                            break;
                        case 0x3:
                        case 0x4:
                            expectedType_ = FrameResponse2;
                            expectedLength_ = kResponse2Size;
                            break;
                        case 0xA:
                            expectedType_ = FrameResponse3;
                            expectedLength_ = kResponse3Size;
                            break;
                        default:
                            errors_.push_back(FrameUnknownType);
                            reset();
                            // Continues the outer loop with i already past the type byte, so that
                            // byte is not tried as a start mark.
                            continue;
                    }
                    state_ = Collecting;
                    break;
                case Collecting: {
                    // Every byte belongs to the frame now, start marks included;
                    // take as many as it still needs in one go.
                    const std::size_t take = std::min(expectedLength_ - bytes_.size(), size - i);
                    bytes_.insert(bytes_.end(), data + i, data + i + take);
                    i += take;
                    if (bytes_.size() == expectedLength_) finishFrame();
                    break;
                }
                // Does not advance i, so the same byte is read again while hunting.
                default:
                    reset();
                    break;
            }
        }
    } catch (const std::exception&) {
        // Only allocation can fail here; drop the partial frame and report
        // the call as failed rather than let the exception reach the reader.
        reset();
        return false;
    }
    return errors_.empty();
}

void FrameDecoder::finishFrame() {
    PhotometerCommand command(expectedType_);
    // A frame that fails to decode leaves its error code rather than a command; either way the
    // decoder goes back to hunting.
    if (command.decode(bytes_))
        commands_.push_back(std::move(command));
    else
        errors_.push_back(command.errorCode());
    reset();
}

std::vector<PhotometerCommand> FrameDecoder::takeCommands() {
    std::vector<PhotometerCommand> taken;
    // Swapping hands over everything queued since the last take and leaves the queue empty.
    taken.swap(commands_);
    return taken;
}

std::vector<int> FrameDecoder::takeErrors() {
    std::vector<int> taken;
    taken.swap(errors_);
    return taken;
}
