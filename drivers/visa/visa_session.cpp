#include "drivers/visa/visa_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "framework/scpi_reply.h"
#include "include/oxautomation.h"
#include "platform/exit_order.h"
#include "platform/thread_signals.h"
#include "platform/threads_inside.h"

namespace visa = platform::visa;

namespace {

constexpr const char* noError = "No error";

// A name the library wrote into a 256-byte buffer: up to its NUL, never past
// the buffer.
std::string resourceName(const char* buffer) {
    const void* end = std::memchr(buffer, '\0', visa::resourceNameSize);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer) : visa::resourceNameSize;
    return std::string(buffer, length);
}

// Once the plug-in's end has come (whole, or left to the process's end), no
// VISA call starts any more: a library loaded at run time tears its own
// state down next. A call left inside past the end's limit may come back
// after that teardown, in the middle of a transaction: its next call looks
// and finds the end. The threads inside a call are counted, so that an end
// left to the process's end gives a call that looked just before it a
// moment to return. Plain data, never destroyed.
std::atomic<bool> visaEnded{false};
platform::ThreadsInside visaCallers;

// That moment. The calls still inside then are the host's, which the
// plug-in's door has waited for already, up to its bound.
constexpr std::chrono::milliseconds callsWaitAtEnd{100};

// Every VISA call: `function` with `arguments`, unless the end has come;
// then nothing is called and the session is as good as closed.
template <class Function, class... Arguments>
visa::Status called(Function function, Arguments... arguments) {
    // Counted in before it looks, so that an end that marks the calls ended
    // before it looks at the threads inside either sees this one or turns it
    // away.
    const int slot = visaCallers.enter();
    const visa::Status status = visaEnded.load() ? visa::status::invalidObject : function(arguments...);
    visaCallers.leave(slot);
    return status;
}

// A call in which the library may start threads of its own (I/O, resource
// discovery): they take the calling thread's mask, and the calling thread is
// the host's, so its asynchronous signals are blocked meanwhile.
template <class Function, class... Arguments>
visa::Status mayStartThreads(Function function, Arguments... arguments) {
    const platform::AsyncSignalsBlocked blocked;
    return called(function, arguments...);
}

// The open resource managers of this plug-in, newest first. Plain data that
// is never destroyed, so that it serves the exit handler and every manager's
// destructor in whatever order the process end runs them.
std::mutex openManagersMutex;
VisaResourceManager* firstOpenManager = nullptr;
static_assert(std::is_trivially_destructible_v<std::mutex>);

}  // namespace

VisaException::VisaException(visa::Status status, const std::string& message)
    : status(status), message(message), whatText("VISA error " + std::to_string(status) + ": " + message) {}

VisaSession::VisaSession(std::shared_ptr<const visa::Library> library, visa::Session vi)
    : vi(vi), library_(std::move(library)) {}

std::string VisaSession::read() {
    std::string reply;
    unsigned char buffer[chunkSize];
    for (;;) {
        visa::Count count = 0;
        const visa::Status status = called(library_->viRead, vi, buffer, chunkSize, &count);
        if (status < 0) throw VisaException(status, "viRead failed");
        // A library that reports more than the buffer holds gives the buffer.
        reply.append(reinterpret_cast<const char*>(buffer), std::min<std::size_t>(count, chunkSize));
        if (status != visa::status::maximumCount) return reply;
        if (reply.size() > replyLimit) throw VisaException(visa::status::io, "viRead failed");
    }
}

visa::Count VisaSession::write(const std::string& text) {
    visa::Count count = 0;
    const visa::Status status = called(library_->viWrite, vi, reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<visa::Count>(text.size()), &count);
    if (status < 0) throw VisaException(status, "viWrite failed");
    return count;
}

VisaResourceManager::VisaResourceManager(std::shared_ptr<const visa::Library> library) : library_(std::move(library)) {
    defaultRm = openDefault();
    enlist();
}

