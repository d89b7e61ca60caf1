#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

class QIODevice;

// Prints the measurement the program waited for, or "Timeout" when none came
// in time.
class MeasurementConverter : public QObject {
    Q_OBJECT

public:
    // How long the program waits for a measurement.
    static constexpr int kWaitingIntervalMs = 30000;

    MeasurementConverter();

    const QString& lastMeasure() const { return measure; }
    // Runs for 30 s, repeating, and is stopped until the program starts it.
    QTimer& waitingTimer() { return timer; }
    // Standard output unless a test captures the text.
    void setOutput(QIODevice* device) { output = device; }

signals:
    void newMeasure();
    void waitingTimeout();

public slots:
    void setMeasure(const QString& measure);
    void onTimeout();

private:
    void print(const QByteArray& text);

    QString measure;
    QTimer timer;
    QFile standardOutput;
    QIODevice* output = nullptr;
};
