// liboxphotometer as a program sees it: loaded with dlopen, driven only
// through its twelve exports, against the simulated photometer on a
// pseudo-terminal (named COMn through OXA_PORT_DIR, or by device number in a
// fake sysfs tree). The exports run at the product's own time constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <locale>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "include/oxphotometer.h"
#include "platform/dynamic_library.h"
#include "platform/serial_port.h"
#include "tests/photometer/meter_support.h"
#include "tests/sim/photometer/photometer_simulator.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/photometer/meter_frames.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_program.h"

using namespace std::chrono_literals;
using oxtest::FakeSysfs;
using oxtest::OutputCapture;
using oxtest::ScopedEnvironment;
using photometertest::CallbackLog;
using photometertest::countLines;
using photometertest::finishes;
using photometertest::MeasurementFrame;
using photometertest::pattern;
using photometertest::started;

namespace {

// Opens the library once per instance and resolves all twelve exports by name. It throws if the
// library fails to open or any export is missing, so a test fails when it builds this object
// rather than later through a null function pointer.
struct Library {
    Library() {
        if (!library.open(OXPHOTOMETER_LIBRARY)) throw std::runtime_error(library.lastError());
        init = bind<oxpm_init_fn>("oxpm_init");
        release = bind<oxpm_release_fn>("oxpm_release");
        config = bind<oxpm_config_fn>("oxpm_config");
        measure = bind<oxpm_measure_fn>("oxpm_measure");
        measureText = bind<oxpm_measure_text_fn>("oxpm_measure_text");
        registerCallback = bind<oxpm_register_callback_fn>("oxpm_register_callback");
        readEeprom = bind<oxpm_read_eeprom_fn>("oxpm_read_eeprom");
        writeEeprom = bind<oxpm_write_eeprom_fn>("oxpm_write_eeprom");
        eeprom = bind<oxpm_eeprom_fn>("oxpm_eeprom");
        listDevices = bind<oxpm_list_devices_fn>("oxpm_list_devices");
        nextDevice = bind<oxpm_next_device_fn>("oxpm_next_device");
        version = bind<oxpm_version_fn>("oxpm_version");
    }
    template <class F>
    F bind(const char* name) {
        // A missing symbol gives a null pointer, which is turned into an exception here.
        F f = library.function<F>(name);
        if (!f) throw std::runtime_error(std::string("missing export ") + name);
        return f;
    }

    platform::DynamicLibrary library;
    oxpm_init_fn init;
    oxpm_release_fn release;
    oxpm_config_fn config;
    oxpm_measure_fn measure;
    oxpm_measure_text_fn measureText;
    oxpm_register_callback_fn registerCallback;
    oxpm_read_eeprom_fn readEeprom;
    oxpm_write_eeprom_fn writeEeprom;
    oxpm_eeprom_fn eeprom;
    oxpm_list_devices_fn listDevices;
    oxpm_next_device_fn nextDevice;
    oxpm_version_fn version;
};

// Calls the text export twice: first with no buffer to learn the size, then with a buffer of that
// size. Each call consumes a record, so the returned line comes from the second record. The fill
// byte 0x7f shows any byte the library leaves unwritten. If the first call fails, the result is
// empty; status gets whichever call ran last.
std::string text(Library& lib, void* meter, int* status = nullptr) {
    int size = 0;
    int s = lib.measureText(meter, nullptr, &size);
    if (status) *status = s;
    if (s != 0) return {};
    // The size from the first call includes the terminator, so the returned string ends in '\0'.
    std::string out(static_cast<size_t>(size), '\x7f');
    s = lib.measureText(meter, out.data(), &size);
    if (status) *status = s;
    return out;
}

}  // namespace

