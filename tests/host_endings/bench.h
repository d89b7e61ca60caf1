#pragma once
// One simulated instrument for one run of a host program, and what the host
// is given: the plug-in, its configuration document, the point it reads and
// the environment it runs in. For the host-ending tests, whose targets
// define the plug-ins' paths and that of the fake D2XX library.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fastphotometer_plugin/plugin_fixture.h"
#include "tests/manson/manson_documents.h"
#include "tests/sim/itech_ac/itech_ac_simulator.h"
#include "tests/sim/manson/manson_simulator.h"
#include "tests/support/itech_ac_document.h"
#include "tests/support/pty_peer.h"

namespace hostendings {

enum class Line { ssp, itechAc, photometerTcp, photometerPty, photometerUsb };

// The photometer's modes: the real 125 kHz stream keeps its reader threads
// busy; at 1 kHz a sanitizer build on a busy machine keeps up with it, so
// that a read that must succeed gets its fresh samples within its limit (at
// 125 kHz they may back up in the socket behind that limit).
constexpr const char* busyStream = "4";
constexpr const char* easyStream = "1";

struct Bench {
    explicit Bench(Line line, const char* photometerMode = busyStream) {
        if (line == Line::ssp || line == Line::itechAc) {
            peer = std::make_unique<testsupport::PtyPeer>();
            if (line == Line::ssp) {
                plugin = OXA_MANSON_SSP_PLUGIN;
                ssp = std::make_unique<sim::MansonSimulator>(sim::MansonSimulator::Series::ssp);
                ssp->attach(*peer);
                document = oxtest::mansonConfig({{"port", peer->path()}});
                point = 4;  // programmedVoltage: one query each
            } else {
                plugin = OXA_ITECH_7300_PLUGIN;
                ac = std::make_unique<sim::ItechAcSimulator>();
                ac->setOutput(true);
                ac->setProgrammedVoltage(230.0);
                ac->attach(*peer);
                document = oxtest::itechAcConfig({{"port", peer->path()}, {"voltageTolerance", "0.1"}});
                point = 2;  // programmedVoltage: one query each
            }
        } else {
            plugin = OXA_FASTPHOTOMETER_PLUGIN;
            photometer = std::make_unique<plugintest::Photometer>();
            std::map<std::string, std::string> items = {{"average_samples", "125"}, {"mode", photometerMode}};
            if (line == Line::photometerTcp) items = plugintest::operator+(items, photometer->tcp());
            if (line == Line::photometerPty) items = plugintest::operator+(items, photometer->pty());
            if (line == Line::photometerUsb) {
                items["serial"] = "FP0042";
                environment = {std::string("OXA_FTD2XX_LIBRARY=") + OXA_FAKE_FTD2XX,
                               "OXA_FAKE_FTD2XX_DEVICES=FP0042|Fast photometer|" + photometer->server.ptyPath()};
            }
            document = plugintest::document(items);
            point = 2;  // forwardMean: waits for the next 125 samples
        }
        // This toolchain's leak checker cannot read the dynamic thread-local
        // storage of a thread still running at exit (its tracer crashes, with
        // any library that has thread-local data); these hosts end with such
        // threads on purpose, so the leak check leaves thread-local storage out.
        environment.push_back("LSAN_OPTIONS=use_tls=0");
    }

    std::string plugin, document;
    int point = 0;
    std::vector<std::string> environment;
    // Only one of these plays the instrument; each outlives the peer, whose
    // thread calls it, and the host.
    std::unique_ptr<sim::MansonSimulator> ssp;
    std::unique_ptr<sim::ItechAcSimulator> ac;
    std::unique_ptr<testsupport::PtyPeer> peer;
    std::unique_ptr<plugintest::Photometer> photometer;
};

}  // namespace hostendings
