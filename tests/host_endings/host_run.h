#pragma once
// What the host-ending tests read from a host program that has ended.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace hostendings {

// The exit status and everything the host printed, for a failure message.
inline std::string describe(const oxtest::ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout\n" + r.out +
           "--- stderr\n" + r.err;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// How often `what` stands in `text`.
inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Whether each of `expected` stands in `text` as a whole line, once, and in
// this order. Other lines may come between them: a plug-in's or library's
// own threads print (trace) whenever they run.
inline ::testing::AssertionResult linesInOrder(const std::string& text, const std::vector<std::string>& expected) {
    const std::vector<std::string> all = lines(text);
    std::size_t previousAt = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == expected[k]) at.push_back(i);
        if (at.size() != 1)
            return ::testing::AssertionFailure()
                   << "\"" << expected[k] << "\" stands " << at.size() << " times as a line, not once";
        if (k > 0 && at[0] < previousAt)
            return ::testing::AssertionFailure()
                   << "\"" << expected[k] << "\" comes before \"" << expected[k - 1] << "\"";
        previousAt = at[0];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace hostendings
