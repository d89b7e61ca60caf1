#pragma once

// Shared by the client tests: a sandbox so that no test touches the user's
// settings or writes log.txt outside a temporary folder, and a recorder of
// every signal a Connection emits, in order.

#include <gtest/gtest.h>

#include <QDir>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "connection.h"
#include "tests/support/patience.h"

namespace pivra_test {

// Working directory and QSettings both point into a fresh temporary folder
// for the life of the object: user settings in config/, and an empty
// system-config/ in place of the system-wide settings (/etc/xdg), which
// QSettings reads as fallbacks. The paths in use before are put back after.
class Sandbox {
public:
    Sandbox() : previous(QDir::currentPath()), previousPaths(paths()) {
        EXPECT_TRUE(dir.isValid());
        QDir::setCurrent(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        QDir(dir.path()).mkpath(QStringLiteral("system-config"));
        setPaths({configDir(), systemConfigDir()});
    }
    ~Sandbox() {
        setPaths(previousPaths);
        QDir::setCurrent(previous);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    QString path() const { return dir.path(); }
    // Plays XDG_CONFIG_HOME: the settings file is <configDir>/Corvane/Pivra.conf.
    QString configDir() const { return dir.filePath(QStringLiteral("config")); }
    QString settingsFile() const { return configDir() + QStringLiteral("/Corvane/Pivra.conf"); }
    // Plays XDG_CONFIG_DIRS: empty.
    QString systemConfigDir() const { return dir.filePath(QStringLiteral("system-config")); }

    // The environment for a child process, whose QSettings find their paths
    // there: the sandbox's, and no system-wide settings.
    QProcessEnvironment childEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), systemConfigDir());
        return env;
    }

private:
    struct Paths {
        QString user;
        QString system;
    };
    // QSettings cannot report its paths; these are the ones it starts with on
    // Linux (of several XDG_CONFIG_DIRS, the first stands for all), then the
    // ones the innermost sandbox set.
    static Paths& paths() {
        static Paths current = [] {
            const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
            const QStringList dirs =
                qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
            return Paths{home.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : home,
                         dirs.isEmpty() ? QLibraryInfo::location(QLibraryInfo::SettingsPath) : dirs.first()};
        }();
        return current;
    }
    static void setPaths(const Paths& p) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, p.user);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, p.system);
        paths() = p;
    }

    QTemporaryDir dir;
    QString previous;
    Paths previousPaths;
};

// Records "signal: text" for every signal of a Connection.
struct Recorder {
    QStringList events;

    explicit Recorder(Connection& c) {
        hook(c, &Connection::newMeasurement, "newMeasurement");
        hook(c, &Connection::newConfig, "newConfig");
        hook(c, &Connection::newTemperature, "newTemperature");
        hook(c, &Connection::newProgress, "newProgress");
        hook(c, &Connection::newPowerSupply, "newPowerSupply");
        hook(c, &Connection::newDirList, "newDirList");
        hook(c, &Connection::newFileList, "newFileList");
        hook(c, &Connection::newWelcome, "newWelcome");
        hook(c, &Connection::newBackground, "newBackground");
        hook(c, &Connection::newNotification, "newNotification");
        hook(c, &Connection::newStepperMotor, "newStepperMotor");
        hook(c, &Connection::newMessage, "newMessage");
        hook(c, &Connection::newCloseMsg, "newCloseMsg");
    }

private:
    template <typename Signal>
    void hook(Connection& c, Signal signal, const char* name) {
        QObject::connect(&c, signal, [this, name](const QString& text) {
            events.append(QString::fromLatin1(name) + QStringLiteral(": ") + text);
        });
    }
};

}  // namespace pivra_test
