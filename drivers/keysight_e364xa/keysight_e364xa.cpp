/*
 * Passes every point to the VISA base except those whose name contains "channel". For those it
 * translates between the host's numbers 1 and 2 and the supply's own output names.
 */
#include "drivers/keysight_e364xa/keysight_e364xa.h"

#include "drivers/keysight_e364xa/e364xa_protocol.h"
#include "drivers/keysight_e364xa/e364xa_table.h"

namespace {

bool isChannel(const Point& point) {
    // A substring match: any point with "channel" anywhere in its name takes the channel path.
    return point.name.find("channel") != std::string::npos;
}

}  // namespace

KeysightE364xA::KeysightE364xA(const std::string& caption)
    : VisaDevice(caption, keysight_e364xa::version, e364xaDialect, true) {
    registerDriver(this);
    createPoints();
    createConfigItems();
}

void KeysightE364xA::createPoints() {
    addPoints(keysight_e364xa::points);
    addStorageTriggers();
}

void KeysightE364xA::createConfigItems() {
    addConfigItems(keysight_e364xa::items);
}

int KeysightE364xA::readPoint(const Point& point, PointValue* value, char* errorText) {
    if (!isChannel(point)) return VisaDevice::readPoint(point, value, errorText);
    std::string reply;
    // The query's result is not checked. A failed or empty reply decodes as neither output, so it
    // ends in the failure below.
    scpi->query(point.getCommand, reply, errorText);  // the reply decides
    double channel = -1.0;
    const bool known = keysight_e364xa::decodeChannel(reply, channel);
    // A reply naming neither output gives the value -1 and the result -1.
    value->value = known ? channel : -1.0;
    return known ? 0 : -1;
}

int KeysightE364xA::writePoint(const Point& point, PointValue* value, char* errorText) {
    if (!isChannel(point)) return VisaDevice::writePoint(point, value, errorText);
    // A value of exactly 2 sends OUTPUT2; every other value, NaN included, sends OUTPUT1.
    return scpi->command(point.setCommand, keysight_e364xa::channelText(value->value), errorText) ? 0 : -1;
}
