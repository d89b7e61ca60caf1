#pragma once
// SCPI through a VISA library: the default resource manager, the list of
// instrument resources, one instrument session, and the four transactions
// the Keysight devices use (query, command, numeric command, error-queue
// check). Failures of a transaction go to the caller's 256-byte error buffer
// and, as "Error <text>", to standard error; progress lines go to standard
// output.
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/visa.h"

// A VISA call that returned an error status.
class VisaException : public std::exception {
public:
    VisaException(platform::visa::Status status, const std::string& message);
    // "VISA error <status in signed decimal>: <message>"
    const char* what() const noexcept override { return whatText.c_str(); }

    platform::visa::Status status;
    std::string message;
    std::string whatText;
};

// One open instrument session. Closing it belongs to the resource manager
// that made it.
class VisaSession {
public:
    VisaSession(std::shared_ptr<const platform::visa::Library> library, platform::visa::Session vi);
    virtual ~VisaSession() = default;

    // The whole reply: 1024-byte reads appended while the library reports a
    // full buffer. Throws VisaException "viRead failed" (a reply that grows
    // past replyLimit fails the same way).
    std::string read();
    // One viWrite of the text's bytes; throws VisaException "viWrite failed".
    platform::visa::Count write(const std::string& text);

    static constexpr std::size_t chunkSize = 1024;
    static constexpr std::size_t replyLimit = 1 << 20;

    platform::visa::Session vi;

private:
    std::shared_ptr<const platform::visa::Library> library_;
};

// At the process end a VISA library loaded at run time tears its own state
// down before the plug-in's device object goes (the library is loaded on the
// first configuration, after the device exists). So the first resource
// manager of each library, and again its first instrument session (after
// which a library may have set up more state), registers an exit handler,
// which runs before that teardown: it ends the plug-in's device first (as
// unloading would; later calls find no device), then closes every manager
// still open with its sessions; the managers' destructors then find nothing
// left to close. An unloaded plug-in runs the handler first as well, while
// the library is still loaded. From then on no VISA call starts, not even
// the next call of a transaction whose call was left inside by an end that
// gave up waiting for it.
class VisaResourceManager {
public:
    // Opens the default resource manager of `library`; throws VisaException
    // "Could not load Default Resource Manager".
    explicit VisaResourceManager(
        std::shared_ptr<const platform::visa::Library> library = platform::visa::Library::instance());
    ~VisaResourceManager();
    VisaResourceManager(const VisaResourceManager&) = delete;
    VisaResourceManager& operator=(const VisaResourceManager&) = delete;

    platform::visa::Session openDefault();
    // Every resource name "?*" matches, in the library's order.
    std::vector<std::string> findResources();
    // A new session on `resource`; throws VisaException "Could not connect to device".
    VisaSession* open(const std::string& resource);
    // Closes and forgets a session of this manager; anything else changes nothing.
    void remove(VisaSession* session);
    void closeAll();
    // True while `session` is one of this manager's open sessions.
    bool holds(VisaSession* session);

    platform::visa::Session defaultRm = 0;

private:
    // Every open manager of this plug-in, closed by the exit handler.
    void enlist();
    void withdraw();
    static void closeEveryManager(void*);
    // The sessions, then defaultRm; the manager opens nothing afterwards.
    void shut();

    std::shared_ptr<const platform::visa::Library> library_;
    std::map<VisaSession*, platform::visa::Session> sessions;
    std::recursive_mutex lock;
    bool shut_ = false;  // defaultRm closed
    VisaResourceManager* previousOpen_ = nullptr;
    VisaResourceManager* nextOpen_ = nullptr;
};

// How an instrument family speaks the error-queue check and the command
// trace: the E364xA supplies end the query with a line end, empty the whole
// queue and trace each command ("Write>> "); the 34460A meters send the query
// bare, read one reply and trace nothing.
struct ScpiDialect {
    bool errorQueryLineEnd;
    bool drainErrorQueue;
    bool traceCommands;
};

inline constexpr ScpiDialect e364xaDialect{true, true, true};
inline constexpr ScpiDialect multimeterDialect{false, false, false};

class Scpi {
public:
    // Opens the default resource manager (throws what it throws).
    explicit Scpi(const ScpiDialect& dialect,
                  std::shared_ptr<const platform::visa::Library> library = platform::visa::Library::instance());
    ~Scpi();
    Scpi(const Scpi&) = delete;
    Scpi& operator=(const Scpi&) = delete;

    // Lists the resources and opens `resource`; an empty one becomes the last
    // listed name. 0 when a session is open, else -1. VisaException passes.
    int connect(std::string& resource);
    // A session is open (and was not closed at the process end).
    bool connected();

    bool query(const std::string& command, std::string& reply, char* errorText);
    bool command(const std::string& command, const std::string& value, char* errorText);
    bool commandNumber(const std::string& command, double value, char* errorText);
    // True when the instrument's error queue held no error.
    bool checkError(char* errorText);

    // "Error <message>" on standard error; the first 255 characters of the
    // message into errorText (when there is one).
    static void reportError(char* errorText, const std::string& message);

    // Error queries of one check at most: an instrument that never answers
    // "No error" must not hold the host's thread for ever.
    static constexpr int errorQueryLimit = 100;

private:
    VisaSession* session = nullptr;
    VisaResourceManager resourceManager;
    ScpiDialect dialect_;
};
