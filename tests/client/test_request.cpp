// The measure request the program sends for a command line.

#include <gtest/gtest.h>

#include "pivra.h"

namespace {

const char* const kPlain = "<request name=\"measure\" />";

std::string withOptions(int integrationTime, int repeatCount, const char* autoMode) {
    return "<request name=\"measure\" beep=\"on\" mode=\"direct\" integration_time=\"" +
           std::to_string(integrationTime) + "\" repeat_count=\"" + std::to_string(repeatCount) + "\" auto=\"" +
           autoMode + "\" />";
}

}  // namespace

TEST(Request, FollowsTheCommandLine) {
    const std::vector<std::pair<QStringList, std::string>> table{
        {{}, kPlain},
        {{"-r", "3", "-t", "500"}, withOptions(500, 3, "off")},
        {{"-a", "-r", "2"}, withOptions(1000000, 2, "on")},
        {{"-t", "2000", "-a", "-r", "1"}, withOptions(1000000, 1, "on")},  // the later -a wins
        {{"-a", "-t", "2000", "-r", "1"}, withOptions(2000, 1, "on")},
        {{"-r", "0"}, kPlain},
        {{"-t", "0"}, kPlain},
        {{"-t", "x", "-r", "2"}, kPlain},  // not a number counts as 0
        {{"-r", "2", "-t"}, kPlain},       // -t without a value is ignored
        {{"-t", "500", "-r", "2", "-t"}, withOptions(500, 2, "off")},
        {{"-a"}, kPlain},                                          // -a alone has no repeat count
        {{"-t", "-a", "-r", "4"}, withOptions(1000000, 4, "on")},  // "-a" read as 0, then applied
        {{"-t", "-5", "-r", "2"}, kPlain},
        {{"-x", "7", "-r", "2", "--help", "-t", "+30"}, withOptions(30, 2, "off")},
        {{"-t", "99999999999", "-r", "1"}, kPlain},  // out of range counts as 0
    };
    for (const auto& [options, request] : table) {
        QStringList arguments{QStringLiteral("/usr/bin/pivra")};
        arguments += options;
        EXPECT_EQ(pivra::buildRequest(arguments).toStdString(), request) << options.join(' ').toStdString();
    }
}
