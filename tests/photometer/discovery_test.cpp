// Finding photometers in a sysfs tree of our own: which ports are FTDI
// meters, their device numbers, the port listing and the device lists.
#include "photometer/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/usb_serial_ports.h"
#include "tests/support/fake_sysfs.h"

using oxtest::FakeSysfs;
using oxtest::FakeUsbDevice;
using oxtest::ScopedEnvironment;

namespace {

// Fills the four strings the tests vary. Every other field, such as the vendor and product ids
// that the first test reads back as 0403 and 6001, keeps whatever FakeUsbDevice gives it.
FakeUsbDevice usb(const std::string& busPath, const std::string& serial, const std::string& product = "USB Photometer",
                  const std::string& manufacturer = "FTDI") {
    FakeUsbDevice d;
    d.busPath = busPath;
    d.serial = serial;
    d.product = product;
    d.manufacturer = manufacturer;
    return d;
}

// Each test gets its own fake sysfs tree, with OXA_SYSFS_ROOT pointing at it for the test's
// lifetime. The order of the members matters: sysfs is built before root reads sysfs.root(), and
// root is destroyed first, so the variable is restored before the tree goes.
class Discovery : public ::testing::Test {
protected:
    FakeSysfs sysfs;
    ScopedEnvironment root{"OXA_SYSFS_ROOT", sysfs.root()};
};

}  // namespace

// Only the three USB-backed ports are listed; the plain ttyS0 and the virtual tty1 are left out.
// The list is sorted by name, ttyACM0 before ttyUSB0 before ttyUSB1, whatever order the ports were
// added in.
TEST_F(Discovery, UsbPortsWithTheirStringsSortedByName) {
    FakeUsbDevice carriageReturns = usb("1-2", "B77", "Meter\r", "Corvane");
    // The product carries a stray carriage return and the line ends in CRLF, so both kinds of line
    // ending are stripped from the strings that are read back.
    carriageReturns.lineEnd = "\r\n";
    sysfs.addUsbPort("ttyUSB1", "ftdi_sio", carriageReturns);
    FakeUsbDevice bare = usb("1-3", "");
    bare.product.clear();
    bare.manufacturer.clear();
    sysfs.addUsbPort("ttyACM0", "cdc_acm", bare);
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", usb("1-1", "A1"));
    sysfs.addPlainPort("ttyS0");
    sysfs.addVirtualTty("tty1");

    const auto ports = platform::listUsbSerialPorts();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "ttyACM0");
    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[0].serial, "");
    EXPECT_EQ(ports[0].product, "");
    EXPECT_EQ(ports[1].name, "ttyUSB0");
    EXPECT_EQ(ports[1].devicePath, sysfs.root() + "/dev/ttyUSB0");
    EXPECT_EQ(ports[1].vendorId, "0403");
    EXPECT_EQ(ports[1].productId, "6001");
    EXPECT_EQ(ports[1].usbPath, "1-1");
    EXPECT_EQ(ports[2].serial, "B77");
    EXPECT_EQ(ports[2].product, "Meter");  // every line end stripped
    EXPECT_EQ(ports[2].manufacturer, "Corvane");
}

// A missing tree gives no ports, but listDevices still hands out a list. Its first nextDevice call
// finds it empty, releases it and prints the release line.
TEST_F(Discovery, NoTreeNoPorts) {
    ScopedEnvironment nowhere("OXA_SYSFS_ROOT", sysfs.root() + "/missing");
    EXPECT_TRUE(platform::listUsbSerialPorts().empty());
    OXDeviceList* list = corvane::listDevices();
    std::ostringstream out;
    EXPECT_EQ(corvane::nextDevice(&list, out), nullptr);
    EXPECT_EQ(out.str(), "Release OXDeviceList \n");
}

TEST_F(Discovery, FtdiPortsByTheirDriverGetTheUsbSerialAsDeviceNumber) {
    // The USB strings may be the meter maker's: the driver decides.
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", usb("1-1", "FT4XK2", "Luxmeter", "Corvane"));
    // Neither the cp210x port nor the cdc_acm port claiming FTDI as its maker gets a device
    // number; ports stay sorted by name, so index 1 is ttyUSB0.
    sysfs.addUsbPort("ttyUSB1", "cp210x", usb("1-2", "0001", "CP2102", "Silicon Labs"));
    sysfs.addUsbPort("ttyACM0", "cdc_acm", usb("1-3", "FTDI-LOOKALIKE", "Gadget", "FTDI"));
    std::vector<corvane::DeviceInfo> ports;
    corvane::enumerateDevices(ports);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].portName, sysfs.root() + "/dev/ttyACM0");
    EXPECT_EQ(ports[0].deviceNumber, "");
    EXPECT_EQ(ports[1].deviceNumber, "FT4XK2");
    EXPECT_EQ(ports[1].busDesc, "Luxmeter");
    // Both descriptions come from the USB product string.
    EXPECT_EQ(ports[1].usbDesc, "Luxmeter");
    EXPECT_EQ(ports[1].manufacturer, "Corvane");
    EXPECT_EQ(ports[1].vid, "VID_0403");
    EXPECT_EQ(ports[1].pid, "PID_6001");
    EXPECT_EQ(ports[2].deviceNumber, "");
}

