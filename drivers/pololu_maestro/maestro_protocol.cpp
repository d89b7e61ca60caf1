/*
 * Builds the Maestro's compact-protocol request frames and reads its replies. Settings become
 * four-byte frames and queries one or two bytes; replyLength tells the caller how many bytes to
 * wait for, and replyValue assembles them low byte first.
 */
#include "drivers/pololu_maestro/maestro_protocol.h"

namespace pololu_maestro {

namespace {

char byte(unsigned value) {
    return static_cast<char>(static_cast<unsigned char>(value));
}

unsigned char commandOf(Setting setting) {
    switch (setting) {
        case Setting::target:
            return setTargetCommand;
        case Setting::speed:
            return setSpeedCommand;
        case Setting::acceleration:
            // Acceleration leaves the switch for the final return, which also answers any value
            // outside the three enumerators.
            break;
    }
    return setAccelerationCommand;
}

}  // namespace

bool settingFrame(Setting setting, int channel, double value, Frame& frame) {
    // Whatever truncates into an int; the comparisons are false for NaN.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    const unsigned bits = static_cast<unsigned>(static_cast<int>(value)) & 0xFFFFu;
    // For acceleration 300 (0x12C), the low byte is 0x2C and the last byte keeps bit 7 only, here
    // 0, so bit 8 of the value is never sent.
    const unsigned high = setting == Setting::acceleration ? (bits >> 7) & 0x01u : (bits >> 7) & 0x7Fu;
    frame.clear();
    frame += byte(commandOf(setting));
    frame += byte(static_cast<unsigned>(channel) & 0xFFu);
    frame += byte(bits & 0x7Fu);
    frame += byte(high);
    return true;
}

Frame positionRequest(int channel) {
    Frame frame;
    frame += byte(getPositionCommand);
    frame += byte(static_cast<unsigned>(channel) & 0xFFu);
    return frame;
}

Frame movingStateRequest() {
    return Frame(1, byte(getMovingStateCommand));
}

Frame errorsRequest() {
    return Frame(1, byte(getErrorsCommand));
}

std::size_t replyLength(unsigned char command) {
    switch (command) {
        case getPositionCommand:
        case getErrorsCommand:
            return 2;
        case getMovingStateCommand:
            return 1;
        default:
            return 0;
    }
}

double replyValue(const unsigned char* bytes, std::size_t count) {
    double value = 0.0;
    double weight = 1.0;
    // Each byte weighs 256 times the one before it: bytes 0xE8 0x03 give 232 + 3 × 256 = 1000.
    for (std::size_t i = 0; i < count; ++i, weight *= 256.0) value += bytes[i] * weight;
    return value;
}

}  // namespace pololu_maestro
