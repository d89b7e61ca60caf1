#pragma once

// Shared by the client tests: a sandbox so that no test touches the user's
// settings or writes log.txt outside a temporary folder, and a recorder of
// every signal a Connection emits, in order.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "connection.h"

namespace pivra_test {

// Working directory and QSettings both point into a fresh temporary folder
// for the life of the object.
class Sandbox {
public:
    Sandbox() : previous(QDir::currentPath()) {
        EXPECT_TRUE(dir.isValid());
        QDir::setCurrent(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir());
    }
    ~Sandbox() { QDir::setCurrent(previous); }

    QString path() const { return dir.path(); }
    // Plays XDG_CONFIG_HOME: the settings file is <configDir>/Corvane/Pivra.conf.
    QString configDir() const { return dir.filePath(QStringLiteral("config")); }
    QString settingsFile() const { return configDir() + QStringLiteral("/Corvane/Pivra.conf"); }

private:
    QTemporaryDir dir;
    QString previous;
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
