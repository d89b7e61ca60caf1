#pragma once
// A link of the test's own for the measurement engine: no thread, no device.
// Everything happens on the caller's thread: deliver() queues bytes and
// raises the data event at once, and write() answers flash bank reads from
// an image (and a start with `startAnswer`) before it returns, as a quick
// photometer's answer may overtake the end of the write, and fails the n-th
// write, raising the error event as a real link does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "links/data_connection.h"
#include "tests/support/fastphotometer/response_frames.h"

namespace enginetest {

// Answers reads of the first `answered` flash banks from `image`; fails
// write number `failWrite` (0: none).
class ScriptedLink : public DataConnection {
public:
    using Bytes = std::vector<std::uint8_t>;

    ScriptedLink(Bytes image, int failWrite, int answered)
        : image_(std::move(image)), failWrite_(failWrite), answered_(answered) {}

    std::vector<Bytes> writes;  // every frame handed to write, failed ones too
    Bytes startAnswer;          // delivered on each start request written

    void setAnswered(int banks) { answered_ = banks; }

    // Bytes arrive: queued, and the data event raised when the queue was empty.
    void deliver(const std::uint8_t* data, std::size_t size) {
        const bool wasEmpty = queue_.empty();
        queue_.insert(queue_.end(), data, data + size);
        if (wasEmpty && size > 0 && newRawData_) (*newRawData_)();
    }

    bool flush() override {
        queue_.clear();
        return true;
    }
    bool hasData() override { return !queue_.empty(); }
    int available() override { return static_cast<int>(queue_.size()); }
    ByteQueue takeQueue() override {
        ByteQueue taken(queue_.begin(), queue_.end());
        queue_.clear();
        return taken;
    }
    ByteChain readInto() override {
        ByteChain chain(queue_.begin(), queue_.end());
        queue_.clear();
        return chain;
    }
    ByteList readAll() override { return std::exchange(queue_, {}); }
    void clear() override { queue_.clear(); }
    bool isOpen() override { return open_; }
    bool isClosed() override { return !open_; }
    void setMode(int) override {}
    bool isEventMode() override { return true; }
    bool isPollMode() override { return false; }
    int noDataWait() override { return 0; }
    void setNoDataWait(int) override {}
    bool open() override { return open_ = true; }
    void close() override { open_ = false; }
    bool write(const char* data, int length) override {
        return write(reinterpret_cast<const std::uint8_t*>(data), length);
    }
    bool write(const std::uint8_t* data, int length) override {
        if (!open_) return false;
        writes.emplace_back(data, data + length);
        if (static_cast<int>(writes.size()) == failWrite_) {
            if (error_) (*error_)("write failed");
            return false;
        }
        const Bytes& frame = writes.back();
        if (frame.size() == 7 && frame[2] >= 0x01 && frame[2] <= 0x04 && !startAnswer.empty())
            deliver(startAnswer.data(), startAnswer.size());
        if (frame.size() == 7 && frame[2] == 0x0A && frame[4] >= 28 && frame[4] < 28 + answered_) {
            std::array<std::uint8_t, 4096> bank;
            std::copy_n(image_.begin() + (frame[4] - 28) * 4096, 4096, bank.begin());
            const Bytes answer = fastphotometer_test::response3(0, frame[4], bank);
            queue_.insert(queue_.end(), answer.begin(), answer.end());
            if (newRawData_) (*newRawData_)();
        }
        return true;
    }
    bool write(const ByteList& data) override { return write(data.data(), static_cast<int>(data.size())); }
    void setOpenedCallback(ConnectionOpened*) override {}
    void setClosedCallback(ConnectionClosed*) override {}
    void setErrorCallback(InputDeviceError* callback) override { error_ = callback; }
    void setStateCallback(ConnectionState*) override {}
    void setBytesReceivedCallback(BytesReceived*) override {}
    void setDataCallback(DataReceived*) override {}
    void setNewRawDataAvailable(NewRawDataAvailable* callback) override { newRawData_ = callback; }

private:
    Bytes image_;
    int failWrite_;
    int answered_;
    bool open_ = false;
    ByteList queue_;
    InputDeviceError* error_ = nullptr;
    NewRawDataAvailable* newRawData_ = nullptr;
};

}  // namespace enginetest
