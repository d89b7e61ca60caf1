#pragma once
// The SCPI side every simulated ITECH-style instrument shares: a request line
// split into its header (upper-cased) and argument; the error queue
// ("SYSTEM:ERROR?" answers its oldest entry or 0,"No error"; "SYSTEM:CLEAR"
// empties it); "SYSTEM:REMOTE"/"SYSTEM:LOCAL"; "*IDN?"; and the faults a
// test asks for (an error flood, refused remote mode, rejected commands).
// An instrument adds its own headers as a table on top (queryReply,
// applyCommand); replies end in a line feed.
#include <deque>
#include <string>

#include "tests/sim/common/line_simulator.h"

namespace sim {

class ScpiCore : public LineSimulator {
public:
    // Error queue.
    void pushError(int code, const std::string& message);
    // The next `count` error queries answer a non-zero code whatever the queue
    // holds; -1: every one of them, for ever.
    void floodErrors(int count);
    // "SYSTEM:REMOTE" is refused (an error is queued) the next `count` times.
    void refuseRemote(int count);
    // Every command (not query) is rejected with an error the next `count` times.
    void rejectCommands(int count);
    // "SYSTEM:CLEAR" is refused (an error is queued, the queue kept) the next
    // `count` times; -1: every time.
    void refuseClear(int count);
    // What "*IDN?" answers; empty: it is an unknown query.
    void setIdentification(const std::string& identification);

protected:
    ScpiCore(std::string identification, std::size_t outputs);

    // The reply to an instrument query ("" when the header is unknown: an
    // error is queued and nothing is sent). Called with mutex_ held.
    virtual std::string queryReply(const std::string& header, const std::string& argument) = 0;
    // Carries out an instrument command; false when the header is unknown.
    // Called with mutex_ held.
    virtual bool applyCommand(const std::string& header, const std::string& argument) = 0;

    void queueError(int code, const std::string& message);
    // A numeric setting's argument: true with `value` when it is a number
    // within [low, high]; otherwise the instrument's error is queued.
    bool takeNumber(const std::string& argument, double low, double high, double& value);
    // A switch's argument ("1"/"ON", "0"/"OFF"); otherwise an error is queued.
    bool takeSwitch(const std::string& argument, bool& on);

    bool remote_ = false;
    std::size_t queuedErrors() const { return errors_.size(); }

private:
    std::string respond(const std::string& request) override;
    std::string query(const std::string& header, const std::string& argument);
    void command(const std::string& header, const std::string& argument);

    std::string identification_;
    std::deque<std::string> errors_;
    int flood_ = 0;
    int refuseRemote_ = 0;
    int rejectCommands_ = 0;
    int refuseClear_ = 0;
};

}  // namespace sim
