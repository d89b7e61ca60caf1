#include "framework/scpi_serial_session.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <iostream>

#include "framework/oxautomation_driver.h"
#include "framework/scpi_reply.h"
#include "platform/exit_order.h"
#include "platform/serial_port.h"

namespace {

// The longest reply line a query takes, and the longest error-queue line.
constexpr std::size_t queryReplyBytes = 256;
constexpr std::size_t errorReplyBytes = 255;

}  // namespace

ScpiSerialSession::ScpiSerialSession(boost::asio::serial_port& port, int timeoutMs, OXAutomationDriver* driver)
    : ioService(static_cast<boost::asio::io_context&>(port.get_executor().context())),
      timer(ioService),
      timeoutMs(timeoutMs),
      comPort(&port),
      driver(driver) {}

ScpiSerialSession::~ScpiSerialSession() {
    // When a handler threw out of run(), the other half of the race is still
    // queued with a pointer to this session: finish it off before we go.
    if (running) finishPending();
}

void ScpiSerialSession::finishPending() noexcept {
    try {
        timer.cancel();
    } catch (...) {
    }
    boost::system::error_code error;
    comPort->cancel(error);
    // An operation that cannot be cancelled ends with its descriptor.
    if (error) abandonPort();
    // Bounded: should cancelling not have ended the operation after all, the
    // port goes after one time limit, which ends it for certain.
    if (runPendingFor(std::chrono::milliseconds(timeoutMs))) return;
    abandonPort();
    runPendingFor(std::chrono::milliseconds(timeoutMs));
}

bool ScpiSerialSession::runPendingFor(std::chrono::milliseconds limit) noexcept {
    const auto end = std::chrono::steady_clock::now() + limit;
    ioService.restart();
    while (!ioService.stopped() && std::chrono::steady_clock::now() < end) {
        try {
            ioService.run_until(end);
        } catch (...) {
            // Another handler threw: the rest still has to run.
        }
    }
    return ioService.stopped();
}

void ScpiSerialSession::abandonPort() noexcept {
    // The device reports a closed port until it is configured again.
    if (!comPort->is_open()) return;
    platform::releaseSerialPort(comPort->native_handle());
    boost::system::error_code ignored;
    comPort->close(ignored);
}

void ScpiSerialSession::arm() {
    ioPending = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    waitForDeadline();
}

void ScpiSerialSession::waitForDeadline() {
    // In steps, so that the plug-in's end cuts the I/O short.
    timer.expires_at(std::min(deadline, std::chrono::steady_clock::now() + endCheckTick));
    timer.async_wait([this](const boost::system::error_code& error) { onTimer(error); });
}

bool ScpiSerialSession::runIo() {
    running = true;
    ioService.run();
    running = false;
    return !failed;
}

bool ScpiSerialSession::write(boost::asio::streambuf& request) {
    // Once the plug-in's end has begun, no new I/O starts.
    if (platform::endUnderWay()) return false;
    ioService.restart();
    failed = true;
    boost::asio::async_write(*comPort, request, [this](const boost::system::error_code& error, std::size_t bytes) {
        onIoComplete(error, bytes);
    });
    arm();
    return runIo();
}

bool ScpiSerialSession::readUntil(boost::asio::streambuf& buffer, const std::string& delimiter) {
    if (platform::endUnderWay()) return false;
    ioService.restart();
    failed = true;
    boost::asio::async_read_until(
        *comPort, buffer, delimiter,
        [this](const boost::system::error_code& error, std::size_t bytes) { onIoComplete(error, bytes); });
    arm();
    return runIo();
}

bool ScpiSerialSession::readByte(unsigned char& byte) {
    if (platform::endUnderWay()) return false;
    ioService.restart();
    failed = true;
    boost::asio::async_read(
        *comPort, boost::asio::buffer(&readBuffer, 1),
        [this](const boost::system::error_code& error, std::size_t bytes) { onIoComplete(error, bytes); });
    arm();
    if (!runIo()) return false;
    byte = readBuffer;
    return true;
}

void ScpiSerialSession::discardInput() {
    if (comPort->is_open()) platform::discardSerialInput(comPort->native_handle());
}

