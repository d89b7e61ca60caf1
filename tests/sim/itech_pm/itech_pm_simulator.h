#pragma once
// A simulated ITECH IT9120 series power meter: its measurement headers as a
// table on the shared SCPI core (tests/sim/common/scpi_core.h). Every
// measurement has a reading, answered to its "MEASURE:SCALAR:" and
// "FETCH:SCALAR:" forms alike, in long or short keywords; the twelve harmonic
// arrays answer whatever text they were given. On top of the core's error
// queue, silence and delay, it can refuse "SYSTEM:CLEAR", overflow a reply
// past the driver's 2048-byte limit and send a stray line after a reply. It
// serves a PtyPeer (tests, the benchmark) or runs as the program
// oxa_sim_itech_pm.
#include <chrono>
#include <string>
#include <vector>

#include "tests/sim/common/scpi_core.h"

namespace sim {

class ItechPmSimulator : public ScpiCore {
public:
    struct State {
        int measures = 0;  // measurement queries in the MEASURE form
        int fetches = 0;   // and in the FETCH form
        size_t queuedErrors = 0;
    };

    ItechPmSimulator();

    // Serves `peer` from now on through this class's handle (replaces what
    // the peer served).
    void attach(testsupport::PtyPeer& peer);
    // One request line without its line feed; the reply, with the overlong
    // line and the stray line when they are due.
    testsupport::Reply handle(const std::string& request);

    // A measurement's reading, named by its header after "SCALAR:" in short
    // or long keywords ("VOLT:RMS", "VOLTAGE:RMS", "HARM:CURR:THAR").
    void setReading(const std::string& measurement, double value);
    // A harmonic array's reply as sent, without its line feed: any length,
    // any separators, pieces that are no number ("HARM:CURR:AMPL" ...).
    void setArrayText(const std::string& array, const std::string& text);
    // The numbers, comma-separated.
    void setArray(const std::string& array, const std::vector<double>& values);

    // The next `count` query replies are `bytes` digits without a line feed.
    void overflowReplies(int count, size_t bytes = 2100);
    // After the next query reply, `line` (with its line feed) follows `delay`
    // later, unasked; once.
    void strayLineAfterNextReply(const std::string& line, std::chrono::milliseconds delay);

    State state();

    // The measurement headers the meter knows, in short keywords.
    static const std::vector<std::string>& scalarMeasurements();
    static const std::vector<std::string>& harmonicArrays();

private:
    std::string queryReply(int key, const std::string& argument) override;
    bool applyCommand(int key, const std::string& argument) override;
    // The reply text of a measurement named in short or long keywords;
    // std::invalid_argument for a name the meter does not know.
    std::string& reply(const std::string& name);

    // Reply texts: the scalar measurements, then the arrays, in the order of
    // scalarMeasurements() and harmonicArrays().
    std::vector<std::string> replies_;
    State state_;
    int overflow_ = 0;
    size_t overflowBytes_ = 0;
    std::string stray_;
    std::chrono::milliseconds strayDelay_{0};
};

}  // namespace sim
