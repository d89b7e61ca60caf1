/*
 * Turns the client's command line into a measure request and runs one measurement exchange with
 * the presenter. buildRequest picks out -a, -t and -r and falls back to a plain request when the
 * integration time or the repeat count is missing. run connects the Connection's measurements to a
 * MeasurementConverter, prints a banner, sends the request, starts the converter's waiting timer
 * and runs the event loop. The converter's first newMeasure or waitingTimeout ends that loop with
 * ExitMeasured or ExitTimeout. Text goes to the seam's device, or else to standard output.
 */
#include "pivra.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <cstdio>

#include "connection.h"
#include "measurementconverter.h"

namespace pivra {

namespace {

// Base-10 integer of the text. Anything that does not parse, such as "5s", gives 0, and
// buildRequest then treats that value as absent.
int readNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

QString buildRequest(const QStringList& arguments) {
    bool autoMode = false;
    int integrationTime = -1;
    int repeatCount = -1;
    // Each step moves one entry on, also past an entry just read as a value,
    // so a later option overrides an earlier one and "-t -a" reads "-a" as 0
    // and then applies it.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("-a")) {
            autoMode = true;
            // -a also fixes the integration time, so a -t after it overrides 1000000, and a -t
            // before it is overridden.
            integrationTime = 1000000;
        } else if (argument == QLatin1String("-t")) {
            if (i + 1 < arguments.size()) integrationTime = readNumber(arguments.at(i + 1));
        } else if (argument == QLatin1String("-r")) {
            if (i + 1 < arguments.size()) repeatCount = readNumber(arguments.at(i + 1));
        }
    }
    // Both numbers must be positive. "-t 200" alone leaves repeatCount at -1 and gives the plain
    // request. "-t 200 -r 3" gives integration_time="200" repeat_count="3" auto="off".
    if (repeatCount > 0 && integrationTime > 0) {
        return QStringLiteral(
                   "<request name=\"measure\" beep=\"on\" mode=\"direct\" integration_time=\"%1\" "
                   "repeat_count=\"%2\" auto=\"%3\" />")
            .arg(integrationTime)
            .arg(repeatCount)
            .arg(autoMode ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return QStringLiteral("<request name=\"measure\" />");
}

int run(const QStringList& arguments, const RunSeams& seams) {
    Connection connection;
    MeasurementConverter converter;
    if (seams.output) converter.setOutput(seams.output);
    // The interval is set here, before the timer is started once the request has gone out.
    converter.waitingTimer().setInterval(seams.waitingIntervalMs);

    QFile standardOutput;
    QIODevice* out = seams.output;
    // Opened unbuffered on stdout's descriptor so that each line shows at once. If opening fails,
    // out stays null and print writes nothing.
    if (!out && standardOutput.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered))
        out = &standardOutput;
    auto print = [out](const char* text) {
        if (out) out->write(text);
    };

    // Only the first measurement is printed; one that arrives in the same
    // segment, or together with the time-out, is not.
    const QMetaObject::Connection toConverter =
        QObject::connect(&connection, &Connection::newMeasurement, &converter, &MeasurementConverter::setMeasure);
    QObject::connect(&converter, &MeasurementConverter::newMeasure, [&] {
        // exit only takes effect back in the event loop, so disconnecting and stopping the timer
        // here keeps later segments or the timer from reaching the converter before then.
        QObject::disconnect(toConverter);
        converter.waitingTimer().stop();
        QCoreApplication::exit(ExitMeasured);
    });
    QObject::connect(&converter, &MeasurementConverter::waitingTimeout, [&] {
        QObject::disconnect(toConverter);
        converter.waitingTimer().stop();
        QCoreApplication::exit(ExitTimeout);
    });

    connection.connectFromSettings();
    const QString request = buildRequest(arguments);

    const QByteArray banner = (kProgramName + QStringLiteral(" v.") + kVersion + QLatin1Char('\n')).toUtf8();
    // The banner is printed on both paths. On failure run returns before exec, so the event loop
    // never runs.
    if (!connection.tryConnect()) {
        print(banner.constData());
        print("Can't connect to presenter.\n");
        return ExitNoPresenter;
    }
    print(banner.constData());
    print("Connected. I'm waiting for a measurement.\n");
    // Written and flushed before the timer starts, so the waiting time counts from after the
    // request is sent.
    connection.write(request.toUtf8());
    connection.flush();
    converter.waitingTimer().start();
    return QCoreApplication::exec();
}

}  // namespace pivra
