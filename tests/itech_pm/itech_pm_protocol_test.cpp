// How the power meter's replies become values: the FETCH rewrite, the "%"
// scale, the harmonic array split and the harmonic index a host selects.
#include "drivers/itech_pm/itech_pm_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace itech_pm;

namespace {

// A value no case ever writes, so an entry that still holds it after a split shows the split did
// not store anything there.
constexpr double untouched = -12345.0;

// A table as the device has it, every entry marked as not written.
std::vector<double> freshTable() {
    // Sixty-four entries is more than the 51 a split may fill, so the checks on entries past the
    // stored count can catch a write beyond entry 50.
    return std::vector<double>(64, untouched);
}

}  // namespace

// requestFor swaps MEASURE for FETCH only when its flag is false; a request without MEASURE passes
// through unchanged. scaleFor gives 100 only for exactly "%". scalarValue reads the leading number
// and multiplies it by the scale: "0.05" with 100 gives 5, "-113,..." stops at the comma and gives
// -113, and text with no number gives 0.
TEST(ItechPmProtocol, RequestsAndScale) {
    EXPECT_EQ(requestFor("MEASURE:SCALAR:CURRENT:AC?", false), "FETCH:SCALAR:CURRENT:AC?");
    EXPECT_EQ(requestFor("MEASURE:SCALAR:CURRENT:AC?", true), "MEASURE:SCALAR:CURRENT:AC?");
    EXPECT_EQ(requestFor("SYSTEM:ERROR?", false), "SYSTEM:ERROR?");
    EXPECT_EQ(scaleFor("%"), 100.0);
    for (const char* unit : {"", "A", "%%", " %", "0-50"}) EXPECT_EQ(scaleFor(unit), 1.0) << unit;
    EXPECT_EQ(scalarValue("0.05\n", 100.0), 5.0);
    EXPECT_EQ(scalarValue("-113,\"Undefined header\"\n", 1.0), -113.0);
    EXPECT_EQ(scalarValue("abc\n", 100.0), 0.0);
}

// Each case lists the entries written from entry 0 before the split ends; `stored` must equal that
// count even when the split fails partway.
TEST(ItechPmProtocol, ArraySplit) {
    struct Case {
        std::string reply;
        double scale;
        std::vector<double> entries;  // written from entry 0
        bool complete;
        std::string failure;
    };
    // A failing piece leaves the entries before it written and names its zero-based position. "1,
    // 2" fails at position 1 because the blank after the comma separates an empty piece.
    const Case cases[] = {
        {"1,2,3\n", 1.0, {1, 2, 3}, true, ""},
        {"1 2\n3,4\n", 1.0, {1, 2, 3, 4}, true, ""},  // every separator, and what followed the line
        {"0.01,0.5\n", 100.0, {1, 50}, true, ""},
        {"\t+1.5V,-2e1x\r\n", 1.0, {1.5, -20}, true, ""},  // a leading tab, tails ignored
        {"1,2", 1.0, {1, 2}, true, ""},                    // no final separator: the rest is a piece
        {"", 1.0, {}, true, ""},
        {"\n", 1.0, {}, false, "Harmonic array reply: no number at position 0"},
        {"1,,2\n", 1.0, {1}, false, "Harmonic array reply: no number at position 1"},
        {"1, 2\n", 1.0, {1}, false, "Harmonic array reply: no number at position 1"},
        {"1,+-2\n", 1.0, {1}, false, "Harmonic array reply: no number at position 1"},
        {"1,2,abc,4\n", 1.0, {1, 2}, false, "Harmonic array reply: no number at position 2"},
        {"1e400\n", 1.0, {}, false, "Harmonic array reply: number out of range at position 0"},
        {"5,-1e-400\n", 1.0, {5}, false, "Harmonic array reply: number out of range at position 1"},
    };
    // Every case starts from a fresh table, so any entry past `stored` must still hold the marker.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<double> table = freshTable();
        const ArraySplit split = splitHarmonics(c.reply, c.scale, table.data());
        EXPECT_EQ(split.complete, c.complete);
        EXPECT_EQ(split.failure, c.failure);
        // ASSERT ends the case on a wrong count, so the loops below never compare against the
        // wrong number of entries.
        ASSERT_EQ(split.stored, c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_DOUBLE_EQ(table[i], c.entries[i]) << i;
        for (size_t i = c.entries.size(); i < table.size(); ++i) EXPECT_EQ(table[i], untouched) << i;
    }
}

// Sixty numbers, with commas and blanks alternating as separators. Number i goes to entry i, so
// table[50] holds 50. The split ends complete after 51 numbers and never reaches the trailing "x",
// which would otherwise fail it.
TEST(ItechPmProtocol, ArraySplitStopsAfter51Numbers) {
    std::string reply;
    for (int i = 0; i < 60; ++i) reply += std::to_string(i) + (i % 2 ? " " : ",");
    reply += "x\n";  // never reached
    std::vector<double> table = freshTable();
    const ArraySplit split = splitHarmonics(reply, 1.0, table.data());
    EXPECT_TRUE(split.complete);
    EXPECT_EQ(split.stored, 51u);
    EXPECT_EQ(table[50], 50.0);
    for (size_t i = 51; i < table.size(); ++i) EXPECT_EQ(table[i], untouched) << i;
}

// Per these cases, the index is truncated toward zero and clamped to 0..50. Negatives, -inf and
// denorm_min give 0, 3.9 gives 3 and 49.999 gives 49. Values of 50 or above, including inf, the
// double maximum and 2^32, give 50 rather than wrapping.
TEST(ItechPmProtocol, HarmonicIndex) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, unsigned> cases[] = {{0.0, 0},
                                                 {-0.0, 0},
                                                 {-0.5, 0},
                                                 {-5.0, 0},
                                                 {-inf, 0},
                                                 {-1e300, 0},
                                                 {3.9, 3},
                                                 {49.999, 49},
                                                 {50.0, 50},
                                                 {50.5, 50},
                                                 {75.0, 50},
                                                 {inf, 50},
                                                 {1e20, 50},
                                                 {4294967296.0, 50},
                                                 {std::numeric_limits<double>::denorm_min(), 0},
                                                 {std::numeric_limits<double>::max(), 50}};
    for (const auto& [value, index] : cases) {
        // Starting at 99 makes a call that reports success without writing the index show up as a
        // mismatch.
        unsigned selected = 99;
        EXPECT_TRUE(harmonicIndexFor(value, selected)) << value;
        EXPECT_EQ(selected, index) << value;
    }
    // NaN is refused, and the earlier index of 7 must survive the call.
    unsigned selected = 7;
    EXPECT_FALSE(harmonicIndexFor(std::nan(""), selected));
    EXPECT_EQ(selected, 7u);
}
