#pragma once
// The Maestro's compact serial protocol: a command byte and data bytes, no
// device number. Settings are not answered; Get Position and Get Errors are
// answered with two bytes (low byte first), Get Moving State with one.
#include <cstddef>
#include <string>

namespace pololu_maestro {

// The bytes of one request.
using Frame = std::string;

inline constexpr unsigned char setTargetCommand = 0x84;
inline constexpr unsigned char setSpeedCommand = 0x87;
inline constexpr unsigned char setAccelerationCommand = 0x89;
inline constexpr unsigned char getPositionCommand = 0x90;
inline constexpr unsigned char getMovingStateCommand = 0x93;
inline constexpr unsigned char getErrorsCommand = 0xA1;

enum class Setting { target, speed, acceleration };

// The frame that sets `setting` of `channel` (its low 8 bits) to `value`
// truncated toward zero, of which the low 16 bits count: target and speed
// send bits 0-13 as two 7-bit bytes, acceleration bits 0-7 (bit 7 alone in
// the last byte). So 20000 sends 0x20 0x1C and -1 as a target 0x7F 0x7F, as
// the controller has always been sent them. False, with `frame` untouched,
// when the truncation does not fit an int (NaN, infinities, 1e10): there is
// no such number to send.
bool settingFrame(Setting setting, int channel, double value, Frame& frame);

Frame positionRequest(int channel);
Frame movingStateRequest();
Frame errorsRequest();

// How many bytes answer a request that starts with `command` (0: none).
std::size_t replyLength(unsigned char command);

// A reply as the number it carries: low byte first, unsigned.
double replyValue(const unsigned char* bytes, std::size_t count);

}  // namespace pololu_maestro