// Compares the library's defined symbols with the twelve expected names, so an export that is
// missing or extra fails the test.
TEST(PhotometerLibrary, ExportsExactlyTheTwelveFunctions) {
    std::istringstream symbols(oxtest::definedSymbols(OXPHOTOMETER_LIBRARY));
    std::set<std::string> found;
    for (std::string line; std::getline(symbols, line);)
        if (!line.empty()) found.insert(line);
    const std::set<std::string> expected = {"oxpm_config",       "oxpm_eeprom",      "oxpm_init",
                                            "oxpm_list_devices", "oxpm_measure",     "oxpm_measure_text",
                                            "oxpm_next_device",  "oxpm_read_eeprom", "oxpm_register_callback",
                                            "oxpm_release",      "oxpm_version",     "oxpm_write_eeprom"};
    EXPECT_EQ(found, expected);
    Library lib;
    EXPECT_STREQ(lib.version(), "2.1.3");
}

// Every export given a null meter returns 1 or null without touching its other arguments, while
// releasing null returns 0.
TEST(PhotometerLibrary, NullHandlesAndArguments) {
    Library lib;
    EXPECT_EQ(lib.init(nullptr), nullptr);
    EXPECT_EQ(lib.release(nullptr), 0);
    Measurement m{};
    int size = 100;
    char buffer[8];
    EXPECT_EQ(lib.config(nullptr, 4, 2), 1);
    EXPECT_EQ(lib.measure(nullptr, &m), 1);
    EXPECT_EQ(lib.measureText(nullptr, buffer, &size), 1);
    EXPECT_EQ(lib.registerCallback(nullptr, &CallbackLog::callback, nullptr), 1);
    EXPECT_EQ(lib.readEeprom(nullptr), 1);
    EXPECT_EQ(lib.writeEeprom(nullptr), 1);
    EXPECT_EQ(lib.eeprom(nullptr), nullptr);
    EXPECT_EQ(lib.nextDevice(nullptr), nullptr);

    // Mock meters print an allocation line, so output is captured from here on.
    OutputCapture quiet(1);
    void* mock = lib.init("MOCK1");
    ASSERT_NE(mock, nullptr);
    EXPECT_EQ(lib.measure(mock, nullptr), 1);
    // A null size measures nothing: the next record is still row 0.
    EXPECT_EQ(lib.measureText(mock, buffer, nullptr), 1);
    EXPECT_EQ(lib.measure(mock, &m), 0);
    EXPECT_DOUBLE_EQ(m.illuminance, 10.1);
    lib.release(mock);
}

// The mock serves seven fixed rows. The eighth call returns 1 and leaves the struct untouched, and
// the call after that wraps back to row 0.
TEST(PhotometerLibrary, MockMeterRowsAndTheSharedCursor) {
    Library lib;
    OutputCapture out(1);
    void* first = lib.init("MOCK1");
    ASSERT_NE(first, nullptr);
    const double rows[] = {10.1, 20.2, 30.3, 50.5, 80.8, 100.1, 600.1};
    const int ranges[] = {0, 1, 2, 3, 10, 11, 12};
    const int averages[] = {1, 1, 1, 1, 1, 10, 10};
    const int overflows[] = {0, 0, 0, 0, 0, 2, 3};
    Measurement m{};
    for (int i = 0; i < 7; ++i) {
        // The 0x5a fill makes any field the call did not write show up in the checks.
        std::memset(&m, 0x5a, sizeof m);
        ASSERT_EQ(lib.measure(first, &m), 0) << i;
        EXPECT_DOUBLE_EQ(m.illuminance, rows[i]);
        EXPECT_EQ(m.range, ranges[i]);
        EXPECT_EQ(m.average, averages[i]);
        EXPECT_EQ(m.overflow, overflows[i]);
        EXPECT_EQ(m.auxiliary, 0);
        EXPECT_EQ(m.busy, 0);
        EXPECT_STREQ(m.deviceSerial, "MOCK1");
        EXPECT_GE(m.timestamp, 0);
        // The timestamp is checked to lie within a day counted in milliseconds.
        EXPECT_LT(m.timestamp, 86400000);
    }
    std::memset(&m, 0x5a, sizeof m);
    EXPECT_EQ(lib.measure(first, &m), 1);
    EXPECT_EQ(m.range, 0x5a5a5a5a);  // untouched
    ASSERT_EQ(lib.measure(first, &m), 0);
    EXPECT_DOUBLE_EQ(m.illuminance, 10.1);

    // A second mock adds 100; the two take turns through the same rows.
    void* second = lib.init("MOCK2");
    ASSERT_EQ(lib.measure(second, &m), 0);
    EXPECT_DOUBLE_EQ(m.illuminance, 120.2);
    ASSERT_EQ(lib.measure(first, &m), 0);
    EXPECT_DOUBLE_EQ(m.illuminance, 30.3);
    // Configuration and EEPROM calls succeed on a mock, which has no port.
    EXPECT_EQ(lib.config(first, 1, 2), 0);
    EXPECT_EQ(lib.readEeprom(first), 0);
    EXPECT_EQ(lib.writeEeprom(first), 0);
    EXPECT_NE(lib.eeprom(first), nullptr);
    EXPECT_EQ(lib.release(first), 0);
    EXPECT_EQ(lib.release(second), 0);
    EXPECT_EQ(out.take(),
              "Allocate MockLuxmeter MOCK1\nAllocate MockLuxmeter MOCK2\n"
              "Deallocate MockLuxmeter MOCK1\nDeallocate MockLuxmeter MOCK2\n");
}

