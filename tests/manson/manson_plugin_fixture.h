#pragma once
// What the tests of both Manson plug-ins do through the exports: the plug-in
// loaded in a scratch directory, a pseudo-terminal that plays the supply,
// and single exchanges checked byte for byte, with the trace each call
// writes on standard error (the SSP's; the SDP writes none).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/manson/manson_documents.h"
#include "tests/sim/manson/manson_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

namespace oxtest {

class MansonPluginTest : public ::testing::Test {
protected:
    using Series = sim::MansonSimulator::Series;

    MansonPluginTest(std::string file, Series series) : file_(std::move(file)), series_(series), supply(series) {}

    void SetUp() override {
        dir.makeDir("automation");
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(file_);
    }

    // setConfig with the port and these items; what it printed on standard
    // output into `printed`.
    int configure(std::vector<std::pair<std::string, std::string>> items, std::string& error,
                  std::string* printed = nullptr) {
        items.insert(items.begin(), {"port", peer.path()});
        OutputCapture out(1);
        const int result = plugin->setConfig(mansonConfig(items), &error);
        const std::string text = out.take();
        if (printed) *printed = text;
        return result;
    }
    void connect(std::vector<std::pair<std::string, std::string>> items = {}) {
        std::string error;
        ASSERT_EQ(configure(std::move(items), error), 0) << error;
    }

    // The exports, with an error buffer that starts empty (a text left as it
    // was shows as ""); standard error goes to `trace`.
    int get(int id, double& value, std::string& error) {
        OutputCapture err(2);
        const int result = plugin->getValue(id, value, &error);
        trace = err.take();
        return result;
    }
    int set(int id, double value, std::string& error) {
        OutputCapture err(2);
        const int result = plugin->setValue(id, value, &error);
        trace = err.take();
        return result;
    }

    // The trace of one transaction of `request`; a query answered with
    // `token` adds its response line. Nothing for the SDP.
    std::string traceOf(const std::string& request, const std::string* token = nullptr) const {
        if (series_ == Series::sdp) return "";
        return "REQUEST " + request + "\n" + (token ? "RESPONSE " + *token + "\n" : "");
    }

    // Reading point `id` sends `request` alone; the supply answers `reply`;
    // the read gives `result` and `value` (NaN: the value is left as it was).
    struct Read {
        int id;
        std::string request;
        std::string reply;
        int result;
        double value;
    };
    void expectRead(const Read& c) {
        SCOPED_TRACE(std::to_string(c.id) + ": " + testsupport::printable(c.reply));
        peer.clear();
        peer.play({{c.request, testsupport::answer(c.reply)}});
        double value = 123.0;
        std::string error;
        EXPECT_EQ(get(c.id, value, error), c.result);
        EXPECT_DOUBLE_EQ(value, std::isnan(c.value) ? 123.0 : c.value);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(peer.verify());
    }
    // Writing `value` to point `id` sends `request` alone, acknowledged.
    struct Write {
        int id;
        double value;
        std::string request;
    };
    void expectWrite(const Write& c) {
        SCOPED_TRACE(testsupport::printable(c.request));
        peer.clear();
        peer.play({{c.request, testsupport::answer("OK\r")}});
        std::string error;
        EXPECT_EQ(set(c.id, c.value, error), 0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(trace, traceOf(c.request)) << "one request line, no response line after a command";
        EXPECT_TRUE(peer.verify());
    }

private:
    std::string file_;
    Series series_;

protected:
    ScratchDir dir;
    // Attached by the tests that need a whole supply; it outlives the peer,
    // whose thread calls it.
    sim::MansonSimulator supply;
    testsupport::PtyPeer peer;
    std::unique_ptr<Plugin> plugin;
    std::string trace;  // of the last get or set
};

}  // namespace oxtest
