// The last catch shared by the exports and the device classes.
#include "framework/guarded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Stands in for a driver. It counts setError calls, keeps the last message and marks a given
// buffer with '!', so tests can see whether guarded called it.
struct Sink {
    std::string text;
    int calls = 0;
    void setError(char* errorText, const std::string& message) {
        ++calls;
        text = message;
        if (errorText) errorText[0] = '!';
    }
};

}  // namespace

TEST(Guarded, AnythingThrownBecomesMinusOneAndAText) {
    Sink sink;
    char errorText[8] = {};
    EXPECT_EQ(oxa::guarded(&sink, errorText, [] { return 7; }), 7);
    // A thrown std::exception becomes -1, and its what() text reaches setError.
    EXPECT_EQ(oxa::guarded(&sink, errorText, []() -> int { throw std::runtime_error("cancel: broken"); }), -1);
    EXPECT_EQ(sink.text, "cancel: broken");
    // Anything else, here an int, gives "Unknown error". The sink is called even when the buffer
    // is null.
    EXPECT_EQ(oxa::guarded(&sink, nullptr, []() -> int { throw 42; }), -1);
    EXPECT_EQ(sink.text, "Unknown error");
}

TEST(Guarded, ResultsAndTextsPassThroughUntouched) {
    Sink sink;
    char errorText[16] = "untouched";
    EXPECT_EQ(oxa::guarded(&sink, errorText, [] { return -2; }), -2);
    EXPECT_EQ(oxa::guarded(&sink, errorText, [] { return 0; }), 0);
    EXPECT_STREQ(errorText, "untouched");
    // No returned value, not even -2, counts as a failure, so the sink is never called.
    EXPECT_EQ(sink.calls, 0);
}

TEST(Guarded, NoDriverIsMinusOneAndAText) {
    Sink* none = nullptr;
    bool ran = false;
    char errorText[OXA_ERROR_TEXT_SIZE] = "untouched";
    auto operation = [&] {
        ran = true;
        return 0;
    };
    // With no driver the operation never runs, and the text is written straight into the buffer
    // instead of through a sink.
    EXPECT_EQ(oxa::guarded(none, errorText, operation), -1);
    EXPECT_FALSE(ran);
    EXPECT_STREQ(errorText, "Driver not initialised");
    EXPECT_EQ(oxa::guarded(none, nullptr, operation), -1) << "a null buffer is not written";
    EXPECT_FALSE(ran);
}

TEST(Guarded, AFailingErrorSinkStillGivesMinusOne) {
    struct Throwing {
        void setError(char*, const std::string&) { throw std::runtime_error("no room"); }
    } sink;
    char errorText[8] = "x";
    EXPECT_EQ(oxa::guarded(&sink, errorText, []() -> int { throw std::logic_error("first"); }), -1);
    // When setError itself throws, guarded still returns -1 and lets nothing escape.
    EXPECT_EQ(oxa::guarded(&sink, errorText, []() -> int { throw 1; }), -1);
    EXPECT_STREQ(errorText, "x");
}
