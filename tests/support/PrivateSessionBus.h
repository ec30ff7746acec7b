#pragma once

// A session bus of the test's own: a dbus-daemon child with a minimal configuration (no service
// activation, so nothing installed on the machine answers in the test's place), its socket in a
// private folder, stopped when the object goes. Connections are made by name and closed with it.

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class PrivateSessionBus {
public:
    // Starts the daemon and waits (at most a few seconds) for its address. isValid() says
    // whether it came up; a machine without dbus-daemon leaves it invalid.
    PrivateSessionBus() {
        if (!folder_.isValid()) return;
        const QString configPath = folder_.filePath("bus.conf");
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
                     QFile::encodeName(folder_.filePath("bus")) +
                     R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config.close();
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + configPath});
        daemon_.setProcessChannelMode(QProcess::SeparateChannels);
        daemon_.start();
        if (!daemon_.waitForStarted(5000)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }

    ~PrivateSessionBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isValid() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }

    // A connection of its own to this bus, under `name` (unique within the test); each has its
    // own unique bus name, so a stub service and the code under test are two clients.
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

    // Stops the daemon now: every connection to it is lost.
    void stop() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};
