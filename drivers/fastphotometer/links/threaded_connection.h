#pragma once
// What both links share, written once: the byte queue, the mode, the
// callbacks and their events, and the reader thread's loop. A link adds only
// how its device opens, closes, reads, writes and flushes.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "links/data_connection.h"

class ThreadedConnection : public DataConnection {
public:
    // Every read asks for up to this many bytes.
    static constexpr int readBufferSize = 0xA00000;

    ThreadedConnection();
    ~ThreadedConnection() override;

    bool flush() override;
    bool hasData() override;
    int available() override;
    ByteQueue takeQueue() override;
    ByteChain readInto() override;
    ByteList readAll() override;
    void clear() override;
    bool isOpen() override;
    bool isClosed() override;
    void setMode(int mode) override;
    bool isEventMode() override;
    bool isPollMode() override;
    int noDataWait() override;
    void setNoDataWait(int ms) override;
    bool open() override;
    void close() override;
    bool write(const char* data, int length) override;
    bool write(const std::uint8_t* data, int length) override;
    bool write(const ByteList& data) override;
    void setOpenedCallback(ConnectionOpened* callback) override { opened_ = callback; }
    void setClosedCallback(ConnectionClosed* callback) override { closed_ = callback; }
    void setErrorCallback(InputDeviceError* callback) override { error_ = callback; }
    void setStateCallback(ConnectionState* callback) override { state_ = callback; }
    void setBytesReceivedCallback(BytesReceived* callback) override { bytesReceived_ = callback; }
    void setDataCallback(DataReceived* callback) override { data_ = callback; }
    void setNewRawDataAvailable(NewRawDataAvailable* callback) override { newRawData_ = callback; }

protected:
    // The device operations, each called with the device lock held.
    virtual bool deviceIsOpen() = 0;
    // False leaves the device closed, with the reason in deviceError().
    virtual bool deviceOpen() = 0;
    virtual void deviceClose() = 0;
    // Bytes read (0: nothing came in time), -1 on failure.
    virtual int deviceRead(std::uint8_t* buffer, int size) = 0;
    // All `length` bytes sent; false on failure or a cut-off write.
    virtual bool deviceWrite(const std::uint8_t* data, int length) = 0;
    virtual bool deviceFlush() = 0;
    // The text the error event carries.
    virtual std::string deviceError() = 0;
    // Something escaped a round of the reader (a throwing handler, memory
    // running out). True: the reader goes on; false: it ends.
    virtual bool readerFailed(const std::string& what) = 0;

    // For the most-derived destructor, before anything the reader may touch
    // goes (a subclass of a link calls it in its own destructor): stops and
    // joins the reader, then closes the device and raises the closed and
    // state events. Only the first call does anything. Never throws.
    void shutDown();

    // Closes the device, under the device lock, when it is open, and raises
    // the closed and state events when it did close. False when the device
    // would not close and is still open.
    bool closeDevice();
    void raiseError(const std::string& message);
    // A round of the reader that threw, handled as a read failure: the error
    // event with `what`, then the device closed as after a failed read. Whatever
    // the handlers throw on the way is dropped.
    void failReading(const std::string& what);

    std::mutex deviceMutex_;  // the device or socket and the settings

private:
    void readerLoop();
    void readOnce();
    // After a failed read: closes the device; when it will not close, the
    // reader leaves it alone until the owner closes or opens the link.
    void closeAfterReadFailure();
    // readerFailed, marked as handled by the reader (true: it goes on).
    bool readerGoesOn(const std::string& what);
    bool startReader();
    void sleepFor(int ms);
    void raiseClosed();

    std::mutex modeMutex_;
    int mode_ = 1;

    // Under deviceMutex_: a read failed and the device would not close, so
    // reading it again would only fail again at once.
    bool readingStopped_ = false;

    std::mutex queueMutex_;
    ByteQueue queue_;

    ByteList readBuffer_;
    int lastCount_ = 0;  // the reader's own
    std::atomic<int> noDataWaitMs_{50};

    std::atomic<ConnectionOpened*> opened_{nullptr};
    std::atomic<ConnectionClosed*> closed_{nullptr};
    std::atomic<InputDeviceError*> error_{nullptr};
    std::atomic<ConnectionState*> state_{nullptr};
    std::atomic<BytesReceived*> bytesReceived_{nullptr};
    std::atomic<DataReceived*> data_{nullptr};
    std::atomic<NewRawDataAvailable*> newRawData_{nullptr};

    // The reader. `readerEnded_` is set when it left its loop on its own,
    // `readerFailing_` while it decides whether a failure ends it (both
    // change under sleepMutex_, with wake_ notified).
    std::atomic<bool> running_{false};
    std::atomic<bool> readerEnded_{false};
    std::atomic<bool> readerFailing_{false};
    std::thread reader_;
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    bool stopped_ = false;  // under sleepMutex_: the owner stops the reader
    bool shutDown_ = false;
};
