#pragma once
// The SCPI side every simulated SCPI instrument shares: the header rules of
// a real instrument's parser, the error queue ("SYSTEM:ERROR?" answers its
// oldest entry or 0,"No error"; "SYSTEM:CLEAR" and "*CLS" empty it);
// "SYSTEM:REMOTE"/"SYSTEM:LOCAL"; "*IDN?", "*RST", "*OPC?"; and the faults a
// test asks for (an error flood, refused remote mode, rejected commands).
//
// Header rules, as IEEE 488.2 and SCPI give them: a mnemonic in its short or
// long form in any case, optional nodes left out, a leading colon, several
// commands joined by ';' in one line (one without a leading colon continues
// from the path of the header before it; common "*" commands leave that path
// as it was; the replies are joined by ';' and end in one line feed), and
// numbers with unit suffixes ("5 V", "100mA"). An instrument declares its
// command tree as a table of headers in its manual's form and serves them
// (queryReply, applyCommand); anything else is -113,"Undefined header".
#include <deque>
#include <string>
#include <vector>

#include "tests/sim/common/line_simulator.h"

namespace sim {

class ScpiCore : public LineSimulator {
public:
    // One header of an instrument's command tree as the manual writes it:
    // "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]" or "*SAV". The
    // upper-case part of a mnemonic is its short form, the whole of it its
    // long form; a node in brackets may be left out. A query and a command
    // share their header; `key` names the header to the instrument.
    struct Header {
        std::string pattern;
        int key;
    };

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

    // Whether `header` (mnemonics joined by ':', without '?', any case) is
    // one that `pattern` (as in Header) allows.
    static bool matches(const std::string& pattern, const std::string& header);
    // The header with every mnemonic in its short form and every optional
    // node left in: "VOLTage:RMS" -> "VOLT:RMS".
    static std::string shortForm(const std::string& pattern);

protected:
    ScpiCore(std::string identification, std::size_t outputs, const std::vector<Header>& tree);

    // The reply to a query of the header `key` ("" when the instrument has
    // none: an error is queued and nothing is sent). Called with mutex_ held.
    virtual std::string queryReply(int key, const std::string& argument) = 0;
    // Carries out a command of the header `key`; false when the instrument
    // has none. Called with mutex_ held.
    virtual bool applyCommand(int key, const std::string& argument) = 0;
    // "*RST": back to the settings of power-on; the error queue, the remote
    // state and stored setups stay. Called with mutex_ held.
    virtual void reset() {}

    void queueError(int code, const std::string& message);
    // A numeric setting's argument: true with `value` when it is a number
    // within [low, high], with a suffix of `unit` ("V", "A"; any case, with
    // a multiplier such as "m" or "k") when one is given; otherwise the
    // instrument's error is queued.
    bool takeNumber(const std::string& argument, double low, double high, double& value, const std::string& unit = "");
    // A switch's argument ("1"/"ON", "0"/"OFF"); otherwise an error is queued.
    bool takeSwitch(const std::string& argument, bool& on);

    bool remote_ = false;
    std::size_t queuedErrors() const { return errors_.size(); }

private:
    // A header pattern taken apart: its nodes in order, upper case.
    struct Node {
        std::string longForm, shortForm;
        bool optional = false;
    };
    struct Tree {
        std::vector<std::vector<Node>> headers;
        std::vector<int> keys;
        // The key of the first header that `mnemonics` (upper case) name;
        // false for none.
        bool find(const std::vector<std::string>& mnemonics, int& key) const;
    };
    // Which header a request names: one of the core's own, one of the
    // instrument's, or none.
    struct Found {
        enum class Where { none, core, instrument } where = Where::none;
        int key = 0;
    };

    static std::vector<Node> nodes(const std::string& pattern);
    // Whether the nodes of `path` from n on name the mnemonics from m on.
    static bool namedFrom(const std::vector<Node>& path, size_t n, const std::vector<std::string>& mnemonics, size_t m);
    static Tree compile(const std::vector<Header>& headers);
    Found find(const std::vector<std::string>& mnemonics) const;

    std::string respond(const std::string& request) override;
    std::string query(const Found& header, const std::string& argument);
    void command(const Found& header, const std::string& argument);

    std::string identification_;
    Tree tree_;
    std::deque<std::string> errors_;
    int flood_ = 0;
    int refuseRemote_ = 0;
    int rejectCommands_ = 0;
    int refuseClear_ = 0;
};

}  // namespace sim
