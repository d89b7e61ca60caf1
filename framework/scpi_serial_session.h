#pragma once
// Timed transactions on a device's serial port. Every single write and read
// ends within the device's time limit, even when the instrument stays silent:
// the I/O and a deadline timer race on the device's I/O service, run on the
// caller's thread, and whichever finishes first ends the other. Once the
// plug-in's end has begun, the I/O under way is cut short and none starts.
//
// A session lives for one device operation. On top of the timed write and
// read it offers the SCPI exchanges of the ITECH instruments; other serial
// drivers use the timed I/O with request formats of their own. The port is
// opened and closed with framework/serial_link.h.
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class OXAutomationDriver;

class ScpiSerialSession {
public:
    // `driver` receives the instrument's error texts through setError.
    ScpiSerialSession(boost::asio::serial_port& port, int timeoutMs, OXAutomationDriver* driver);
    ~ScpiSerialSession();
    ScpiSerialSession(const ScpiSerialSession&) = delete;
    ScpiSerialSession& operator=(const ScpiSerialSession&) = delete;

    // Sends the whole buffered request and consumes it; true when it went out
    // within the time limit (an empty request counts as a failure).
    bool write(boost::asio::streambuf& request);
    // Reads into `buffer` until it holds `delimiter`; true when that happened
    // within the time limit. The buffer's maximum size bounds the reply: a
    // full buffer without the delimiter fails at once.
    bool readUntil(boost::asio::streambuf& buffer, const std::string& delimiter);
    // Reads exactly one byte within the time limit.
    bool readByte(unsigned char& byte);
    // Drops whatever has arrived unasked (a late answer to a timed-out
    // request); done before every attempt of a transaction.
    void discardInput();

    // Deadline timer and I/O completion handlers.
    void onTimer(const boost::system::error_code& error);
    void onIoComplete(const boost::system::error_code& error, std::size_t bytes);

    // One exchange as it is on the line, for drivers with framings of their
    // own: drops stale input, sends `request` and reads until `delimiter`
    // into at most `maxBytes` bytes (a reply that fills them without the
    // delimiter fails). `received` is everything that read took in: the
    // delimiter and whatever came with it. One attempt.
    bool exchange(const std::string& request, const std::string& delimiter, std::size_t maxBytes,
                  std::string& received);
    // Sends `text` as it is within the time limit.
    bool send(const std::string& text);

    // The query attempt loop with the reply kept whole: command + "\n", then
    // a read until a line feed into at most `maxBytes` bytes; `reply` is
    // everything that read took in, the line feed and whatever came with it.
    // Up to three attempts; writes no error text.
    bool queryReply(const std::string& command, std::size_t maxBytes, std::string& reply);
    // The same with `reply` the line alone, without its line feed (so at
    // most maxBytes - 1 characters).
    bool queryLine(const std::string& command, std::size_t maxBytes, std::string& reply);
    // queryLine with lines of at most 255 characters; writes no error text.
    bool query(const std::string& command, std::string& reply, char* errorText);
    // query, then the reply's leading number (0.0 when it has none); true
    // whenever the query succeeded.
    bool queryNumber(const std::string& command, double& value, char* errorText);
    // "SYSTEM:ERROR?" once: the instrument's error code with the whole line
    // in `reply`, or -1000 (send failed), -1001 (no line), -1002 (not an
    // error-queue line) with a communication error text in `reply`.
    int checkError(std::string& reply);
    // The same with the communication error texts of another instrument
    // family: "<reporter> communication error (send request)" and so on,
    // each also printed on standard error. An empty reporter gives no text
    // and prints nothing: `reply` stays empty when nothing was read and holds
    // the line that is no error-queue line.
    int checkError(std::string& reply, const std::string& reporter);

    // Empties the instrument's error queue before setup goes on: checkError
    // until it answers code 0, at most `queries` times, printing each
    // non-zero answer ("<index> <reply>") on standard error. With a
    // `limit`, a non-zero answer past it ends the drain as a failure: false,
    // with that answer in `lastReply`. Without one it never fails.
    bool drainErrorQueue(int queries, std::optional<std::chrono::milliseconds> limit, const std::string& reporter,
                         std::string& lastReply);
    // command + " " + value + "\n", then "SYSTEM:ERROR?"; true on code 0.
    // An instrument error puts its message into errorText and sends
    // "SYSTEM:CLEAR"; an unreadable answer gives "Wrong reponse". Up to
    // three attempts; a later success keeps the earlier text.
    bool command(const std::string& command, std::string value, char* errorText);
    // command with the number in general format, 6 significant digits.
    bool commandNumber(const std::string& command, double value, char* errorText);

    static constexpr int attempts = 3;
    // After the time limit, how often the I/O still under way is cancelled
    // again until it has ended.
    static constexpr std::chrono::milliseconds cancelTick{10};
    // Before it, how often the I/O looks whether the plug-in's end has begun
    // (which cuts it short: platform::endUnderWay).
    static constexpr std::chrono::milliseconds endCheckTick{50};

private:
    bool readLine(std::size_t maxBytes, std::string& line);
    void arm();
    void waitForDeadline();
    bool runIo();
    // After a throw out of run(): ends the operation still pending, by
    // cancelling it or, when that fails, by closing the port.
    void finishPending() noexcept;
    // Runs queued handlers for at most `limit`; true when none is left.
    bool runPendingFor(std::chrono::milliseconds limit) noexcept;
    void abandonPort() noexcept;

    boost::asio::io_context& ioService;
    boost::asio::steady_timer timer;
    int timeoutMs;
    std::chrono::steady_clock::time_point deadline;  // of the operation under way
    unsigned char readBuffer = 0;
    bool failed = true;
    bool ioPending = false;  // an operation is under way, its handler not yet run
    bool running = false;    // inside run(): a throw may leave handlers queued
    boost::asio::serial_port* comPort;
    OXAutomationDriver* driver;
};
