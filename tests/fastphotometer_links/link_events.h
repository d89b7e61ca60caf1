#pragma once
// Listens to every event of a link and records them in order; in event mode
// it drains the queue the way the measurement engine does (readAll in the
// NewRawDataAvailable handler).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "links/data_connection.h"

namespace linktest {

using namespace std::chrono_literals;

class LinkEvents {
public:
    // Declare it before the link it listens to: the link's destruction
    // stops its reader and raises its last events, so the listener must
    // outlive it. With `drain`, NewRawDataAvailable takes the queue out
    // (readAll) into bytes(); DataReceived always adds its bytes there.
    explicit LinkEvents(bool drain = true) : drain_(drain) {}
    LinkEvents(const LinkEvents&) = delete;
    LinkEvents& operator=(const LinkEvents&) = delete;

    // Listens to all of `link`'s events.
    void attach(DataConnection& link) {
        link_ = &link;
        link.setOpenedCallback(&opened_);
        link.setClosedCallback(&closed_);
        link.setErrorCallback(&error_);
        link.setStateCallback(&state_);
        link.setBytesReceivedCallback(&bytesReceived_);
        link.setDataCallback(&data_);
        link.setNewRawDataAvailable(&newRawData_);
    }

    // Runs on the error event (reader thread or writer, no lock held), after
    // it was recorded.
    std::function<void(const std::string&)> onError;
    // Runs on NewRawDataAvailable, after the drain.
    std::function<void()> onNewRawData;

    // The events so far: "opened", "closed", "error: <text>", "state: <state>".
    // Byte events are counted, not listed.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    int newRawDataCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return newRawDataCount_;
    }
    int dataReceivedCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dataReceivedCount_;
    }
    long long bytesReceivedTotal() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytesReceivedTotal_;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        bytes_.clear();
        newRawDataCount_ = dataReceivedCount_ = 0;
        bytesReceivedTotal_ = 0;
    }

    // The limits are for what must come: patient, as a busy machine only
    // makes it later, and nothing when it comes.
    bool waitBytes(size_t count, std::chrono::milliseconds limit = 20s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return bytes_.size() >= count; });
    }
    bool waitEvents(size_t count, std::chrono::milliseconds limit = 20s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    bool waitNewRawData(int count, std::chrono::milliseconds limit = 20s) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return newRawDataCount_ >= count; });
    }

private:
    void record(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    void add(const ByteList& data, bool fromDataEvent) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fromDataEvent) ++dataReceivedCount_;
        bytes_.append(data.begin(), data.end());
        changed_.notify_all();
    }

    struct Opened : ConnectionOpened {
        LinkEvents& owner;
        explicit Opened(LinkEvents& o) : owner(o) {}
        void operator()() override { owner.record("opened"); }
    };
    struct Closed : ConnectionClosed {
        LinkEvents& owner;
        explicit Closed(LinkEvents& o) : owner(o) {}
        void operator()() override { owner.record("closed"); }
    };
    struct Error : InputDeviceError {
        LinkEvents& owner;
        explicit Error(LinkEvents& o) : owner(o) {}
        void operator()(const std::string& message) override {
            owner.record("error: " + message);
            if (owner.onError) owner.onError(message);
        }
    };
    struct State : ConnectionState {
        LinkEvents& owner;
        explicit State(LinkEvents& o) : owner(o) {}
        void operator()(const std::string& state) override { owner.record("state: " + state); }
    };
    struct Count : BytesReceived {
        LinkEvents& owner;
        explicit Count(LinkEvents& o) : owner(o) {}
        void operator()(int count, int) override {
            std::lock_guard<std::mutex> lock(owner.mutex_);
            owner.bytesReceivedTotal_ += count;
        }
    };
    struct Data : DataReceived {
        LinkEvents& owner;
        explicit Data(LinkEvents& o) : owner(o) {}
        void operator()(const ByteList& data) override { owner.add(data, true); }
    };
    struct NewData : NewRawDataAvailable {
        LinkEvents& owner;
        explicit NewData(LinkEvents& o) : owner(o) {}
        void operator()() override {
            {
                std::lock_guard<std::mutex> lock(owner.mutex_);
                ++owner.newRawDataCount_;
                owner.changed_.notify_all();
            }
            if (owner.drain_) owner.add(owner.link_->readAll(), false);
            if (owner.onNewRawData) owner.onNewRawData();
        }
    };

    DataConnection* link_ = nullptr;
    bool drain_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    std::string bytes_;
    int newRawDataCount_ = 0;
    int dataReceivedCount_ = 0;
    long long bytesReceivedTotal_ = 0;

    Opened opened_{*this};
    Closed closed_{*this};
    Error error_{*this};
    State state_{*this};
    Count bytesReceived_{*this};
    Data data_{*this};
    NewData newRawData_{*this};
};

}  // namespace linktest
