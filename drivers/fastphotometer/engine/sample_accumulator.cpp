/*
 * Keeps a running sum beside each window so a backward mean costs one division rather than a pass
 * over the window. Each record goes to the windows and to whichever forward, collection or flicker
 * series a prepare call has armed, and each series stops taking samples once it is full. Windows
 * only grow here; they shrink only in trimWindows and trimTemperatures, so the caller trims after
 * adding.
 */
#include "sample_accumulator.h"

void SampleAccumulator::accumulate(const SampleRecord* records, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const double c = records[k].calibrated;
        const double i = records[k].current;
        calibratedWindow_.push_back(c);
        currentWindow_.push_back(i);
        calibratedSum_ += c;
        currentSum_ += i;

        // The countdown starts at the averageSamples_ captured by prepareForward; at zero the
        // forward sums freeze and later samples are ignored.
        if (forwardRemaining_ > 0) {
            --forwardRemaining_;
            forwardCalibratedSum_ += c;
            forwardCurrentSum_ += i;
        }

        // Slots fill in order up to the size prepareCollect gave; samples after that are dropped,
        // and a count of 0 is done at once.
        if (collectedCount_ < collectedCalibrated_.size()) {
            collectedCalibrated_[collectedCount_] = c;
            collectedCurrent_[collectedCount_] = i;
            ++collectedCount_;
        }

        if (flickerCount_ < flickerCalibrated_.size()) {
            // With decimation 4, samples 1, 2, 3 and 6 sum to 12; the phase reaches 4, the entry
            // becomes 3, and the next entry starts from zero.
            if (flickerAveraging_) {
                flickerCalibrated_[flickerCount_] += c;
                flickerCurrent_[flickerCount_] += i;
                if (++flickerPhase_ >= flickerDecimation_) {
                    flickerCalibrated_[flickerCount_] /= flickerPhase_;
                    flickerCurrent_[flickerCount_] /= flickerPhase_;
                    ++flickerCount_;
                    flickerPhase_ = 0;
                }
            } else {
                // With decimation 4, the phase cycles 0, 1, 2, 3, so samples 0, 4, 8 and so on are
                // stored.
                if (flickerPhase_ == 0) {
                    flickerCalibrated_[flickerCount_] = c;
                    flickerCurrent_[flickerCount_] = i;
                    ++flickerCount_;
                }
                if (++flickerPhase_ >= flickerDecimation_) flickerPhase_ = 0;
            }
        }
    }
}

void SampleAccumulator::addTemperature(float temperature) {
    temperatureWindow_.push_back(temperature);
    temperatureSum_ += temperature;
}

void SampleAccumulator::trimWindows() {
    // Subtracting the front before popping keeps each sum equal to its window: a length of 3
    // holding 1, 2, 3 (sum 6) gets 4 (sum 10), and trimming drops 1, leaving 9.
    while (calibratedWindow_.size() > static_cast<std::size_t>(averageSamples_)) {
        calibratedSum_ -= calibratedWindow_.front();
        currentSum_ -= currentWindow_.front();
        calibratedWindow_.pop_front();
        currentWindow_.pop_front();
    }
}

void SampleAccumulator::trimTemperatures() {
    while (temperatureWindow_.size() > temperatureAverageSamples_) {
        temperatureSum_ -= temperatureWindow_.front();
        temperatureWindow_.pop_front();
    }
}

// Window lengths and any armed series are left as they are.
void SampleAccumulator::resetWindows() {
    calibratedWindow_.clear();
    currentWindow_.clear();
    temperatureWindow_.clear();
    calibratedSum_ = currentSum_ = temperatureSum_ = 0.0;
}

void SampleAccumulator::setAverageSamples(int n) {
    // Below 1 there is no window to keep: trimming to it would pop an empty one.
    if (n < 1) return;
    averageSamples_ = n;
    trimWindows();
}

void SampleAccumulator::setTemperatureAverageSamples(unsigned n) {
    if (n == 0) return;
    temperatureAverageSamples_ = n;
    trimTemperatures();
}

double SampleAccumulator::currentMean() const {
    const std::size_t n = calibratedWindow_.size();
    // With one value the sum is that value, and with none it is 0, so there is never a division by
    // zero.
    return n < 2 ? calibratedSum_ : calibratedSum_ / static_cast<double>(n);
}

bool SampleAccumulator::currentMeanValid() const {
    // Stays false after a start or reset until a full window's length of samples has arrived.
    return calibratedWindow_.size() >= static_cast<std::size_t>(averageSamples_);
}

double SampleAccumulator::meanTemperature() const {
    const std::size_t n = temperatureWindow_.size();
    return n < 2 ? temperatureSum_ : temperatureSum_ / static_cast<double>(n);
}

void SampleAccumulator::prepareForward() {
    forwardRemaining_ = averageSamples_;
    forwardCalibratedSum_ = forwardCurrentSum_ = 0.0;
}

void SampleAccumulator::prepareCollect(std::size_t count) {
    collectedCalibrated_.assign(count, 0.0);
    collectedCurrent_.assign(count, 0.0);
    collectedCount_ = 0;
}

void SampleAccumulator::prepareFlicker(std::size_t count, unsigned decimation, bool averaging) {
    // Picking overwrites every entry it fills, so only averaging needs zeros;
    // zeroing both keeps a timed-out series free of older values either way.
    flickerCalibrated_.assign(count, 0.0);
    flickerCurrent_.assign(count, 0.0);
    // A decimation of 0 becomes 1, so every sample is an entry and the phase limit is at least
    // one.
    flickerDecimation_ = decimation == 0 ? 1 : decimation;
    flickerAveraging_ = averaging;
    flickerPhase_ = 0;
    flickerCount_ = 0;
}