void ScpiSerialSession::onTimer(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted || !ioPending) return;  // the I/O finished first
    if (std::chrono::steady_clock::now() < deadline && !platform::endUnderWay()) {
        waitForDeadline();
        return;
    }
    // The pending I/O completes with an error. A read or write made of
    // several steps may be between two of them, with none pending to
    // cancel: the next step is then cancelled on the next tick.
    comPort->cancel();
    timer.expires_after(cancelTick);
    timer.async_wait([this](const boost::system::error_code& next) { onTimer(next); });
}

void ScpiSerialSession::onIoComplete(const boost::system::error_code& error, std::size_t bytes) {
    ioPending = false;
    failed = error || bytes == 0;
    timer.cancel();
}

bool ScpiSerialSession::send(const std::string& text) {
    boost::asio::streambuf request;
    std::ostream(&request) << text;
    return write(request);
}

bool ScpiSerialSession::exchange(const std::string& request, const std::string& delimiter, std::size_t maxBytes,
                                 std::string& received) {
    discardInput();
    if (!send(request)) return false;
    boost::asio::streambuf response(maxBytes);
    if (!readUntil(response, delimiter)) return false;
    auto data = response.data();
    received.assign(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
    return true;
}

bool ScpiSerialSession::readLine(std::size_t maxBytes, std::string& line) {
    boost::asio::streambuf response(maxBytes);
    if (!readUntil(response, "\n")) return false;
    auto data = response.data();
    std::string text(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
    line = text.substr(0, text.find('\n'));
    return true;
}

bool ScpiSerialSession::queryReply(const std::string& command, std::size_t maxBytes, std::string& reply) {
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (exchange(command + "\n", "\n", maxBytes, reply)) return true;
    return false;
}

bool ScpiSerialSession::queryLine(const std::string& command, std::size_t maxBytes, std::string& reply) {
    std::string received;
    if (!queryReply(command, maxBytes, received)) return false;
    reply = received.substr(0, received.find('\n'));
    return true;
}

bool ScpiSerialSession::query(const std::string& command, std::string& reply, char*) {
    return queryLine(command, queryReplyBytes, reply);
}

bool ScpiSerialSession::queryNumber(const std::string& command, double& value, char* errorText) {
    std::string reply;
    if (!query(command, reply, errorText)) return false;
    value = oxa::scpi::leadingNumber(reply);
    return true;
}

int ScpiSerialSession::checkError(std::string& reply) {
    return checkError(reply, "ITechAC");
}

int ScpiSerialSession::checkError(std::string& reply, const std::string& reporter) {
    // Without a reporter the failures carry no text: the reply keeps what
    // was read, if anything.
    auto fail = [&](int code, const char* what) {
        if (reporter.empty()) return code;
        reply = reporter + " communication error (" + what + ")";
        std::cerr << reply << std::endl;
        return code;
    };
    discardInput();
    if (!send("SYSTEM:ERROR?\n")) return fail(-1000, "send request");
    std::string line;
    if (!readLine(errorReplyBytes, line)) return fail(-1001, "receive response");
    oxa::scpi::ErrorLine parsed;
    if (!oxa::scpi::parseErrorLine(line, false, parsed)) {
        reply = line;
        return fail(-1002, "response format");
    }
    reply = line;
    return oxa::scpi::errorCode(parsed.code);
}

bool ScpiSerialSession::drainErrorQueue(int queries, std::optional<std::chrono::milliseconds> limit,
                                        const std::string& reporter, std::string& lastReply) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
        std::string reply;
        if (checkError(reply, reporter) == 0) return true;
        std::cerr << i << " " << reply << std::endl;
        if (limit && std::chrono::steady_clock::now() > start + *limit) {
            lastReply = reply;
            return false;
        }
    }
    return true;
}

bool ScpiSerialSession::command(const std::string& command, std::string value, char* errorText) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        discardInput();
        if (!send(command + " " + value + "\n")) continue;
        if (!send("SYSTEM:ERROR?\n")) continue;
        std::string line;
        if (!readLine(errorReplyBytes, line)) continue;
        oxa::scpi::ErrorLine parsed;
        if (!oxa::scpi::parseErrorLine(line, true, parsed)) {
            if (driver) driver->setError(errorText, "Wrong reponse");
            continue;
        }
        if (parsed.code == "0") return true;
        if (driver) driver->setError(errorText, parsed.message);
        send("SYSTEM:CLEAR\n");  // its outcome changes nothing: the next attempt starts afresh
    }
    return false;
}

bool ScpiSerialSession::commandNumber(const std::string& command, double value, char* errorText) {
    return this->command(command, oxa::scpi::numberText(value), errorText);
}
