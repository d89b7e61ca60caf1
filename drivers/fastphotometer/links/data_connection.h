#pragma once
// The fast photometer's byte link as the measurement engine sees it: it opens
// the device, runs a reader thread that moves received bytes into a byte
// queue, and tells its owner through callback objects when bytes have
// arrived, when a read failed and when the link opened or closed.
//
// Threads: the owner's thread (configure, open, close, write, flush, queue
// reads, mode) and one reader thread per link object, started by the first
// open and stopped only by the link's destruction. The data, byte-count and
// read-error events run on the reader thread. ConnectionClosed and
// ConnectionState("Closed") run while the link's device lock is held: their
// handlers must not call the link's locking operations. The error event runs
// with no lock held, so its handler may close() the link.
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

using ByteList = std::vector<std::uint8_t>;
using ByteQueue = std::deque<std::uint8_t>;
using ByteChain = std::list<std::uint8_t>;

class ConnectionOpened {
public:
    virtual ~ConnectionOpened() = default;
    virtual void operator()() = 0;
};

class ConnectionClosed {
public:
    virtual ~ConnectionClosed() = default;
    virtual void operator()() = 0;
};

// A read, write or flush failed; the message is the link's last error text.
class InputDeviceError {
public:
    virtual ~InputDeviceError() = default;
    virtual void operator()(const std::string& message) = 0;
};

// "Open" after an open, "Closed" when closed.
class ConnectionState {
public:
    virtual ~ConnectionState() = default;
    virtual void operator()(const std::string& state) = 0;
};

// After each read that returned bytes.
class BytesReceived {
public:
    virtual ~BytesReceived() = default;
    virtual void operator()(int count, int bufferSize) = 0;
};

// Poll mode: all queued bytes, taken out of the queue.
class DataReceived {
public:
    virtual ~DataReceived() = default;
    virtual void operator()(const ByteList& data) = 0;
};

// Event mode: bytes were appended to an empty queue.
class NewRawDataAvailable {
public:
    virtual ~NewRawDataAvailable() = default;
    virtual void operator()() = 0;
};

// Forwards the event to a member function of an object.
template <class T>
class NewRawDataAvailableFunctor : public NewRawDataAvailable {
public:
    NewRawDataAvailableFunctor(T* object, void (T::*method)()) : object_(object), method_(method) {}
    void operator()() override { (object_->*method_)(); }

private:
    T* object_;
    void (T::*method_)();
};

template <class T>
class InputDeviceErrorFunctor : public InputDeviceError {
public:
    InputDeviceErrorFunctor(T* object, void (T::*method)(const std::string&)) : object_(object), method_(method) {}
    void operator()(const std::string& message) override { (object_->*method_)(message); }

private:
    T* object_;
    void (T::*method_)(const std::string&);
};

class DataConnection {
public:
    virtual ~DataConnection();

    // Empties the queue and the device's buffers.
    virtual bool flush() = 0;
    virtual bool hasData() = 0;
    // Bytes in the queue.
    virtual int available() = 0;
    // Moves the whole queue out, leaving it empty.
    virtual ByteQueue takeQueue() = 0;
    // All queued bytes, in order; the queue is emptied.
    virtual ByteChain readInto() = 0;
    virtual ByteList readAll() = 0;
    virtual void clear() = 0;
    virtual bool isOpen() = 0;
    virtual bool isClosed() = 0;
    // 0 poll mode, 1 event mode.
    virtual void setMode(int mode) = 0;
    virtual bool isEventMode() = 0;
    virtual bool isPollMode() = 0;
    // Milliseconds the reader sleeps after a read that returned nothing.
    virtual int noDataWait() = 0;
    virtual void setNoDataWait(int ms) = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool write(const char* data, int length) = 0;
    virtual bool write(const std::uint8_t* data, int length) = 0;
    virtual bool write(const ByteList& data) = 0;
    // The link holds these without owning them; set them before open().
    virtual void setOpenedCallback(ConnectionOpened* callback) = 0;
    virtual void setClosedCallback(ConnectionClosed* callback) = 0;
    virtual void setErrorCallback(InputDeviceError* callback) = 0;
    virtual void setStateCallback(ConnectionState* callback) = 0;
    virtual void setBytesReceivedCallback(BytesReceived* callback) = 0;
    virtual void setDataCallback(DataReceived* callback) = 0;
    virtual void setNewRawDataAvailable(NewRawDataAvailable* callback) = 0;
};
