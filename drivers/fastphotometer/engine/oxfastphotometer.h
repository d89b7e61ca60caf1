#pragma once

// The fast photometer's measurement engine: owns the byte link, starts and
// stops the measurement, turns every received frame into sample records and
// keeps what the driver's points read (backward and forward means,
// collections, flicker series, sensor temperature, lost frames). It also
// moves the calibration image to and from the device's flash banks.
//
// Threads: the link's reader thread runs onNewRawData and onInputError; the
// host's thread runs everything else. The state lock guards the windows,
// series, decoder, frame counter and the conversion table the handler uses;
// the flash lock guards the bank being read. Locks are taken in that order,
// and none is held while the engine calls the link.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calibration_data.h"
#include "frame_counter.h"
#include "frame_decoder.h"
#include "links/data_connection.h"
#include "photometer_frames.h"
#include "sample_accumulator.h"
#include "sample_conversion_table.h"
#include "sample_record.h"

class OXFastPhotometer {
public:
    // The product's time constants. Tests construct the engine with shorter
    // ones; the driver's engine always has these.
    struct Timing {
        std::chrono::milliseconds commandPause{100};      // stop pair, restart, transfer steps
        std::chrono::milliseconds flashWait{1000};        // for each bank read
        std::chrono::milliseconds collectionFloor{1000};  // least a sample wait allows
    };

    // Result codes of the calibration transfers.
    enum TransferResult : int {
        TransferOk = 0,
        TransferNoLink = 1,
        TransferStopFailed = 2,
        // 3 + 2i: request (download) or announcement (upload) of bank 28 + i
        // not written; 4 + 2i: bank 28 + i not received / its data not written.
        TransferBadImage = 11,
    };

    OXFastPhotometer();
    explicit OXFastPhotometer(const Timing& timing);
    ~OXFastPhotometer();
    OXFastPhotometer(const OXFastPhotometer&) = delete;
    OXFastPhotometer& operator=(const OXFastPhotometer&) = delete;

    // ---- link ------------------------------------------------------------
    // Each makes a new link of its kind in place of the old one (whose reader
    // thread is stopped first) and configures it; nothing is opened.
    void connectSerialPort(int comPort, int baud, int readTimeoutMs, int writeTimeoutMs, int inBufferBytes,
                           int outBufferBytes);
    void connectUsb(const std::string& description, const std::string& serialNumber, int baud, int readTimeoutMs,
                    int writeTimeoutMs, int inBufferBytes, int outBufferBytes);
    void connectTcp(const std::string& address, int port, int readTimeoutMs, int writeTimeoutMs, int inBufferBytes,
                    int outBufferBytes);
    bool open();
    bool isConnected() const;
    void disconnect();
    void setNoDataWait(int ms);
    // The current link's no-data wait (0 without a link).
    int noDataWait() const;

    // ---- measurement -------------------------------------------------------
    bool startMeasurement();
    bool stopMeasurement();
    bool setMode(const int& mode);
    bool isRunning() const { return running_.load(); }
    int mode() const { return mode_; }

    void setAverageSamples(const int& n);
    void setSensorTemperatureAverageSamples(unsigned n);
    void setCollectSamples(int n);
    void setFlickerMode(int mode) { flickerMode_ = mode; }
    void setFlickerDecimateByAveraging(bool averaging) { flickerDecimateByAveraging_ = averaging; }
    void setMeasurementOptions(std::uint8_t p1, std::uint8_t p2);
    void resetState();