// Every call below consumes one row, whatever the buffer.
TEST(PhotometerLibrary, MeasurementTextSizes) {
    Library lib;
    OutputCapture quiet(1);
    void* mock = lib.init("MOCK1");
    const std::string row0 =
        "{\"device_serial\":MOCK1, \"illuminance\":10.1, \"range\":0, \"average\":1, \"overflow\":0}\n";
    const std::string row1 =
        "{\"device_serial\":MOCK1, \"illuminance\":20.2, \"range\":1, \"average\":1, \"overflow\":0}\n";
    const std::string row2 =
        "{\"device_serial\":MOCK1, \"illuminance\":30.3, \"range\":2, \"average\":1, \"overflow\":0}\n";
    int size = -5;
    ASSERT_EQ(lib.measureText(mock, nullptr, &size), 0);  // consumes row 0
    // The size reported is the text's length plus one for the terminating NUL.
    EXPECT_EQ(size, static_cast<int>(row0.size() + 1));

    // A larger buffer: NUL-padded to its end.
    std::string buffer(row1.size() + 6, '\x7f');
    size = static_cast<int>(buffer.size());
    ASSERT_EQ(lib.measureText(mock, buffer.data(), &size), 0);
    // Six spare bytes hold the terminator plus five bytes of padding, all NUL.
    EXPECT_EQ(buffer, row1 + std::string(6, '\0'));

    // Exactly the text's length: no NUL.
    buffer.assign(row2.size() + 4, '\x7f');
    size = static_cast<int>(row2.size());
    ASSERT_EQ(lib.measureText(mock, buffer.data(), &size), 0);
    EXPECT_EQ(buffer, row2 + "\x7f\x7f\x7f\x7f");

    // Shorter: cut. Zero or negative: nothing written.
    buffer.assign(10, '\x7f');
    size = 4;
    ASSERT_EQ(lib.measureText(mock, buffer.data(), &size), 0);
    // Four bytes give the first four characters with no terminator; the rest keep their fill.
    EXPECT_EQ(buffer, "{\"de" + std::string(6, '\x7f'));
    for (int bad : {0, -1, -1000000}) {
        size = bad;
        ASSERT_EQ(lib.measureText(mock, buffer.data(), &size), 0);
        EXPECT_EQ(buffer, "{\"de" + std::string(6, '\x7f'));
    }
    // After the seventh row: 1, nothing written, *size kept.
    size = 10;
    EXPECT_EQ(lib.measureText(mock, buffer.data(), &size), 1);
    EXPECT_EQ(size, 10);
    lib.release(mock);
}

