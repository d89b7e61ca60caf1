#pragma once
// The two deliverables built from the one DC supply class differ only in
// this description; CMake hands each plug-in its own (OXA_ITECH_DC_BUILD).
//
//   oxa_itech_6300_6700   IT6300 and IT6700 series: echoes its queries,
//                         reports communication errors, identifies the series
//   oxa_itech_6333b       the older build for the IT6333B: quiet, no
//                         identification, a drain that never fails
#include <chrono>
#include <cstddef>

namespace itech_dc {

struct Build {
    const char* caption;
    const char* version;
    // "REQUEST <command>" before a query, "RESPONSE <reply>" after a reply,
    // on standard output.
    bool echoQueries;
    // Bytes a query's reply line may fill, its line feed included.
    std::size_t queryReplyBytes;
    // Family named in the error check's communication error texts; empty:
    // no text and nothing printed.
    const char* errorReporter;
    // Error-queue drain in setConfig: at most this many queries; with
    // `drainCanFail`, errors past the drain limit fail the setup.
    int drainQueries;
    bool drainCanFail;
    // Text of a refused remote mode; null: what the command left.
    const char* remoteFailure;
    // Asks "*IDN?" after remote mode and tells the IT6700 series (no channel
    // selection) from the IT6300 series.
    bool identifies;
    // isConnected is false at once, without I/O, while the port is closed.
    bool connectedNeedsOpenPort;
    // The destructor announces itself on standard output.
    bool destructorLine;
};

// clang-format off
inline constexpr Build it6300_6700{
    "ITech IT6300-6700 DC Power Supply", "0.0.5",
    true,                       // echoQueries
    255,                        // queryReplyBytes
    "ITechDC",                  // errorReporter
    100, true,                  // drainQueries, drainCanFail
    "Set remote mode failed.",  // remoteFailure
    true,                       // identifies
    true,                       // connectedNeedsOpenPort
    true,                       // destructorLine
};

inline constexpr Build it6333b{
    "ITech IT6333B DC Power Supply", "0.0.2",
    false,                      // echoQueries
    256,                        // queryReplyBytes: the shared query's
    "",                         // errorReporter: none
    30, false,                  // drainQueries, drainCanFail
    nullptr,                    // remoteFailure: what the command left
    false,                      // identifies
    false,                      // connectedNeedsOpenPort
    false,                      // destructorLine
};
// clang-format on

}  // namespace itech_dc