    // ---- values ----------------------------------------------------------------
    double currentMean() const;
    bool currentMeanValid() const;
    std::vector<double> calibratedSamplesBackward() const;
    std::vector<double> currentSamplesBackward() const;
    double forwardMean(bool& ok);
    double forwardCurrentMean(bool& ok);
    std::vector<double> calibratedSamples();
    std::vector<double> flickerSamples();
    std::vector<double> flickerCurrentSamples();
    double sensorTemperature() const;
    double meanSensorTemperature() const;
    bool isDeviceTempStabilized() const;
    std::uint64_t lostPackets() const;
    double samplingFrequency() const { return samplingFrequency_.load(); }
    int averageSamples() const;
    int collectSamples() const { return collectSamples_; }
    int flickerMode() const { return flickerMode_; }
    bool flickerDecimateByAveraging() const { return flickerDecimateByAveraging_; }
    double averageSeconds() const;
    double averageMilliseconds() const;
    unsigned flickerDecimation() const;
    int flickerSampleCount() const;
    double flickerFrequency() const;
    double flickerTimeS() const;
    double flickerTimeMs() const;

    // ---- calibration -----------------------------------------------------------
    const CalibrationData& calibration() const { return calibration_; }
    void setCalibration(const CalibrationData& record);
    void clearCalibration();
    double calibrationFactor() const { return calibration_.userFactor(); }
    CalibrationData::Spectral spectralData() const { return calibration_.spectral(); }
    int downloadCalibration();
    int uploadCalibration();

    // ---- data handlers (the link's reader thread) --------------------------
    void onNewRawData();
    void onInputError(const std::string& message);

protected:
    // Test seam: the engine runs on a link of the caller's (installed like a
    // connect installs its own).
    OXFastPhotometer(const Timing& timing, std::unique_ptr<DataConnection> link);
    void replaceLink(std::unique_ptr<DataConnection> link);
    // Test seam: sees every frame's sample records as they are made (on the
    // reader thread, under the state lock).
    using RecordObserver = std::function<void(const SampleRecord* records, std::size_t count)>;
    void observeRecords(RecordObserver observer);

private:
    enum Quantity { Calibrated, Current };

    bool linkOpen() const;
    // A forward mean or a flicker series (each call runs its own) of either
    // quantity.
    double forwardWindow(bool& ok, Quantity quantity);
    std::vector<double> flickerSeries(Quantity quantity);
    bool writeFrame(const ByteList& frame);
    void resetForStart();
    void updateSamplingFrequency();
    void installTable(const CalibrationData& record);
    // Waits until `done` holds (under the state lock) for `samples` samples'
    // worth of time; false on time-out, a closed link or a stopped measurement.
    template <class Done>
    bool waitSamples(std::uint64_t samples, Done done);
    void beginFlashRead();
    bool waitFlashData();
    void handleFrames(std::vector<PhotometerCommand>& frames);
    void pause(std::chrono::milliseconds duration) const;

    const Timing timing_;

    std::unique_ptr<DataConnection> link_;
    std::unique_ptr<NewRawDataAvailableFunctor<OXFastPhotometer>> rawDataCallback_;
    std::unique_ptr<InputDeviceErrorFunctor<OXFastPhotometer>> errorCallback_;

    // Settings of the host's calls; atomic so that a host reading values on
    // one thread while another changes them stays well defined.
    std::atomic<int> mode_{3};
    std::uint8_t measurementOption1_ = 0;
    std::uint8_t measurementOption2_ = 0;
    std::atomic<int> collectSamples_{1};
    std::atomic<int> flickerMode_{1};
    std::atomic<bool> flickerDecimateByAveraging_{false};
    // The host's record (calibration() hands it out); the handler converts
    // with the table's own copy.
    CalibrationData calibration_;

    // Shared with the reader thread.
    std::atomic<bool> running_{false};
    std::atomic<double> samplingFrequency_{125000.0};

    mutable std::mutex stateMutex_;
    FrameDecoder decoder_;                                // state lock
    FrameCounter frameCounter_;                           // state lock
    SampleAccumulator samples_;                           // state lock
    double sensorTemperature_ = 0.0;                      // state lock
    std::shared_ptr<const SampleConversionTable> table_;  // state lock
    std::vector<SampleRecord> records_;                   // reader thread, under the state lock
    RecordObserver recordObserver_;                       // state lock

    mutable std::mutex flashMutex_;
    bool waitingForFlash_ = false;  // flash lock
    FlashBank flashBuffer_{};       // flash lock
};
