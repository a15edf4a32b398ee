#pragma once

// A real Korvane for the service benchmarks: a program folder of its own with the built programs, a free
// port, and an environment that keeps it off the desktop, the user's settings and the default port.

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

namespace KorvaneBench
{

/// @return a loopback port that was free a moment ago
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

/// Copies Korvane and its delivered database (and @p executor as Tessling, when given) into @p folder and
/// writes Config.ini with @p port followed by @p extraConfig (ini lines ending in CR LF).
/// @return false when a file could not be copied or written
inline bool prepareFolder(const QTemporaryDir& folder,
    quint16 port,
    const QString& executor = QString(),
    const QByteArray& extraConfig = QByteArray())
{
    const QString bin = QStringLiteral(KORVANE_BIN_DIR);
    const auto install = [&folder](const QString& from, const QString& name, QFile::Permissions mode) {
        const QString target = folder.filePath(name);
        return QFile::copy(from, target) && QFile::setPermissions(target, mode);
    };
    const QFile::Permissions program = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    bool ok = install(bin + QStringLiteral("/Korvane"), QStringLiteral("Korvane"), program)
        && install(
            bin + QStringLiteral("/Korvane.db"), QStringLiteral("Korvane.db"), QFile::ReadOwner | QFile::WriteOwner);
    if (ok && !executor.isEmpty()) {
        ok = install(executor, QStringLiteral("Tessling"), program);
    }
    QFile config(folder.filePath(QStringLiteral("Config.ini")));
    if (!ok || !config.open(QIODevice::WriteOnly)) {
        return false;
    }
    config.write("[ParamConfig]\r\nPort=" + QByteArray::number(port) + "\r\n" + extraConfig);
    return QDir(folder.path()).mkpath(QStringLiteral("msg"));
}

/// @return the environment Korvane runs in from @p folder: offscreen, its own message folder, settings and
///         box log, listening on loopback only, and a middleware port where nothing listens
inline QProcessEnvironment environment(const QTemporaryDir& folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KORVANE_MSG_DIR"), folder.filePath(QStringLiteral("msg")));
    env.insert(QStringLiteral("KORVANE_MSGBOX_LOG"), folder.filePath(QStringLiteral("msgbox.log")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("xdg")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path()); // private (0700), silences Qt's warning
    env.insert(QStringLiteral("KORVANE_LISTEN_ADDRESS"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("KORVANE_MW_PORT"), QString::number(freePort()));
    return env;
}

} // namespace KorvaneBench
