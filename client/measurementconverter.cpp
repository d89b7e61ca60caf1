#include "measurementconverter.h"

#include <cstdio>

MeasurementConverter::MeasurementConverter() {
    connect(&timer, &QTimer::timeout, this, &MeasurementConverter::onTimeout);
    timer.stop();
    timer.setInterval(kWaitingIntervalMs);
    // Never early: a coarse timer may fire up to 5 % before the 30 s.
    timer.setTimerType(Qt::PreciseTimer);
    // Unbuffered, so that what is printed is out before the program exits.
    if (standardOutput.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered)) output = &standardOutput;
}

void MeasurementConverter::print(const QByteArray& text) {
    if (output) output->write(text);
}

// Slots run from the event loop: nothing may leave them.
void MeasurementConverter::setMeasure(const QString& text) {
    try {
        measure = text;
        print(measure.toUtf8() + '\n');
    } catch (...) {
        std::fputs("pivra: cannot print the measurement\n", stderr);
    }
    emit newMeasure();
}

void MeasurementConverter::onTimeout() {
    try {
        print("Timeout\n");
    } catch (...) {
    }
    emit waitingTimeout();
}
