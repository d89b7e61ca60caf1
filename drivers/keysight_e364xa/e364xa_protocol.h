#pragma once
// The E364xA's channel selection on the wire: the supply names its outputs
// "OUTP1"/"OUTP2" in the selection reply and takes "OUTPUT1"/"OUTPUT2".
#include <string>

namespace keysight_e364xa {

// The output a host value selects: 2 exactly is the second, anything else
// (a value that is no number too) the first.
inline const char* channelText(double value) {
    return value == 2.0 ? "OUTPUT2" : "OUTPUT1";
}

// 1 or 2 from a selection reply; false when it names neither.
inline bool decodeChannel(const std::string& reply, double& channel) {
    if (reply.find("OUTP1") != std::string::npos) {
        channel = 1.0;
        return true;
    }
    if (reply.find("OUTP2") != std::string::npos) {
        channel = 2.0;
        return true;
    }
    return false;
}

}  // namespace keysight_e364xa
