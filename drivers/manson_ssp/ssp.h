#pragma once
// The Manson SSP series DC supply on a serial port. The supply keeps its
// settings in numbered presets; the item `presets` names the one whose
// voltage and current are read and written, and the point `presets` selects
// a preset on the supply (and makes it the item's). Every request and every
// answered query is traced on standard error. Nothing waits for the output
// to settle.
#include <string>

#include "drivers/manson/manson_supply.h"

namespace Manson {

class Ssp : public drivers::GuardedDevice<Ssp, Supply> {
public:
    // Tests pass a shorter time limit; the plug-in's object has the product's.
    explicit Ssp(int timeoutMs = productTimeoutMs);

    // The transactions, on one operation's session: true when the supply
    // acknowledged within three attempts. errorText is never written.
    bool query(Session& session, const std::string& text, std::string& reply, char* errorText);
    bool command(Session& session, const std::string& word, const std::string& argument, char* errorText);

private:
    friend GuardedDevice;
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    // One operation's session, tracing on standard error.
    Session tracedSession();
};

}  // namespace Manson