TEST(PhotometerLibrary, LongNamesLeaveTheSerialTerminated) {
    Library lib;
    OutputCapture quiet(1);
    // 'MOCK' plus 251 characters makes the 255-character name.
    const std::string name = "MOCK" + std::string(251, 'n');  // 255 characters
    void* mock = lib.init(name.c_str());
    Measurement m;
    // The 'x' fill would leave strlen running past the field if no terminator were written.
    std::memset(&m, 'x', sizeof m);
    const int status = lib.measure(mock, &m);
    int textStatus = 0;
    const std::string line = text(lib, mock, &textStatus);  // rows 1 and 2
    lib.release(mock);
    quiet.take();
    ASSERT_EQ(status, 0);
    // The serial is cut to 254 characters plus its terminator, in the struct and in the text
    // alike.
    EXPECT_EQ(std::strlen(m.deviceSerial), 254u);
    EXPECT_EQ(std::string(m.deviceSerial), name.substr(0, 254));
    EXPECT_EQ(textStatus, 0);
    EXPECT_EQ(line, "{\"device_serial\":" + name.substr(0, 254) +
                        ", \"illuminance\":30.3, \"range\":2, \"average\":1, \"overflow\":0}\n" + '\0');
}

namespace {

// A host's locale with a decimal comma.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

}  // namespace

// The comma locale is installed before the library is loaded. Row 1, the one text() returns, must
// still print 20.2 with a point.
TEST(PhotometerLibrary, IlluminanceTextKeepsTheClassicLocale) {
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    Library lib;
    OutputCapture quiet(1);
    void* mock = lib.init("MOCK1");
    const std::string line = text(lib, mock);
    lib.release(mock);
    // Restored before the checks so a failing check cannot leave the comma locale to later tests.
    std::locale::global(std::locale::classic());
    quiet.take();
    EXPECT_NE(line.find("\"illuminance\":20.2,"), std::string::npos) << line;
}

namespace {

// A photometer on COM3 (OXA_PORT_DIR) played by the simulator.
class LibraryOnPort : public ::testing::Test {
protected:
    // COM3 in the port directory links to the simulator's pseudo-terminal, so init("COM3") opens
    // it.
    void SetUp() override {
        simulator.attach(peer);
        std::filesystem::create_symlink(peer.path(), ports.path() + "/COM3");
    }
    // Releases any meter a test left open, which also ends any call still blocked on it.
    void TearDown() override { close(); }

    void open(const std::string& name = "COM3") {
        OutputCapture quiet(1);
        meter = lib.init(name.c_str());
        ASSERT_NE(meter, nullptr);
    }
    void close() {
        if (!meter) return;
        OutputCapture quiet(1);
        EXPECT_EQ(lib.release(meter), 0);
        meter = nullptr;
    }
    // Measures on a worker thread while feeding the frame to the peer. If the call never returns,
    // releasing the meter ends it, so get() cannot hang.
    std::pair<int, Measurement> measureNext(const MeasurementFrame& frame) {
        auto call = started([&] {
            Measurement m{};
            const int status = lib.measure(meter, &m);
            return std::make_pair(status, m);
        });
        if (!photometertest::feedUntilDone(peer, frame.bytes(), call)) {
            ADD_FAILURE() << "no measurement";
            close();  // ends the call
        }
        return call.get();
    }

    // Environment guards come after what they point at: sysfs before root and ports before
    // portDir.
    FakeSysfs sysfs;
    ScopedEnvironment root{"OXA_SYSFS_ROOT", sysfs.root()};
    oxtest::ScratchDir ports;
    ScopedEnvironment portDir{"OXA_PORT_DIR", ports.path()};
    Library lib;
    sim::PhotometerSimulator simulator;
    testsupport::PtyPeer peer;
    CallbackLog log;
    void* meter = nullptr;
};

}  // namespace

