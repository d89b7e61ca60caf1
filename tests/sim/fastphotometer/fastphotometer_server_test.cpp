// The simulated fast photometer on its lines: loopback TCP and a
// pseudo-terminal, with a plain client on the other side.
#include "tests/sim/fastphotometer/fastphotometer_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "frame_decoder.h"
#include "photometer_frames.h"
#include "platform/serial_port.h"
#include "tests/support/process.h"
#include "tests/support/sim_program.h"

using namespace std::chrono_literals;
using sim::Bytes;
using sim::FastPhotometerServer;
using sim::FastPhotometerSimulator;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Reads what arrives on a descriptor for `duration` (or until `enough`
// frames decoded, or the line hangs up), decoding as it goes.
struct Received {
    std::vector<PhotometerCommand> frames;
    std::size_t bytes = 0;
    bool hungUp = false;
};

Received readFd(int fd, std::chrono::milliseconds duration, std::size_t enough = SIZE_MAX) {
    Received r;
    FrameDecoder decoder;
    const auto end = std::chrono::steady_clock::now() + duration;
    std::uint8_t buffer[65536];
    while (std::chrono::steady_clock::now() < end && r.frames.size() < enough) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            r.hungUp = true;
            break;
        }
        r.bytes += static_cast<std::size_t>(n);
        decoder.feed(buffer, static_cast<std::size_t>(n));
        for (auto& f : decoder.takeCommands()) r.frames.push_back(std::move(f));
    }
    return r;
}

// Waits until the simulator has handed no frame to its line for `quiet`
// (the line is full and the stream waits for room), at most `limit`. The
// frames sent by then; 0 when the stream never came to a stop.
std::uint64_t waitUntilTheStreamWaits(const FastPhotometerSimulator& simulator, std::chrono::milliseconds quiet,
                                      std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::uint64_t last = simulator.framesSent();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        const std::uint64_t sent = simulator.framesSent();
        const auto now = std::chrono::steady_clock::now();
        if (sent != last) {
            last = sent;
            since = now;
        } else if (sent > 0 && now - since >= quiet) {
            return sent;
        }
    }
    return 0;
}

// The counters of the frames as a run: true when each follows the one before.
bool consecutive(const std::vector<PhotometerCommand>& frames) {
    int previous = -1;
    for (const auto& f : frames) {
        const auto* r2 = f.as<PhotometerCommandDataResponse2>();
        if (!r2) return false;
        if (previous >= 0 && r2->frameCounter() != static_cast<std::uint16_t>(previous + 1)) return false;
        previous = r2->frameCounter();
    }
    return true;
}

}  // namespace

TEST(FastPhotometerServer, StreamsOverLoopbackTcpAndWaitsForAFullSocket) {
    FastPhotometerSimulator simulator;
    simulator.setSpeed(0.0);
    FastPhotometerServer server(simulator, {false, true});
    ASSERT_GT(server.tcpPort(), 0);

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.tcpPort())});
    const Bytes start = encodeRequest1(PhotometerRequest::Start125kHz, 0, 0);
    asio::write(socket, asio::buffer(start));
    ASSERT_TRUE(simulator.waitForRequests(1));
    EXPECT_TRUE(simulator.streaming());

    // Nobody reads: the socket fills (megabytes) and the stream waits.
    const std::uint64_t whenFull = waitUntilTheStreamWaits(simulator, 200ms, 30s);
    ASSERT_GT(whenFull, 0u) << "the stream never waited for the full socket";
    // Everything that filled it, and the stream that goes on once it is read,
    // without a gap.
    const int fd = socket.native_handle();
    const std::size_t wanted = whenFull + 2000;
    auto got = readFd(fd, 30s, wanted);
    ASSERT_GE(got.frames.size(), wanted);
    EXPECT_TRUE(consecutive(got.frames)) << "nothing dropped while the socket was full";

    const Bytes stop = encodeRequest1(PhotometerRequest::Stop, 0, 0);
    asio::write(socket, asio::buffer(stop));
    ASSERT_TRUE(simulator.waitForRequests(2));
    // What was on its way (the frames handed to the socket before the stop)
    // may be megabytes of socket buffers: read until all of it is in.
    const std::size_t sent = simulator.framesSent() * kResponse2Size;
    std::size_t received = got.bytes;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (received < sent && std::chrono::steady_clock::now() < limit) received += readFd(fd, 50ms).bytes;
    EXPECT_EQ(received, sent);
    EXPECT_EQ(readFd(fd, 100ms).bytes, 0u) << "stop ends the stream";

    server.closeConnection();
    EXPECT_TRUE(readFd(fd, 10s).hungUp);
    EXPECT_FALSE(server.tcpConnected());

    tcp::socket again(io);
    again.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.tcpPort())});
    const Bytes read28{0x55, 0xCC, 0x0A, 0x00, 0x1C, 0xCF, 0x83};
    asio::write(again, asio::buffer(read28));
    auto bank = readFd(again.native_handle(), 10s, 1);
    ASSERT_EQ(bank.frames.size(), 1u);
    EXPECT_EQ(bank.frames[0].type(), FrameResponse3);
}

