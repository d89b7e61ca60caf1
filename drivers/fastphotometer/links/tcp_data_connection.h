#pragma once
// The link over TCP (Boost.Asio): a numeric IPv4 or IPv6 address, no name
// lookup. A read waits up to 200 ms; end-of-file or a failed receive is a read
// failure, which closes the socket (the device has gone). A write waits up to
// the configured write time-out; one cut off by it is a failed write and
// leaves the link open, as on the serial link.
//
// Three failures leave as boost::system::system_error, which the driver's
// configuration turns into its error text: a host text that is no address
// (open), a socket that cannot tell what is waiting (flush), a socket that
// cannot be closed (close). An exception inside the reader ends it with its
// message in lastErrorText(); the next open() starts a new one.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "links/threaded_connection.h"

class TCPDataConnection : public ThreadedConnection {
public:
    // The address of a new link; the driver always configures its own.
    static constexpr const char* defaultHost = "192.168.1.10";
    static constexpr int defaultPort = 12000;

    TCPDataConnection();
    // A read waits `readWait` for bytes instead of 200 ms (tests).
    explicit TCPDataConnection(std::chrono::milliseconds readWait);
    ~TCPDataConnection() override;

    // Under the device lock. A write gives up after writeTimeoutMs (0: waits
    // as long as it takes) with "Write timed out: <sent> of <length> bytes
    // sent"; the read time-out and the buffer sizes are kept and not used by
    // this link.
    void configureTcp(const std::string& host, int port, int readTimeoutMs, int writeTimeoutMs, int inBufferBytes,
                      int outBufferBytes);

    // The link's last error.
    std::string lastErrorText();

protected:
    bool deviceIsOpen() override;
    // A host text that is no numeric address throws (boost::system::system_error).
    bool deviceOpen() override;
    void deviceClose() override;
    int deviceRead(std::uint8_t* buffer, int size) override;
    bool deviceWrite(const std::uint8_t* data, int length) override;
    bool deviceFlush() override;
    std::string deviceError() override;
    bool readerFailed(const std::string& what) override;

private:
    std::string host_ = defaultHost;
    int port_ = defaultPort;
    int readTimeoutMs_ = 0;
    int writeTimeoutMs_ = 100;
    int inBufferBytes_ = 1024;
    int outBufferBytes_ = 4096;
    std::chrono::milliseconds readWait_;
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
    std::string lastErrorText_;
};