TEST_F(LibraryOnPort, RecordsAt76800Baud) {
    open();
    // The line as the library set it, read through the peer's own end.
    const platform::SerialLine line = peer.lineSettings();
    EXPECT_EQ(line.baudRate, 76800u);
    EXPECT_EQ(line.dataBits, 8);
    // Held exclusively: nobody else opens it.
    std::error_code error;
    // The library holds the port exclusively, so this second open fails. If it opened anyway, the
    // descriptor is closed so it does not leak.
    const int fd = platform::openSerialPort(peer.path(), error);
    EXPECT_LT(fd, 0);
    if (fd >= 0) platform::closeSerialPort(fd);

    MeasurementFrame frame;
    frame.reading = 12344;
    frame.range = 2;
    frame.average = 16;
    frame.overflow = 1;
    frame.auxiliary = 77;
    frame.timestamp = 987654;
    const auto [status, m] = measureNext(frame);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(m.illuminance, 12);
    EXPECT_EQ(m.range, 2);
    EXPECT_EQ(m.average, 16);
    EXPECT_EQ(m.overflow, 1);
    EXPECT_EQ(m.auxiliary, 77);
    EXPECT_EQ(m.timestamp, 987654);
    // The serial field holds the name that was passed to init.
    EXPECT_STREQ(m.deviceSerial, "COM3");
    EXPECT_STREQ(m.unit, "lx");
    EXPECT_EQ(m.raw[3], 4);

    // A busy record does not end the call.
    auto call = started([&] {
        Measurement r{};
        lib.measure(meter, &r);
        return r;
    });
    std::this_thread::sleep_for(30ms);
    MeasurementFrame busy;
    busy.busy = 3;
    busy.reading = 1000;
    peer.send(busy.bytes());
    // A frame with its busy field set gives no result, so the call is still waiting after 200 ms.
    EXPECT_FALSE(finishes(call, 200ms));
    MeasurementFrame ready;
    ready.reading = 4000;
    if (!photometertest::feedUntilDone(peer, ready.bytes(), call)) {
        close();
        FAIL() << "no measurement";
    }
    EXPECT_DOUBLE_EQ(call.get().illuminance, 4);

    // text() measures twice; the line checked is the one from the second record.
    auto textCall = started([&] { return text(lib, meter); });
    if (!photometertest::feedUntilDone(peer, frame.bytes(), textCall)) {
        close();
        FAIL() << "no measurement text";
    }
    EXPECT_EQ(
        textCall.get(),
        std::string("{\"device_serial\":COM3, \"illuminance\":12, \"range\":2, \"average\":16, \"overflow\":1}\n") +
            '\0');
}

// Each record reaches the callback with flag 0. A hang-up delivers flag 1 with an all-zero record.
TEST_F(LibraryOnPort, CallbacksForRecordsAndCommunicationErrors) {
    open();
    EXPECT_EQ(lib.registerCallback(meter, &CallbackLog::callback, &log), 0);
    MeasurementFrame frame;
    frame.reading = 777000;
    peer.send(frame.bytes() + frame.bytes());
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.flags(), (std::vector<int>{0, 0}));
    EXPECT_DOUBLE_EQ(log.records()[1].illuminance, 777);
    EXPECT_STREQ(log.records()[1].deviceSerial, "COM3");

    // Capture starts only now, so the communication-error trace is caught.
    OutputCapture out(1);
    peer.hangUp();
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.flags()[2], 1);
    const Measurement zero{};
    EXPECT_EQ(std::memcmp(&log.records()[2], &zero, sizeof zero), 0);
    // The failed reads keep coming, a second apart; a null callback stops them.
    EXPECT_EQ(lib.registerCallback(meter, nullptr, nullptr), 0);
    Measurement m{};
    EXPECT_EQ(lib.measure(meter, &m), 1);
    close();
    EXPECT_EQ(log.flags().size(), 3u);
    EXPECT_GE(countLines(out.take(), "[trace]   Communication error - device not connected\n"), 1u);
}

