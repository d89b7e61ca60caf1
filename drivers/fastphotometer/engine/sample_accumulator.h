#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sample_record.h"

// What the measurement keeps of the samples that arrive: the sliding window
// of the latest calibrated values and currents with running sums (the
// backward means), the next N samples (the forward means), a block of
// collected samples, a decimated flicker series, and the sensor temperature
// window. No lock of its own: the engine holds its state lock around every
// call. Every list a series fills is sized when the series is armed, so
// adding a sample never allocates for it.
class SampleAccumulator {
public:
    // Adds each record's calibrated value and current to the windows and to
    // whatever series is armed.
    void accumulate(const SampleRecord* records, std::size_t count);
    // One temperature per frame.
    void addTemperature(float temperature);
    // Drop the oldest values beyond the window lengths, from the sums too.
    void trimWindows();
    void trimTemperatures();
    // Empty the three windows and zero their sums.
    void resetWindows();

    // Window lengths; values below 1 change nothing.
    void setAverageSamples(int n);
    void setTemperatureAverageSamples(unsigned n);
    int averageSamples() const { return averageSamples_; }
    unsigned temperatureAverageSamples() const { return temperatureAverageSamples_; }

    // Backward means: n < 2 gives the sum itself (0 with none).
    double currentMean() const;
    bool currentMeanValid() const;
    double meanTemperature() const;
    std::vector<double> calibratedWindow() const { return {calibratedWindow_.begin(), calibratedWindow_.end()}; }
    std::vector<double> currentWindow() const { return {currentWindow_.begin(), currentWindow_.end()}; }
    std::size_t windowSize() const { return calibratedWindow_.size(); }

    // Forward window: the next averageSamples() samples.
    void prepareForward();
    bool forwardDone() const { return forwardRemaining_ == 0; }
    int forwardRemaining() const { return forwardRemaining_; }
    double forwardCalibratedSum() const { return forwardCalibratedSum_; }
    double forwardCurrentSum() const { return forwardCurrentSum_; }

    // Collection of the next `count` samples.
    void prepareCollect(std::size_t count);
    bool collectDone() const { return collectedCount_ == collectedCalibrated_.size(); }
    const std::vector<double>& collectedCalibrated() const { return collectedCalibrated_; }
    const std::vector<double>& collectedCurrent() const { return collectedCurrent_; }

    // Flicker series of `count` entries, each the first of (picking) or the
    // mean of (averaging) `decimation` consecutive samples.
    void prepareFlicker(std::size_t count, unsigned decimation, bool averaging);
    bool flickerDone() const { return flickerCount_ == flickerCalibrated_.size(); }
    const std::vector<double>& flickerCalibrated() const { return flickerCalibrated_; }
    const std::vector<double>& flickerCurrent() const { return flickerCurrent_; }

private:
    std::deque<double> calibratedWindow_;
    std::deque<double> currentWindow_;
    double calibratedSum_ = 0.0;
    double currentSum_ = 0.0;
    int averageSamples_ = 1;

    std::deque<float> temperatureWindow_;
    double temperatureSum_ = 0.0;
    unsigned temperatureAverageSamples_ = 1;

    int forwardRemaining_ = 0;
    double forwardCalibratedSum_ = 0.0;
    double forwardCurrentSum_ = 0.0;

    std::vector<double> collectedCalibrated_;
    std::vector<double> collectedCurrent_;
    std::size_t collectedCount_ = 0;

    std::vector<double> flickerCalibrated_;
    std::vector<double> flickerCurrent_;
    std::size_t flickerCount_ = 0;
    unsigned flickerPhase_ = 0;
    unsigned flickerDecimation_ = 1;
    bool flickerAveraging_ = false;
};
