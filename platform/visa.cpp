#include "platform/visa.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "platform/exit_order.h"
#include "platform/thread_signals.h"
#include "platform/visa_substitute.h"

namespace platform::visa {

namespace {

// The named library that could not be used: what the loader said, shown
// whenever a resource manager is asked of it.
std::mutex failureMutex;
std::string failureText;

Status failingOpenDefaultRM(Session* resourceManager) {
    if (resourceManager) *resourceManager = 0;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        text = failureText;
    }
    std::cerr << text << std::endl;
    return status::libraryNotFound;
}
Status failingFindRsrc(Session, const char*, Session*, Count*, char*) {
    return status::invalidObject;
}
Status failingFindNext(Session, char*) {
    return status::invalidObject;
}
Status failingOpen(Session, const char*, std::uint32_t, std::uint32_t, Session*) {
    return status::invalidObject;
}
Status failingClose(Session) {
    return status::invalidObject;
}
Status failingRead(Session, unsigned char*, Count, Count* returned) {
    if (returned) *returned = 0;
    return status::invalidObject;
}
Status failingWrite(Session, const unsigned char*, Count, Count* returned) {
    if (returned) *returned = 0;
    return status::invalidObject;
}

}  // namespace

std::shared_ptr<const Library> Library::instance() {
    // Blocked before the guard of the first binding (bind blocks them for
    // the library's initialisers), the host's signals come back only once
    // it is released.
    const AsyncSignalsBlocked blocked;
    static const std::shared_ptr<const Library> bound = bind(std::getenv("OXA_VISA_LIBRARY"));
    return bound;
}

std::shared_ptr<const Library> Library::bind(const char* choice) {
    // A library's initialisers may start threads of its own.
    const AsyncSignalsBlocked blocked;
    std::shared_ptr<Library> library(new Library());
    const std::string named = choice ? choice : "";
    if (named == "builtin") {
        library->useSubstitute();
    } else if (!named.empty()) {
        if (!library->file_.open(named))
            library->useFailing(named, library->file_.lastError());
        else if (!library->bindAll())
            library->useFailing(named, library->file_.lastError());
        else
            library->origin_ = named;
    } else if (library->file_.open("libvisa.so", false) && library->bindAll()) {
        library->origin_ = "libvisa.so";
    } else {
        library->useSubstitute();
    }
    return library;
}

void Library::beforeTeardown(void (*handler)(void*), Stage stage) const {
    // Without a vendor's library (our own substitute, or a library that
    // could not be used) there is no teardown to come first: the plug-in
    // ends in its own place, with everything it made.
    if (!file_.isOpen()) return;
    const unsigned bit = static_cast<unsigned>(stage);
    if (teardownArranged_.fetch_or(bit) & bit) return;
    // Registered for the plug-in's own module, not through atexit (which a
    // sanitizer runtime may register for the process end instead): an
    // unloaded plug-in runs it then, and never after its code is gone.
    atOwnEnd(handler, nullptr);
}

bool Library::bindAll() {
    viOpenDefaultRM = file_.function<OpenDefaultRMFunction>("viOpenDefaultRM");
    viFindRsrc = file_.function<FindRsrcFunction>("viFindRsrc");
    viFindNext = file_.function<FindNextFunction>("viFindNext");
    viOpen = file_.function<OpenFunction>("viOpen");
    viClose = file_.function<CloseFunction>("viClose");
    viRead = file_.function<ReadFunction>("viRead");
    viWrite = file_.function<WriteFunction>("viWrite");
    const bool complete = viOpenDefaultRM && viFindRsrc && viFindNext && viOpen && viClose && viRead && viWrite;
    if (!complete) {
        // The failure text names the first missing function; keep it.
        std::string text = file_.lastError();
        file_.close();
        failure_ = text;
    }
    return complete;
}

void Library::useSubstitute() {
    file_.close();
    failure_.clear();
    substitute_ = builtin::hold();
    builtin_ = true;
    origin_ = "builtin";
    viOpenDefaultRM = builtin::viOpenDefaultRM;
    viFindRsrc = builtin::viFindRsrc;
    viFindNext = builtin::viFindNext;
    viOpen = builtin::viOpen;
    viClose = builtin::viClose;
    viRead = builtin::viRead;
    viWrite = builtin::viWrite;
}

void Library::useFailing(const std::string& file, const std::string& text) {
    file_.close();
    origin_ = file;
    failure_ = failure_.empty() ? text : failure_;
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        failureText = "VISA library " + file + ": " + failure_;
    }
    viOpenDefaultRM = failingOpenDefaultRM;
    viFindRsrc = failingFindRsrc;
    viFindNext = failingFindNext;
    viOpen = failingOpen;
    viClose = failingClose;
    viRead = failingRead;
    viWrite = failingWrite;
}

}  // namespace platform::visa