VisaResourceManager::~VisaResourceManager() {
    withdraw();
    shut();
}

void VisaResourceManager::enlist() {
    // Once the library has opened its first resource manager, so after
    // whatever state it set up by then: the handler runs before that state
    // is destroyed.
    library_->beforeTeardown(closeEveryManager, visa::Library::Stage::firstManager);
    std::lock_guard<std::mutex> guard(openManagersMutex);
    nextOpen_ = firstOpenManager;
    if (nextOpen_) nextOpen_->previousOpen_ = this;
    firstOpenManager = this;
}

void VisaResourceManager::withdraw() {
    std::lock_guard<std::mutex> guard(openManagersMutex);
    if (previousOpen_)
        previousOpen_->nextOpen_ = nextOpen_;
    else if (firstOpenManager == this)
        firstOpenManager = nextOpen_;
    if (nextOpen_) nextOpen_->previousOpen_ = previousOpen_;
    previousOpen_ = nextOpen_ = nullptr;
}

void VisaResourceManager::closeEveryManager(void*) {
    // The plug-in's device ends first, while the library is whole: its calls
    // return, later calls find no device, and it closes its own session and
    // manager. Whatever is still open after that is closed here, unless the
    // plug-in's end left its objects to the process's end (a call still
    // inside may hold a manager's lock; a forked child's sessions are its
    // parent's); then no VISA call starts any more, and the calls under way
    // get a moment to return (a forked child has none of them).
    if (!platform::runOwnEnd()) {
        if (!visaEnded.exchange(true) && !platform::inForkedChild()) visaCallers.awaitOthers(callsWaitAtEnd);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(openManagersMutex);
        for (VisaResourceManager* manager = firstOpenManager; manager; manager = manager->nextOpen_) manager->shut();
    }
    visaEnded = true;
}

void VisaResourceManager::shut() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    closeAll();
    if (shut_) return;
    shut_ = true;
    called(library_->viClose, defaultRm);
}

visa::Session VisaResourceManager::openDefault() {
    visa::Session manager = 0;
    const visa::Status status = mayStartThreads(library_->viOpenDefaultRM, &manager);
    if (status < 0) throw VisaException(status, "Could not load Default Resource Manager");
    return manager;
}

std::vector<std::string> VisaResourceManager::findResources() {
    visa::Session findList = 0;
    visa::Count count = 0;
    char name[visa::resourceNameSize] = {};
    const visa::Status found = mayStartThreads(library_->viFindRsrc, defaultRm, "?*", &findList, &count, name);
    if (found < 0) throw VisaException(found, "viFindRsrc failed");
    // The find list is closed however the listing ends.
    struct CloseList {
        const visa::Library& library;
        visa::Session list;
        ~CloseList() { called(library.viClose, list); }
    } closeList{*library_, findList};

    std::vector<std::string> names;
    if (count == 0) return names;  // a success without names lists nothing
    names.push_back(resourceName(name));
    for (visa::Count i = 1; i < count; ++i) {
        std::memset(name, 0, sizeof name);
        const visa::Status next = called(library_->viFindNext, findList, name);
        if (next < 0) throw VisaException(next, "viFindNext failed");
        names.push_back(resourceName(name));
    }
    return names;
}

VisaSession* VisaResourceManager::open(const std::string& resource) {
    // The library may start threads of its own for the session (as
    // mayStartThreads). Blocked before the lock, the host's signals come
    // back only once it is released: a host's handler never runs while its
    // own thread holds it.
    const platform::AsyncSignalsBlocked blocked;
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (shut_) throw VisaException(visa::status::invalidObject, "Could not connect to device");
    visa::Session vi = 0;
    const visa::Status status = called(library_->viOpen, defaultRm, resource.c_str(), 0, 1000, &vi);
    if (status < 0) throw VisaException(status, "Could not connect to device");
    // A library may set up its I/O state on its first session: the handler
    // goes before that state's teardown too.
    library_->beforeTeardown(closeEveryManager, visa::Library::Stage::firstSession);
    auto session = std::make_unique<VisaSession>(library_, vi);
    VisaSession* held = session.get();
    sessions.emplace(held, vi);
    session.release();
    return held;
}

