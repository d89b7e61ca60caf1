#pragma once
// The fast photometer plug-in facing the simulated photometer over loopback
// TCP, a pseudo-terminal (COMn through OXA_PORT_DIR) or the fake D2XX
// library: the configuration documents the tests send, the requests the
// photometer must receive, and the values it must report.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "calibration_data.h"
#include "photometer_frames.h"
#include "sample_record.h"
#include "tests/fastphotometer_engine/engine_fixture.h"
#include "tests/fastphotometer_links/port_dir.h"
#include "tests/sim/fastphotometer/fastphotometer_server.h"
#include "tests/sim/fastphotometer/fastphotometer_simulator.h"
#include "tests/support/plugin.h"

namespace plugintest {

using enginetest::eventually;
using enginetest::hexText;
using namespace std::chrono_literals;

// The requests of the conversation, as the photometer receives them.
inline const std::string kStop = "55 CC 00 00 00 DB FF";
inline const std::string kStart1k = "55 CC 01 00 00 EC CF";
inline const std::string kStart10k = "55 CC 02 00 00 B5 9F";
inline const std::string kStart100k = "55 CC 03 00 00 82 AF";
inline const std::string kStart125k = "55 CC 04 00 00 07 3F";
inline const std::vector<std::string> kReadBanks = {"55 CC 0A 00 1C CF 83", "55 CC 0A 00 1D DF A2",
                                                    "55 CC 0A 00 1E EF C1", "55 CC 0A 00 1F FF E0"};
inline const std::vector<std::string> kAnnounceBanks = {"55 CC 09 00 1C 96 D3", "55 CC 09 00 1D 86 F2",
                                                        "55 CC 09 00 1E B6 91", "55 CC 09 00 1F A6 B0"};

// The COM port number the pseudo-terminal is reached by.
constexpr int kComPort = 7;

// A configuration document. The link items and the mode are always written
// (the plug-in keeps item values between documents), defaulting to no link
// and mode 4; `items` adds or overrides.
inline std::string document(const std::map<std::string, std::string>& items, bool withLinkDefaults = true) {
    std::map<std::string, std::string> all;
    if (withLinkDefaults) all = {{"serial", ""}, {"port", "0"}, {"tcp_address", ""}, {"tcp_port", "0"}, {"mode", "4"}};
    for (const auto& [name, value] : items) all[name] = value;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<oxautomation version=\"1.6.0\"><device id=\"0\" name=\"OXFastPhotometer\"><configuration>";
    for (const auto& [name, value] : all) xml += "<item name=\"" + name + "\">" + value + "</item>";
    return xml + "</configuration></device></oxautomation>";
}

// The calibrated value the photometer's record gives a raw sample.
inline double calibratedOf(const CalibrationData& record, double raw, double* current = nullptr) {
    SampleRecord s;
    s.raw = static_cast<float>(raw);
    record.convert(s);
    if (current) *current = s.current;
    return s.calibrated;
}

inline CalibrationData decoded(const std::vector<std::uint8_t>& image) {
    CalibrationData record;
    EXPECT_TRUE(record.decode(image));
    return record;
}

// The photometer with both its lines, COMn naming its pseudo-terminal.
// Declared before the plug-in so that the plug-in (and its link's reader)
// goes first.
struct Photometer {
    Photometer() { ports.add(kComPort, server.ptyPath()); }

    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : simulator.requests()) out.push_back(hexText(r.bytes));
        return out;
    }
    // The TCP items of a document for this photometer.
    std::map<std::string, std::string> tcp() const {
        return {{"tcp_address", "127.0.0.1"}, {"tcp_port", std::to_string(server.tcpPort())}};
    }
    std::map<std::string, std::string> pty() const { return {{"port", std::to_string(kComPort)}}; }

    sim::FastPhotometerSimulator simulator;
    sim::FastPhotometerServer server{simulator};
    linktest::PortDir ports;
};

inline std::map<std::string, std::string> operator+(std::map<std::string, std::string> a,
                                                    const std::map<std::string, std::string>& b) {
    for (const auto& [name, value] : b) a[name] = value;
    return a;
}

}  // namespace plugintest
