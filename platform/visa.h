#pragma once
// The VISA library: the seven functions the instrument sessions use, bound by
// name at run time, once per plug-in.
//
// Where they come from:
// - the file named by the environment variable OXA_VISA_LIBRARY;
//   OXA_VISA_LIBRARY=builtin selects our own substitute (visa_substitute.h)
//   even where a vendor library is installed;
// - otherwise libvisa.so (the name vendor VISA libraries install on Linux),
//   looked up by the system loader only;
// - otherwise the substitute.
// A library counts only when all seven functions bind. A library named by
// OXA_VISA_LIBRARY that does not load or bind is never replaced by another:
// its viOpenDefaultRM then fails, and the loader's text goes to standard
// error.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"

namespace platform::visa {

// Our own declarations of the VISA types: session and find-list handles and
// counts are unsigned 32-bit, statuses signed 32-bit (negative: an error).
using Session = std::uint32_t;
using Count = std::uint32_t;
using Status = std::int32_t;

namespace status {
constexpr Status success = 0;
constexpr Status terminationCharacter = 0x3FFF0005;  // read ended after the line end
constexpr Status maximumCount = 0x3FFF0006;          // read ended with the buffer full
constexpr Status systemError = static_cast<Status>(0xBFFF0000);
constexpr Status invalidObject = static_cast<Status>(0xBFFF000E);
constexpr Status invalidExpression = static_cast<Status>(0xBFFF0010);
constexpr Status resourceNotFound = static_cast<Status>(0xBFFF0011);
constexpr Status invalidResourceName = static_cast<Status>(0xBFFF0012);
constexpr Status timeout = static_cast<Status>(0xBFFF0015);
constexpr Status io = static_cast<Status>(0xBFFF003E);
constexpr Status resourceBusy = static_cast<Status>(0xBFFF0072);
constexpr Status libraryNotFound = static_cast<Status>(0xBFFF009E);
constexpr Status connectionLost = static_cast<Status>(0xBFFF00A6);
}  // namespace status

using OpenDefaultRMFunction = Status (*)(Session* resourceManager);
using FindRsrcFunction = Status (*)(Session resourceManager, const char* expression, Session* findList, Count* count,
                                    char* name);
using FindNextFunction = Status (*)(Session findList, char* name);
using OpenFunction = Status (*)(Session resourceManager, const char* resource, std::uint32_t accessMode,
                                std::uint32_t openTimeoutMs, Session* session);
using CloseFunction = Status (*)(Session object);
using ReadFunction = Status (*)(Session session, unsigned char* buffer, Count count, Count* returned);
using WriteFunction = Status (*)(Session session, const unsigned char* buffer, Count count, Count* returned);

// Size of the name buffers viFindRsrc and viFindNext fill.
constexpr std::size_t resourceNameSize = 256;

class Library {
public:
    // The plug-in's binding, made on the first call. Every holder keeps the
    // library loaded: sessions close through it after everything else.
    static std::shared_ptr<const Library> instance();

    // A binding as `choice` selects it: null or empty as if unset, "builtin",
    // or a file name (what OXA_VISA_LIBRARY may say).
    static std::shared_ptr<const Library> bind(const char* choice);

    // Where the functions come from: "builtin", or the library file; when the
    // named library could not be used, the loader's text is in failure().
    const std::string& origin() const { return origin_; }
    const std::string& failure() const { return failure_; }
    bool builtin() const { return builtin_; }

    // The moments after which a library may have set up state that its own
    // teardown destroys: its first resource manager, and its first
    // instrument session (a library may set up its I/O only then).
    enum class Stage { firstManager = 1, firstSession = 2 };

    // The first call for each stage registers `handler` (called with a null
    // argument) to run before the teardown of what the library set up until
    // then; later calls for that stage do nothing. It runs at the process
    // end, or when the plug-in is unloaded, whichever comes first, before
    // the static destructors the plug-in had registered until then. A
    // handler registered twice runs twice: it must do its work once. Nothing
    // when no vendor's library is loaded.
    void beforeTeardown(void (*handler)(void*), Stage stage) const;

    OpenDefaultRMFunction viOpenDefaultRM = nullptr;
    FindRsrcFunction viFindRsrc = nullptr;
    FindNextFunction viFindNext = nullptr;
    OpenFunction viOpen = nullptr;
    CloseFunction viClose = nullptr;
    ReadFunction viRead = nullptr;
    WriteFunction viWrite = nullptr;

private:
    Library() = default;
    bool bindAll();
    void useSubstitute();
    void useFailing(const std::string& file, const std::string& text);

    DynamicLibrary file_;
    std::shared_ptr<void> substitute_;  // the substitute's state, while bound to it
    std::string origin_;
    std::string failure_;
    bool builtin_ = false;
    mutable std::atomic<unsigned> teardownArranged_{0};  // the stages registered
};

}  // namespace platform::visa