// Once opened, "R482" is looked up as a device number and matches LUMR482X on ttyUSB0, whose
// device node is the peer.
TEST_F(LibraryOnPort, ConfigurationFramesOfALuminanceMeterFoundByDeviceNumber) {
    oxtest::FakeUsbDevice usb;
    usb.serial = "LUMR482X";
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", usb, peer.path());
    OutputCapture out(1);
    meter = lib.init("R482");
    std::vector<int> statuses;
    if (meter) {
        for (const auto& [avg, mode] : {std::pair<unsigned, int>{8, 4}, {8, 14}, {8, 8}, {1, 12}, {3, 2}})
            statuses.push_back(lib.config(meter, avg, mode));
    }
    // Before any check: a failure is printed on standard output.
    const std::string printed = out.take();
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0, 0}));
    // The expected bytes are the five frames in call order. The (average, mode) pairs passed to
    // config do not appear unchanged in them: (8, 4), for one, yields configurationFrame(2, 8).
    const std::string config = [] {
        std::string all;
        for (auto f :
             {corvane::configurationFrame(2, 8), corvane::configurationFrame(12, 8), corvane::configurationFrame(8, 8),
              corvane::configurationFrame(12, 2), corvane::configurationFrame(2, 4)})
            all += photometertest::toString(f);
        return all;
    }();
    // Waits until as many bytes as expected have arrived, then lets the line settle before
    // comparing.
    peer.waitReceived(config.size());  // the last frame may still be on its way
    peer.settle();
    EXPECT_EQ(photometertest::hexBytes(peer.received()), photometertest::hexBytes(config));
    close();
    // The fake device sets only its serial, so the three descriptions print empty.
    EXPECT_NE(printed.find("port: " + sysfs.root() +
                           "/dev/ttyUSB0 bus_desc:  usb_desc:  manufacturer:  "
                           "device_number: LUMR482X\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("[trace]   Config avg:8 mode: 14\n"), std::string::npos);
    EXPECT_NE(printed.find("[trace]   Config avg:1 mode: 12\n"), std::string::npos);
}

TEST_F(LibraryOnPort, ConfigWithoutAMeterFails) {
    // init returns a handle even for a port that does not exist, since open() asserts it is not
    // null, but config on it then fails with 1.
    open("COM9");  // no such port
    EXPECT_EQ(lib.config(meter, 4, 2), 1);
}

// Each of the 64 pages holds 8 bytes. Despite a stray page frame and one corrupt answer, all 512
// bytes arrive intact; the corrupt answer accounts for the single CRC line.
TEST_F(LibraryOnPort, EepromReadWithStrayAndCorruptPages) {
    simulator.setEeprom(pattern(5));
    simulator.corruptAnswers(1);
    open();
    OutputCapture out(1);
    // A page nobody asked for, then the read.
    peer.send(photometertest::pageFrame(40, {9, 9, 9, 9, 9, 9, 9, 9}));
    // Gives the stray frame time to arrive before the read begins.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(lib.readEeprom(meter), 0);
    const unsigned char* image = lib.eeprom(meter);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::memcmp(image, pattern(5).data(), 512), 0);
    close();
    const std::string printed = out.take();
    EXPECT_EQ(countLines(printed, "[trace]   Page: "), 64u);
    EXPECT_EQ(countLines(printed, "[trace]   CRC "), 1u);
    EXPECT_EQ(countLines(printed, "[trace]   KONIEC ODCZYTU EEPROM\n"), 1u);
    std::ostringstream last;
    // Page 63 covers bytes 504 to 511, printed in hex and separated by spaces.
    last << "[trace]   Page: 63 : " << std::hex;
    for (int b = 504; b < 512; ++b) last << (b > 504 ? " " : "") << static_cast<unsigned>(pattern(5)[b]);
    EXPECT_NE(printed.find(last.str() + "\n"), std::string::npos) << last.str();
}

TEST_F(LibraryOnPort, EepromWriteSendsEveryPageFrame) {
    open();
    // eeprom() returns the writable image that writeEeprom sends.
    unsigned char* image = lib.eeprom(meter);
    std::memcpy(image, pattern(8).data(), 512);
    OutputCapture out(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.writeEeprom(meter), 0);
    // Each of the 64 pages takes at least 200 ms at the library's own timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 64 * 200ms);
    peer.settle();
    std::string expected;
    for (int p = 0; p < 64; ++p)
        expected += photometertest::toString(corvane::pageWriteFrame(p, pattern(8).data() + 8 * p));
    EXPECT_EQ(peer.received(), expected);
    EXPECT_EQ(simulator.eeprom(), pattern(8));
    close();
    EXPECT_EQ(countLines(out.take(), "[trace]   page:"), 64u);
}

