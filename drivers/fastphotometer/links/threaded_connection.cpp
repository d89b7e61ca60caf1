/*
 * Provides what both links share: a reader thread that reads the device under deviceMutex_,
 * appends the bytes to queue_ under queueMutex_, and then either hands the whole queue to the data
 * callback (mode 0) or signals new raw data when the queue was empty. open, write and flush take
 * the same device lock, so a read never overlaps a write or close on the device. Callbacks are
 * atomic pointers that are loaded once per event. The closed and state events fire with the device
 * lock held; the error events fire without it. sleepMutex_ and wake_ carry the reader's sleeps,
 * its stop request and its failing and ended flags. A subclass calls shutDown in its destructor
 * before its own members go.
 */
#include "links/threaded_connection.h"

#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "platform/thread_signals.h"

DataConnection::~DataConnection() = default;

// The buffer of readBufferSize (10 MiB) is allocated once and reused by every read.
ThreadedConnection::ThreadedConnection() : readBuffer_(readBufferSize, 0) {}

ThreadedConnection::~ThreadedConnection() {
    // The most-derived destructor has stopped the reader already; this is the
    // last guard for a link class that forgot.
    running_ = false;
    if (reader_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        reader_.join();
    }
}

void ThreadedConnection::shutDown() {
    // Only the first call proceeds, so both the derived and the base destructor paths can reach
    // here.
    if (shutDown_) return;
    shutDown_ = true;
    running_.exchange(false);
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        stopped_ = true;
    }
    wake_.notify_all();
    // The reader is joined before the device is closed, so its last round finishes first. The
    // events below are raised even when the device was already closed.
    if (reader_.joinable()) reader_.join();
    try {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (deviceIsOpen()) deviceClose();
        raiseClosed();
    } catch (...) {
        // A destructor does not throw; the device is gone with the object.
    }
}

// ---- queue -----------------------------------------------------------------

bool ThreadedConnection::hasData() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return !queue_.empty();
}

int ThreadedConnection::available() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return static_cast<int>(queue_.size());
}

ByteQueue ThreadedConnection::takeQueue() {
    ByteQueue taken;
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Swapping under the lock leaves queue_ empty without copying bytes.
    taken.swap(queue_);
    return taken;
}

ByteChain ThreadedConnection::readInto() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The copy and the clear happen under one hold, so no byte can arrive between them and be
    // lost.
    ByteChain bytes(queue_.begin(), queue_.end());
    queue_.clear();
    return bytes;
}

ByteList ThreadedConnection::readAll() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    ByteList bytes(queue_.begin(), queue_.end());
    queue_.clear();
    return bytes;
}

void ThreadedConnection::clear() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
}

// ---- mode ------------------------------------------------------------------

void ThreadedConnection::setMode(int mode) {
    std::lock_guard<std::mutex> lock(modeMutex_);
    mode_ = mode;
}

bool ThreadedConnection::isEventMode() {
    std::lock_guard<std::mutex> lock(modeMutex_);
    // mode_ starts at 1. A value other than 0 or 1 is neither event mode nor poll mode.
    return mode_ == 1;
}

bool ThreadedConnection::isPollMode() {
    std::lock_guard<std::mutex> lock(modeMutex_);
    return mode_ == 0;
}

int ThreadedConnection::noDataWait() {
    return noDataWaitMs_;
}

void ThreadedConnection::setNoDataWait(int ms) {
    noDataWaitMs_ = ms;
}

// ---- device ----------------------------------------------------------------

bool ThreadedConnection::isOpen() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return deviceIsOpen();
}

bool ThreadedConnection::isClosed() {
    return !isOpen();
}

bool ThreadedConnection::open() {
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // Reopening clears the stop left by a device that would not close, so the reader tries it
        // again.
        readingStopped_ = false;
        if (!deviceIsOpen()) {
            // On failure the reader is not started, and the reason is in deviceError(). A device
            // that is already open raises no events but still gets a running reader.
            if (!deviceOpen()) return false;
            opened = true;
        }
    }
    if (opened) {
        if (ConnectionOpened* callback = opened_) (*callback)();
        if (ConnectionState* callback = state_) (*callback)("Open");
    }
    // If no reader thread can be started, the device is closed again, so open never leaves a link
    // that nothing reads.
    if (!startReader()) {
        closeDevice();
        return false;
    }
    return true;
}

bool ThreadedConnection::startReader() {
    if (reader_.joinable() && !readerEnded_) {
        // A reader handling a failure may be about to end, its failure already
        // to be seen (the TCP link's error text): wait for its verdict. Not on
        // its own thread, where an event handler may be calling open().
        if (reader_.get_id() == std::this_thread::get_id()) return true;
        std::unique_lock<std::mutex> lock(sleepMutex_);
        // The wait ends on the notifies from readerLoop's end or from readerGoesOn's verdict.
        wake_.wait(lock, [this] { return readerEnded_ || !readerFailing_; });
        if (!readerEnded_) return true;
    }
    // A reader that ended on its own is replaced: a link nothing reads would
    // look open and deliver nothing.
    if (reader_.joinable()) reader_.join();
    readerEnded_ = false;
    readerFailing_ = false;
    running_ = true;
    try {
        // The host's signals go to the host's threads.
        const platform::AsyncSignalsBlocked blocked;
        reader_ = std::thread([this] { readerLoop(); });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

void ThreadedConnection::close() {
    closeDevice();
}

bool ThreadedConnection::closeDevice() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!deviceIsOpen()) return true;
    // Whatever deviceClose throws reaches the caller, and the lock is released on the way out.
    deviceClose();
    // A device that would not close is still open: nothing to announce.
    if (deviceIsOpen()) return false;
    raiseClosed();
    return true;
}

