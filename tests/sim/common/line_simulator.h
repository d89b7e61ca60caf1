#pragma once
// What every simulated instrument shares, whatever it speaks: one request at
// a time under one lock, a dead line (silence), replies sent late (delay),
// and the outputs of a supply with their measurement models. A simulator
// serves a PtyPeer (tests, benchmarks) or runs as a program (tests/sim/*/).
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/common/output_model.h"
#include "tests/support/pty_peer.h"

namespace sim {

class LineSimulator {
public:
    virtual ~LineSimulator() = default;
    LineSimulator(const LineSimulator&) = delete;
    LineSimulator& operator=(const LineSimulator&) = delete;

    // Serves `peer` from now on (replaces whatever it served).
    void attach(testsupport::PtyPeer& peer);

    // One request without its terminator; the reply (empty: no reply).
    testsupport::Reply handle(const std::string& request);

    // Nothing is answered and nothing is done, as on a dead line.
    void setSilent(bool silent);
    // Every reply is sent this long after its request.
    void setReplyDelay(std::chrono::milliseconds delay);

    // How every output's measurement follows its programme (OutputModel).
    void trackInstantly();
    void ramp(double perSecond);
    void stickAt(double value);
    void oscillate(double amplitude);
    void setLoad(double ohms, double powerFactor = 1.0);

protected:
    // `terminator` ends each request; `outputs` regulated outputs.
    explicit LineSimulator(char terminator, std::size_t outputs = 0);

    // The whole reply to one request, terminator included ("" for none).
    // Called with mutex_ held.
    virtual std::string respond(const std::string& request) = 0;

    // "%.3f", as the instruments print their readings.
    static std::string number(double value);
    // A whole finite number and nothing else.
    static bool parseNumber(const std::string& text, double& value);
    static std::string trim(const std::string& text);
    static std::string upper(std::string text);

    // Held while a request is handled; derived setters take it too.
    std::mutex mutex_;
    std::vector<OutputModel> outputs_;

private:
    char terminator_;
    bool silent_ = false;
    std::chrono::milliseconds delay_{0};
};

}  // namespace sim
