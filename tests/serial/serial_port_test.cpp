// The serial platform layer: port names, exclusive raw open, line settings.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/pty_peer.h"

namespace fs = std::filesystem;
using testsupport::PtyPeer;

namespace {

// A port folder with a few entries, named by OXA_PORT_DIR for the test.
class PortDir : public ::testing::Test {
protected:
    // The folder name carries the process id, so separate test processes each get their own
    // folder. remove_all first clears anything a previous run with the same id left behind. setenv
    // with overwrite 1 replaces any value already in the environment.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("oxa-ports-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("OXA_PORT_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        // The variable is unset before the folder goes, so later tests without this fixture see no
        // port folder at all.
        unsetenv("OXA_PORT_DIR");
        fs::remove_all(dir);
    }
    // Entries are symbolic links; create_symlink does not require the target to exist, which lets
    // a test make a dangling entry.
    void link(const std::string& entry, const std::string& target) { fs::create_symlink(target, dir / entry); }
    fs::path dir;
};

// Reads from `fd` up to and with the first line feed; what came before the
// line ended or `ms` passed without one.
std::string readLine(int fd, int ms = 5000) {
    // Reads one byte at a time so that nothing past the first line feed is taken from the port and
    // left unseen.
    std::string out;
    // One deadline covers the whole read: the total wait stays within `ms`, not `ms` per byte.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A spent deadline, a poll timeout or a poll error all end the loop, returning the partial
        // line.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        // End of file or a read error also ends the line early instead of looping.
        if (::read(fd, &c, 1) != 1) break;
        out += c;
    }
    return out;
}

}  // namespace

// Without a port folder, "COMn" in any letter case with n from 1 and no leading zero maps to
// /dev/ttyS(n-1): "com12" gives /dev/ttyS11. Every other name passes through unchanged, including
// COM0, COM01, trailing characters and a number too large.
TEST(SerialDevicePath, NamesWithoutPortFolder) {
    unsetenv("OXA_PORT_DIR");
    const std::pair<std::string, std::string> cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"Com3", "/dev/ttyS2"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI-if00", "/dev/serial/by-id/usb-FTDI-if00"},
        {"./COM1", "./COM1"},
        {"COM0", "COM0"},
        {"COM01", "COM01"},
        {"COM", "COM"},
        {"COM1x", "COM1x"},
        {"COM99999999999", "COM99999999999"},
        {"ttyUSB0", "ttyUSB0"},
        {"", ""},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(platform::serialDevicePath(name), path) << name;
    // The numeric overload takes the port number itself: 4 gives /dev/ttyS3.
    EXPECT_EQ(platform::serialDevicePath(4), "/dev/ttyS3");
}

// A folder entry beats the default mapping and is matched whatever the case of the request. The
// path returned is the entry, not its target.
TEST_F(PortDir, EntriesOfThePortFolderComeFirst) {
    link("COM3", "/dev/ttyUSB0");
    link("COM5", (dir / "nowhere").string());  // dangling: still the user's choice
    EXPECT_EQ(platform::serialDevicePath("COM3"), (dir / "COM3").string());
    EXPECT_EQ(platform::serialDevicePath("com3"), (dir / "COM3").string());
    EXPECT_EQ(platform::serialDevicePath(3), (dir / "COM3").string());
    EXPECT_EQ(platform::serialDevicePath("COM5"), (dir / "COM5").string());
    // COM4 has no entry, so it falls back to the default mapping.
    EXPECT_EQ(platform::serialDevicePath("COM4"), "/dev/ttyS3");
    EXPECT_EQ(platform::serialDevicePath("/dev/ttyUSB1"), "/dev/ttyUSB1");
}

TEST_F(PortDir, PortFolderThatIsNoFolderIsIgnored) {
    std::ofstream(dir / "file") << "x";
    // OXA_PORT_DIR now names a plain file, so the default mapping must apply.
    setenv("OXA_PORT_DIR", (dir / "file").c_str(), 1);
    EXPECT_EQ(platform::serialDevicePath("COM1"), "/dev/ttyS0");
}

TEST_F(PortDir, OpensRawAndExclusive) {
    PtyPeer peer;
    link("COM7", peer.path());
    std::error_code error;
    int fd = platform::openSerialPort("COM7", error);
    ASSERT_GE(fd, 0) << error.message();

    // A second open of the same device is refused while the first holds it.
    std::error_code busy;
    // Asking for the device by its real path, not through the COM7 link, is still refused:
    // exclusivity belongs to the device.
    EXPECT_EQ(platform::openSerialPort(peer.path(), busy), -1);
    EXPECT_EQ(busy, std::errc::device_or_resource_busy);

    // Raw: bytes pass unchanged both ways, nothing is echoed or translated.
    const std::string bytes("a\r\n\x03\x7f\x11\x13z", 8);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // First wait for the bytes, then let the line settle, so an echo or translation added by the
    // terminal would show in received().
    EXPECT_TRUE(peer.waitReceived(bytes.size()));
    peer.settle();  // anything beyond them shows too
    EXPECT_EQ(peer.received(), bytes);

    platform::closeSerialPort(fd);
    // A successful reopen shows that closing released whatever made the second open fail.
    fd = platform::openSerialPort(peer.path(), error);
    EXPECT_GE(fd, 0) << "reopen after close: " << error.message();
    platform::closeSerialPort(fd);
}