TEST(FastPhotometerServer, PseudoTerminalAtTheRealRateAndItsHangUp) {
    FastPhotometerSimulator simulator;
    FastPhotometerServer server(simulator, {true, false});
    std::error_code error;
    const int fd = platform::openSerialPort(server.ptyPath(), error);
    ASSERT_GE(fd, 0) << error.message();

    // 1000 frames per second from the moment the request arrives: frame n is
    // due n milliseconds after it, so n + 1 frames in hand took at least n
    // milliseconds from before the request (a busy machine only adds to it).
    const Bytes start = encodeRequest1(PhotometerRequest::Start100kHz, 0, 0);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    const auto got = readFd(fd, 10s, 300);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    ASSERT_GE(got.frames.size(), 300u) << "300 frames at 1000 a second within 10 s";
    EXPECT_GE(tookMs, static_cast<long long>(got.frames.size()) - 1) << got.frames.size() << " frames";
    EXPECT_TRUE(consecutive(got.frames));

    server.hangUpPty();
    EXPECT_TRUE(readFd(fd, 10s).hungUp);
    platform::closeSerialPort(fd);
}

TEST(FastPhotometerServer, TheProgramPrintsItsPtyAndPort) {
    auto program = oxtest::startSimulator(OXA_SIM_FASTPHOTOMETER_PROGRAM, {"--speed", "0"}, 2);
    ASSERT_NE(program.pid, 0);
    ASSERT_EQ(program.lines.size(), 2u);
    EXPECT_EQ(program.path.rfind("/dev/pts/", 0), 0u) << program.path;
    const int port = std::stoi(program.lines[1]);

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    const Bytes start = encodeRequest1(PhotometerRequest::Start125kHz, 0, 0);
    asio::write(socket, asio::buffer(start));
    const auto got = readFd(socket.native_handle(), 10s, 1000);
    EXPECT_GE(got.frames.size(), 1000u);
    EXPECT_TRUE(consecutive(got.frames));
    socket.close();
    EXPECT_EQ(oxtest::stopSimulator(program), 0);

    // The flash banks from a file.
    // A name of this process's own: another run of the suite (another build,
    // another checkout) may be at this step at the same time.
    const std::string imageFile = ::testing::TempDir() + "fastphotometer_image_" + std::to_string(::getpid()) + ".bin";
    Bytes image(16384);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    {
        std::ofstream out(imageFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    auto withImage = oxtest::startSimulator(OXA_SIM_FASTPHOTOMETER_PROGRAM, {"--image", imageFile}, 2);
    ASSERT_EQ(withImage.lines.size(), 2u);
    tcp::socket reader(io);
    reader.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(withImage.lines[1]))});
    const Bytes read31 = encodeRequest1(PhotometerRequest::ReadFlash, 0, 31);
    asio::write(reader, asio::buffer(read31));
    const auto bank = readFd(reader.native_handle(), 10s, 1);
    ASSERT_EQ(bank.frames.size(), 1u);
    const auto* r3 = bank.frames[0].as<PhotometerCommandDataResponse3>();
    ASSERT_NE(r3, nullptr);
    EXPECT_TRUE(std::equal(r3->data().begin(), r3->data().end(), image.begin() + 3 * 4096));
    reader.close();
    EXPECT_EQ(oxtest::stopSimulator(withImage), 0);

    // A file shorter than an image is refused, not served zero-filled.
    std::filesystem::resize_file(imageFile, 16000);
    const auto shortImage = oxtest::runProcess({OXA_SIM_FASTPHOTOMETER_PROGRAM, "--image", imageFile}, "", "", 10000);
    EXPECT_EQ(shortImage.exitCode, 1);
    EXPECT_EQ(shortImage.out, "");
    EXPECT_NE(shortImage.err.find("holds 16000 bytes; a calibration image is 16384 bytes"), std::string::npos)
        << shortImage.err;
    std::remove(imageFile.c_str());

    auto refused = oxtest::startSimulator(OXA_SIM_FASTPHOTOMETER_PROGRAM, {"--speed", "fast"}, 2);
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_EQ(oxtest::stopSimulator(refused), 2) << "a bad option is refused";
}