// resolvePort prints each record up to and including the match. "AB12" is contained in both
// AB12CD34 and AB12EEEE, so ttyUSB1 wins and ttyUSB2 is never printed.
TEST_F(Discovery, ResolvePortListsThePortsUpToTheMatch) {
    sysfs.addUsbPort("ttyUSB0", "cp210x", usb("1-1", "X9", "CP2102", "Silicon Labs"));
    sysfs.addUsbPort("ttyUSB1", "ftdi_sio", usb("1-2", "AB12CD34", "USB Photometer", "FTDI"));
    sysfs.addUsbPort("ttyUSB2", "ftdi_sio", usb("1-3", "AB12EEEE", "USB Photometer", "FTDI"));
    const std::string dev = sysfs.root() + "/dev/";
    std::ostringstream out;
    EXPECT_EQ(corvane::resolvePort("AB12", out), dev + "ttyUSB1");  // the first whose number contains it
    EXPECT_EQ(out.str(), "port: " + dev +
                             "ttyUSB0 bus_desc: CP2102 usb_desc: CP2102 manufacturer: Silicon Labs device_number: \n"
                             "port: " +
                             dev +
                             "ttyUSB1 bus_desc: USB Photometer usb_desc: USB Photometer manufacturer: FTDI "
                             "device_number: AB12CD34\n");
    std::ostringstream more;
    EXPECT_EQ(corvane::resolvePort("EEEE", more), dev + "ttyUSB2");
    // The empty string is contained in every number, even ttyUSB0's empty one, so the first record
    // is the match.
    EXPECT_EQ(corvane::resolvePort("", more), dev + "ttyUSB0");  // empty: the first record
    std::ostringstream none;
    EXPECT_EQ(corvane::resolvePort("COM3", none), "COM3");  // no match: a port name
    const std::string listing = none.str();
    // With no match all three records were printed, so there are three newlines.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3);
}

TEST_F(Discovery, DeviceListsWalkedByHandleAndAsTheCurrentList) {
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", usb("1-1", "FT0001"));
    sysfs.addUsbPort("ttyUSB1", "cp210x", usb("1-2", "OTHER"));
    // Only ftdi_sio ports with a number longer than one character are listed, which leaves FT0001
    // and FT0002.
    sysfs.addUsbPort("ttyUSB2", "ftdi_sio", usb("1-3", "7"));  // one character: not listed
    sysfs.addUsbPort("ttyUSB3", "ftdi_sio", usb("1-4", "FT0002"));
    std::ostringstream out;

    OXDeviceList* list = corvane::listDevices();
    ASSERT_NE(list, nullptr);
    OXDeviceList* copy = list;
    EXPECT_STREQ(corvane::nextDevice(&list, out), "FT0001");
    EXPECT_STREQ(corvane::nextDevice(&list, out), "FT0002");
    // Nothing is printed while walking. The release line appears only when the end is reached, and
    // the handle is then set to null.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(corvane::nextDevice(&list, out), nullptr);
    EXPECT_EQ(out.str(), "Release OXDeviceList \n");
    EXPECT_EQ(list, nullptr);
    // A null handle has nothing to walk: it returns null and prints nothing, as the unchanged
    // output below shows.
    EXPECT_EQ(corvane::nextDevice(&list, out), nullptr);
    // The released list was the current one: it is no longer.
    EXPECT_EQ(corvane::nextDevice(nullptr, out), nullptr);
    EXPECT_EQ(out.str(), "Release OXDeviceList \n");
    (void)copy;

    // A null handle walks the list created last.
    OXDeviceList* first = corvane::listDevices();
    OXDeviceList* second = corvane::listDevices();
    // The null handle and &second share one cursor. The current list gives FT0001, so the walk
    // through second continues at FT0002.
    EXPECT_STREQ(corvane::nextDevice(nullptr, out), "FT0001");
    EXPECT_STREQ(corvane::nextDevice(&second, out), "FT0002");
    // Reaching the end through the null handle releases the current list.
    EXPECT_EQ(corvane::nextDevice(nullptr, out), nullptr);  // releases it
    EXPECT_EQ(corvane::nextDevice(nullptr, out), nullptr);
    // Its maker's handle now reads as an ended list, never as freed memory.
    EXPECT_EQ(corvane::nextDevice(&second, out), nullptr);
    EXPECT_EQ(second, nullptr);
    // The older list is still the caller's to walk.
    EXPECT_STREQ(corvane::nextDevice(&first, out), "FT0001");
    EXPECT_STREQ(corvane::nextDevice(&first, out), "FT0002");
    EXPECT_EQ(corvane::nextDevice(&first, out), nullptr);
    EXPECT_EQ(first, nullptr);
}