void ThreadedConnection::closeAfterReadFailure() {
    if (closeDevice()) return;
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // From here on, readOnce treats the device as closed and polls every 250 ms until open()
    // clears the flag.
    readingStopped_ = true;
}

void ThreadedConnection::raiseClosed() {
    if (ConnectionClosed* callback = closed_) (*callback)();
    if (ConnectionState* callback = state_) (*callback)("Closed");
}

void ThreadedConnection::raiseError(const std::string& message) {
    if (InputDeviceError* callback = error_) (*callback)(message);
}

void ThreadedConnection::failReading(const std::string& what) {
    // Each step has its own try block, so a throwing error handler cannot stop the close.
    try {
        raiseError(what);
    } catch (...) {
    }
    try {
        closeAfterReadFailure();
    } catch (...) {
    }
}

bool ThreadedConnection::write(const char* data, int length) {
    return write(reinterpret_cast<const std::uint8_t*>(data), length);
}

bool ThreadedConnection::write(const ByteList& data) {
    return write(data.data(), static_cast<int>(data.size()));
}

bool ThreadedConnection::write(const std::uint8_t* data, int length) {
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // A closed link fails without an error event. A length of 0 or below succeeds without
        // touching the device.
        if (!deviceIsOpen()) return false;
        if (length <= 0) return true;
        if (!data) return false;
        if (deviceWrite(data, length)) return true;
        // The text is taken under the lock and the event is raised after the lock is released, so
        // a handler may call back into the link.
        failure = deviceError();
    }
    raiseError(failure);
    return false;
}

bool ThreadedConnection::flush() {
    // The queue is emptied even when the device is closed.
    clear();
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (!deviceIsOpen()) return true;
        if (deviceFlush()) return true;
        failure = deviceError();
    }
    raiseError(failure);
    return false;
}

// ---- reader ----------------------------------------------------------------

void ThreadedConnection::sleepFor(int ms) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    // A negative ms is treated as 0. The wait ends early when stopped_ is set.
    wake_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return stopped_; });
}

void ThreadedConnection::readerLoop() {
    while (running_) {
        try {
            readOnce();
        } catch (const std::exception& e) {
            if (!readerGoesOn(e.what())) break;
        } catch (...) {
            if (!readerGoesOn("unknown exception on the reader thread")) break;
        }
    }
    {
        // Setting readerEnded_ under sleepMutex_ before the notify lets a waiting startReader see
        // it.
        std::lock_guard<std::mutex> lock(sleepMutex_);
        readerEnded_ = true;
    }
    wake_.notify_all();
}

bool ThreadedConnection::readerGoesOn(const std::string& what) {
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        // readerFailing_ is raised before readerFailed runs, so startReader on another thread
        // waits for the verdict.
        readerFailing_ = true;
    }
    // On false, readerFailing_ stays set; the loop then ends, and readerEnded_ releases the wait.
    if (!readerFailed(what)) return false;
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        readerFailing_ = false;
    }
    wake_.notify_all();
    return true;
}

void ThreadedConnection::readOnce() {
    bool open;
    int count = 0;
    std::string failure;
    {
        // Whether the device is open and the read itself under one hold: a
        // close() between them would make a closed device's read "fail".
        std::lock_guard<std::mutex> lock(deviceMutex_);
        open = deviceIsOpen() && !readingStopped_;
        if (open) {
            count = deviceRead(readBuffer_.data(), readBufferSize);
            if (count < 0) failure = deviceError();
        }
    }
    if (!open) {
        sleepFor(250);
        return;
    }
    lastCount_ = count;
    if (count < 0) {
        raiseError(failure);
        closeAfterReadFailure();
        return;
    }
    if (count == 0) {
        // Nothing came in time, so the reader sleeps noDataWaitMs_ (50 ms by default) before the
        // next read.
        sleepFor(noDataWaitMs_);
        return;
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // wasEmpty is taken under the same hold as the insert, so it tells whether these bytes
        // started a new batch.
        wasEmpty = queue_.empty();
        queue_.insert(queue_.end(), readBuffer_.begin(), readBuffer_.begin() + count);
    }
    if (BytesReceived* callback = bytesReceived_) (*callback)(count, readBufferSize);
    int mode;
    {
        std::lock_guard<std::mutex> lock(modeMutex_);
        mode = mode_;
    }
    // In mode 0, readAll passes bytes still queued from earlier together with the new ones; for
    // example, 3 left over plus 5 read gives the callback 8. Without a data callback, the bytes
    // stay queued.
    if (mode == 0) {
        if (DataReceived* callback = data_) {
            const ByteList bytes = readAll();
            (*callback)(bytes);
        }
    } else if (wasEmpty) {
        // The signal fires only on the change from empty to non-empty. Further reads before the
        // owner drains the queue raise nothing.
        if (NewRawDataAvailable* callback = newRawData_) (*callback)();
    }
}
