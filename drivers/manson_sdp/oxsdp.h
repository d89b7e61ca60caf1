#pragma once
// The Manson SDP series DC supply on a serial port: the output switch, the
// panel lock and the constant-current indicator from one status query, and
// the programmed and measured voltage and current from two fixed-width
// queries. Requests carry the supply's device address (item `address`, read
// at every request). Nothing waits for the output to settle.
#include <string>

#include "drivers/manson/manson_supply.h"

class OXSdp : public drivers::GuardedDevice<OXSdp, Manson::Supply> {
public:
    // Tests pass a shorter time limit; the plug-in's object has the product's.
    explicit OXSdp(int timeoutMs = Manson::productTimeoutMs);

    // The transactions, on one operation's session: true when the supply
    // acknowledged within three attempts. errorText is never written.
    bool query(Manson::Session& session, const std::string& word, std::string& reply, char* errorText);
    bool command(Manson::Session& session, const std::string& word, const std::string& argument, char* errorText);
    // command with the number in general format, 6 significant digits.
    bool commandNumber(Manson::Session& session, const std::string& word, double value, char* errorText);

private:
    friend GuardedDevice;
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int address();
};
