#pragma once
// What the simulated Keysight instruments share on top of the SCPI core
// (error queue, silence, delay, "*IDN?"): readings written as the
// instruments write them ("+1.00000000E+03"), five setup storages ("*SAV n",
// "*RCL n"; -222 outside 1..5), and the reply faults a VISA driver must
// survive: a reply of a given length, and one longer than any driver takes.
// They serve an InstrumentPeer (a pseudo-terminal or a loopback TCP port)
// through serve(), or run as programs (keysight_program.h).
#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/common/scpi_core.h"

namespace sim {

class KeysightSimulator : public ScpiCore {
public:
    // Serves `peer` from now on: every request through handle(), then the
    // reply faults.
    void serve(testsupport::InstrumentPeer& peer);
    // One request without its line end, as serve() answers it.
    testsupport::Reply answer(const std::string& request);

    // Every query but the error query is answered with exactly `bytes` bytes
    // (the reply after leading blanks, so that a number still reads the
    // same); 0: as it is.
    void setReplyLength(std::size_t bytes);
    // Every query but the error query is answered with endlessBytes bytes
    // and no line end.
    void setEndlessReply(bool endless);
    static constexpr std::size_t endlessBytes = 2 << 20;

    static constexpr int storages = 5;

protected:
    // `tree`: the instrument's headers (keys 0 and above); "*SAV" and
    // "*RCL" are added to it.
    KeysightSimulator(std::string identification, std::size_t outputs, std::vector<Header> tree);

    // "+1.25000000E+01"
    static std::string reading(double value);
    // "*SAV n"/"*RCL n" (n 1..5, otherwise -222 queued) through saveSetup
    // and recallSetup; false for any other header. Called with mutex_ held.
    bool applyStorage(int key, const std::string& argument);
    virtual void saveSetup(int storage) = 0;
    virtual void recallSetup(int storage) = 0;

private:
    std::atomic<std::size_t> replyLength_{0};
    std::atomic<bool> endless_{false};
};

}  // namespace sim