TEST(SerialPort, RefusedOpenLeavesThePortAsItWas) {
    // Another program holds the port with the advisory lock alone. Our
    // refused open must not leave the terminal exclusive behind: the holder
    // (and everyone else) could not open it again.
    PtyPeer peer;
    const int holder = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes flock fail at once instead of blocking if someone already holds the lock.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::error_code busy;
    EXPECT_EQ(platform::openSerialPort(peer.path(), busy), -1);
    EXPECT_EQ(busy, std::errc::device_or_resource_busy);
    int exclusive = -1;
    // TIOCGEXCL reads the terminal's exclusive-mode flag; 0 means other opens are still allowed.
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the refused open left the terminal exclusive";
    ::close(holder);

    std::error_code error;
    // Closing the holder drops its flock, so the port must open now.
    const int fd = platform::openSerialPort(peer.path(), error);
    EXPECT_GE(fd, 0) << "open once the lock is gone: " << error.message();
    platform::closeSerialPort(fd);
}

TEST(SerialPort, OpenFailures) {
    std::error_code error;
    // A missing path must report ENOENT exactly.
    EXPECT_EQ(platform::openSerialPort("/nonexistent/port", error), -1);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    fs::path file = fs::temp_directory_path() / ("oxa-notatty-" + std::to_string(getpid()));
    std::ofstream(file) << "x";
    error.clear();
    EXPECT_EQ(platform::openSerialPort(file.string(), error), -1);
    // For a plain file only some error is required, not a particular code.
    EXPECT_TRUE(error) << "a plain file is no serial port";
    fs::remove(file);
}

TEST(SerialPort, AnyBaudRate) {
    PtyPeer peer;
    std::error_code error;
    int fd = platform::openSerialPort(peer.path(), error);
    ASSERT_GE(fd, 0);
    // The list mixes standard rates with others such as 76800 and 300000; each one is set and then
    // read back.
    for (unsigned rate : {300u, 9600u, 115200u, 76800u, 300000u, 1382400u, 1800000u, 1843200u, 3000000u}) {
        ASSERT_TRUE(platform::setSerialBaudRate(fd, rate, error)) << rate << ": " << error.message();
        platform::SerialLine line;
        ASSERT_TRUE(platform::readSerialLine(fd, line, error));
        EXPECT_EQ(line.baudRate, rate);
    }
    // A rate of 0 is refused with invalid_argument.
    EXPECT_FALSE(platform::setSerialBaudRate(fd, 0, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    platform::closeSerialPort(fd);
}

TEST(SerialPort, WholeLineSettings) {
    PtyPeer peer;
    std::error_code error;
    int fd = platform::openSerialPort(peer.path(), error);
    ASSERT_GE(fd, 0);
    using platform::FlowControl;
    using platform::Parity;
    using platform::StopBits;
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told,
    // so those two are only checked as they stay.
    const platform::SerialLine lines[] = {
        {9600, 8, Parity::none, StopBits::one, FlowControl::none},
        {76800, 8, Parity::none, StopBits::two, FlowControl::hardware},
        {1843200, 8, Parity::none, StopBits::one, FlowControl::software},
    };
    // Each setting is applied and then read back field by field from the terminal.
    for (const auto& want : lines) {
        ASSERT_TRUE(platform::configureSerialLine(fd, want, error)) << error.message();
        platform::SerialLine got;
        ASSERT_TRUE(platform::readSerialLine(fd, got, error));
        EXPECT_EQ(got.baudRate, want.baudRate);
        EXPECT_EQ(got.dataBits, want.dataBits);
        EXPECT_EQ(got.parity, want.parity);
        EXPECT_EQ(got.stopBits, want.stopBits);
        EXPECT_EQ(got.flowControl, want.flowControl);
    }
    platform::SerialLine bad;
    // Only dataBits differs from a default SerialLine, so 9 data bits alone must cause the
    // refusal.
    bad.dataBits = 9;
    EXPECT_FALSE(platform::configureSerialLine(fd, bad, error));
    platform::closeSerialPort(fd);
}

TEST(SerialPort, DiscardDropsOnlyWhatHasArrived) {
    std::atomic<int> calls{0};  // outlives the peer, whose thread counts
    PtyPeer peer;
    peer.serve([&](const std::string& request) {
        ++calls;
        return testsupport::answer(request == "old" ? "stale\n" : "fresh\n");
    });
    std::error_code error;
    int fd = platform::openSerialPort(peer.path(), error);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "old\n", 4), 4);
    pollfd p{fd, POLLIN, 0};
    // Waiting until the stale reply is readable makes sure the discard has something to drop.
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the stale reply never arrived";
    platform::discardSerialInput(fd);
    ASSERT_EQ(::write(fd, "new\n", 4), 4);
    // Only "fresh\n" comes back, so the already arrived "stale\n" was dropped.
    EXPECT_EQ(readLine(fd), "fresh\n");
    // Two calls show that the discard did not swallow the outgoing "old" request.
    EXPECT_EQ(calls, 2);
    platform::discardSerialInput(fd);  // nothing waiting: returns at once
    platform::closeSerialPort(fd);
}