// A measure waiting for frames and an EEPROM read waiting on a silent simulator both return 1
// within 500 ms of release, and no callback fires.
TEST_F(LibraryOnPort, ReleaseEndsBlockedCallsPromptly) {
    open();
    OutputCapture quiet(1);
    EXPECT_EQ(lib.registerCallback(meter, &CallbackLog::callback, &log), 0);
    auto measuring = started([&] {
        Measurement m{};
        return lib.measure(meter, &m);
    });
    simulator.setSilent(true);
    auto reading = started([&] { return lib.readEeprom(meter); });
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.release(meter), 0);
    meter = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    ASSERT_TRUE(finishes(measuring));
    ASSERT_TRUE(finishes(reading));
    EXPECT_EQ(measuring.get(), 1);
    EXPECT_EQ(reading.get(), 1);
    EXPECT_TRUE(log.flags().empty());
}

// The exported nextDevice takes no stream; its release lines go to standard output. ttyUSB0's node
// is the peer, so opening FTAAAA reaches the simulator.
TEST_F(LibraryOnPort, DeviceListThroughTheExports) {
    oxtest::FakeUsbDevice a, b;
    a.busPath = "1-1";
    a.serial = "FTAAAA";
    b.busPath = "1-2";
    b.serial = "FTBBBB";
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", a, peer.path());
    sysfs.addUsbPort("ttyUSB1", "ftdi_sio", b);
    OutputCapture out(1);
    OXDeviceList* list = lib.listDevices();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(lib.nextDevice(&list), "FTAAAA");
    EXPECT_STREQ(lib.nextDevice(&list), "FTBBBB");
    EXPECT_EQ(lib.nextDevice(&list), nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(lib.nextDevice(&list), nullptr);
    lib.listDevices();
    EXPECT_STREQ(lib.nextDevice(nullptr), "FTAAAA");
    EXPECT_STREQ(lib.nextDevice(nullptr), "FTBBBB");
    EXPECT_EQ(lib.nextDevice(nullptr), nullptr);
    EXPECT_EQ(lib.nextDevice(nullptr), nullptr);
    // One release line for each list walked to its end.
    EXPECT_EQ(out.take(), "Release OXDeviceList \nRelease OXDeviceList \n");

    // A meter opened by its device number.
    open("FTAAAA");
    const auto [status, m] = measureNext(MeasurementFrame());
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(m.deviceSerial, "FTAAAA");
}

TEST(PhotometerSimulatorProgram, StreamsToTheLibraryAndAnswersPages) {
    namespace fs = std::filesystem;
    // With no USB ports, init("COM4") finds no device number and takes the name as a port in
    // OXA_PORT_DIR.
    FakeSysfs sysfs;  // no USB ports: the name is a port
    ScopedEnvironment root{"OXA_SYSFS_ROOT", sysfs.root()};
    oxtest::ScratchDir ports;
    ScopedEnvironment portDir{"OXA_PORT_DIR", ports.path()};
    const std::string link = ports.path() + "/COM4";
    oxtest::SimulatorProgram program = oxtest::startSimulator(
        OXA_SIM_PHOTOMETER_PROGRAM, {"--link", link, "--lux", "523.456", "--range", "1", "--rate", "50"});
    struct Stopper {
        oxtest::SimulatorProgram& program;
        ~Stopper() { oxtest::stopSimulator(program); }  // also when an assertion leaves early
    } stopper{program};
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    EXPECT_EQ(fs::read_symlink(link).string(), program.path);
    {
        Library lib;
        OutputCapture quiet(1);
        void* meter = lib.init("COM4");
        ASSERT_NE(meter, nullptr);
        Measurement m{};
        auto measuring = started([&] { return lib.measure(meter, &m); });
        if (!finishes(measuring)) lib.release(meter);  // ends the call
        ASSERT_EQ(measuring.get(), 0);
        EXPECT_DOUBLE_EQ(m.illuminance, 523.5) << "--lux at the resolution of --range";
        EXPECT_EQ(m.range, 1);
        EXPECT_STREQ(m.deviceSerial, "COM4");

        // The simulator's own image: byte i holds i * 7 + 1.
        ASSERT_EQ(lib.readEeprom(meter), 0);
        const unsigned char* image = lib.eeprom(meter);
        ASSERT_NE(image, nullptr);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(image[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
        EXPECT_EQ(lib.release(meter), 0);
    }
    // The program exits with status 0 and removes the link it created.
    EXPECT_EQ(oxtest::stopSimulator(program), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the program";
}
