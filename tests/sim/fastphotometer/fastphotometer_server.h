#pragma once
// Carries a FastPhotometerSimulator over a pseudo-terminal and a loopback TCP
// listener (a free port, nothing but 127.0.0.1), on one thread of its own.
// The photometer has one link at a time: what it sends goes to the line its
// latest request came in on (the pty until then). A full line makes it wait,
// never drop.
#include <chrono>
#include <memory>
#include <string>

#include "tests/sim/fastphotometer/fastphotometer_simulator.h"

namespace sim {

// Which lines a server offers.
struct ServerLines {
    bool pty = true;
    bool tcp = true;
};

class FastPhotometerServer {
public:
    using Lines = ServerLines;

    // The simulator must outlive the server.
    explicit FastPhotometerServer(FastPhotometerSimulator& simulator, Lines lines = {});
    ~FastPhotometerServer();
    FastPhotometerServer(const FastPhotometerServer&) = delete;
    FastPhotometerServer& operator=(const FastPhotometerServer&) = delete;

    // The device path the driver opens (empty without a pty).
    const std::string& ptyPath() const;
    // The loopback port the driver connects to (0 without TCP).
    int tcpPort() const;

    // Sends bytes nobody asked for, at once, on the current line.
    void inject(const Bytes& bytes);
    // Closes the pty for good: the driver's reads fail as on a line whose
    // device went away.
    void hangUpPty();
    // Closes the current TCP connection; the listener takes the next one.
    void closeConnection();
    // Whether a TCP connection is open.
    bool tcpConnected() const;
    // Wakes the sender after a change that may bring output forward.
    void kick();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