void VisaResourceManager::remove(VisaSession* session) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = sessions.find(session);
    if (found == sessions.end()) return;
    called(library_->viClose, found->second);
    delete found->first;
    sessions.erase(found);
}

bool VisaResourceManager::holds(VisaSession* session) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return sessions.count(session) != 0;
}

void VisaResourceManager::closeAll() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (auto& [session, vi] : sessions) {
        called(library_->viClose, vi);
        delete session;
    }
    sessions.clear();
}

Scpi::Scpi(const ScpiDialect& dialect, std::shared_ptr<const visa::Library> library)
    : resourceManager(std::move(library)), dialect_(dialect) {}

Scpi::~Scpi() {
    resourceManager.remove(session);
}

bool Scpi::connected() {
    return session && resourceManager.holds(session);
}

int Scpi::connect(std::string& resource) {
    const std::vector<std::string> names = resourceManager.findResources();
    for (const std::string& name : names) std::cout << " VISA Resource: " << name << std::endl;
    if (resource.empty()) {
        if (names.empty()) return -1;  // nothing to choose from
        resource = names.back();
        std::cout << "\n Default resource selected: " << resource << std::endl;
    } else {
        for (const std::string& name : names) {
            if (name.find(resource) != std::string::npos) {
                std::cout << "\n Found " << name << " " << resource << std::endl;
                break;
            }
        }
    }
    std::cout << "\n Trying to communicate with " << resource << std::endl;
    std::cout << "Session for " << resource << std::endl;
    session = resourceManager.open(resource);
    return session ? 0 : -1;
}

bool Scpi::query(const std::string& command, std::string& reply, char* errorText) {
    try {
        if (!connected()) throw VisaException(visa::status::invalidObject, "no session");
        session->write(command + "\n");
        reply = session->read();
    } catch (const std::exception&) {
        reportError(errorText, "getValue failed");
        return false;
    }
    return checkError(errorText);
}

bool Scpi::command(const std::string& command, const std::string& value, char* errorText) {
    const std::string text = command + " " + value + "\n";
    try {
        if (!connected()) throw VisaException(visa::status::invalidObject, "no session");
        // The text ends in its line end: an empty line follows the trace.
        if (dialect_.traceCommands) std::cout << "Write>> " << text << std::endl;
        session->write(text);
    } catch (const std::exception&) {
        reportError(errorText, "setValue error");
        return false;
    }
    return checkError(errorText);
}

bool Scpi::commandNumber(const std::string& command, double value, char* errorText) {
    return this->command(command, oxa::scpi::numberText(value), errorText);
}

bool Scpi::checkError(char* errorText) {
    const std::string query = dialect_.errorQueryLineEnd ? "SYSTEM:ERROR?\n" : "SYSTEM:ERROR?";
    try {
        if (!connected()) throw VisaException(visa::status::invalidObject, "no session");
        session->write(query);
        std::string reply = session->read();
        if (reply.find(noError) != std::string::npos) return true;
        reportError(errorText, reply);
        if (!dialect_.drainErrorQueue) return false;
        std::cerr << reply << std::endl;
        for (int queries = 1; queries < errorQueryLimit && reply.find(noError) == std::string::npos; ++queries) {
            session->write(query);
            reply = session->read();
        }
        return false;
    } catch (const std::exception&) {
        reportError(errorText, "Reading SYSTEM:ERROR failed");
        return false;
    }
}

void Scpi::reportError(char* errorText, const std::string& message) {
    std::cerr << "Error " << message << std::endl;
    if (!errorText) return;
    const std::size_t length = std::min<std::size_t>(message.size(), OXA_ERROR_TEXT_SIZE - 1);
    std::memcpy(errorText, message.data(), length);
    errorText[length] = '\0';
}
