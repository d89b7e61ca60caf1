#pragma once
// A real link with the engine's writes stamped as the engine makes them, and
// the bytes it drops (received while stopped) counted. The
// pauses between requests are measured here, from the end of one write to
// the start of the next: the photometer's arrival times lag by whatever its
// thread waited for, and a write itself may wait for the reader's read to end,
// both of which on a busy machine shorten one gap and lengthen the next.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "links/data_connection.h"

namespace enginetest {

class StampedLink : public DataConnection {
public:
    explicit StampedLink(std::unique_ptr<DataConnection> link) : link_(std::move(link)) {}

    // Milliseconds from the end of write `a` to the start of write `b`
    // (counted from 0); -1 when there is no write `b`.
    long msBetween(std::size_t a, std::size_t b) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (a >= b || b >= writes_.size()) return -1;
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(writes_[b].begun - writes_[a].ended).count());
    }

    // Bytes the engine dropped from the queue (clear()) so far.
    std::size_t dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

    bool flush() override { return link_->flush(); }
    bool hasData() override { return link_->hasData(); }
    int available() override { return link_->available(); }
    ByteQueue takeQueue() override { return link_->takeQueue(); }
    ByteChain readInto() override { return link_->readInto(); }
    ByteList readAll() override { return link_->readAll(); }
    void clear() override {
        // On the reader thread, which alone adds to the queue: what is there
        // now is what goes.
        const auto queued = static_cast<std::size_t>(link_->available());
        link_->clear();
        std::lock_guard<std::mutex> lock(mutex_);
        dropped_ += queued;
    }
    bool isOpen() override { return link_->isOpen(); }
    bool isClosed() override { return link_->isClosed(); }
    void setMode(int mode) override { link_->setMode(mode); }
    bool isEventMode() override { return link_->isEventMode(); }
    bool isPollMode() override { return link_->isPollMode(); }
    int noDataWait() override { return link_->noDataWait(); }
    void setNoDataWait(int ms) override { link_->setNoDataWait(ms); }
    bool open() override { return link_->open(); }
    void close() override { link_->close(); }
    bool write(const char* data, int length) override {
        return stamped([&] { return link_->write(data, length); });
    }
    bool write(const std::uint8_t* data, int length) override {
        return stamped([&] { return link_->write(data, length); });
    }
    bool write(const ByteList& data) override {
        return stamped([&] { return link_->write(data); });
    }
    void setOpenedCallback(ConnectionOpened* callback) override { link_->setOpenedCallback(callback); }
    void setClosedCallback(ConnectionClosed* callback) override { link_->setClosedCallback(callback); }
    void setErrorCallback(InputDeviceError* callback) override { link_->setErrorCallback(callback); }
    void setStateCallback(ConnectionState* callback) override { link_->setStateCallback(callback); }
    void setBytesReceivedCallback(BytesReceived* callback) override { link_->setBytesReceivedCallback(callback); }
    void setDataCallback(DataReceived* callback) override { link_->setDataCallback(callback); }
    void setNewRawDataAvailable(NewRawDataAvailable* callback) override { link_->setNewRawDataAvailable(callback); }

private:
    // The engine's write call: when it began and ended.
    struct Write {
        std::chrono::steady_clock::time_point begun, ended;
    };

    template <class Call>
    bool stamped(Call write) {
        const auto begun = std::chrono::steady_clock::now();
        const bool written = write();
        const auto ended = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({begun, ended});
        return written;
    }

    std::unique_ptr<DataConnection> link_;
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    std::size_t dropped_ = 0;
};

}  // namespace enginetest
