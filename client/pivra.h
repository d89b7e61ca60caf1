#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "measurementconverter.h"

class QIODevice;

namespace pivra {

inline const QString kProgramName = QStringLiteral("pivra");
inline const QString kVersion = QStringLiteral("1.0.03");

// Exit codes of a run. A run that did not bring a measurement does not
// report success, so that a script can tell the cases apart.
enum ExitCode : int {
    ExitMeasured = 0,
    ExitNoPresenter = 1,
    ExitTimeout = 2,
};

// The measure request for an argument list whose first entry is the program.
QString buildRequest(const QStringList& arguments);

// What tests change in a run; the command line cannot reach it.
struct RunSeams {
    int waitingIntervalMs = MeasurementConverter::kWaitingIntervalMs;
    QIODevice* output = nullptr;  // standard output when null
};

// One run of the program: connect, request, print the measurement or
// "Timeout". Needs a QCoreApplication; runs its event loop.
int run(const QStringList& arguments, const RunSeams& seams = RunSeams());

}  // namespace pivra
