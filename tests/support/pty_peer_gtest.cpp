// The pty peer's verdict as a GoogleTest assertion result.
#include <gtest/gtest.h>

#include "tests/support/pty_peer.h"

namespace testsupport {

Verdict::operator ::testing::AssertionResult() const {
    if (held_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << account_;
}

}  // namespace testsupport
