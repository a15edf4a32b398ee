#include "service/sys/AutoStart.h"

#include "platform/text/TextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace AutoStart
{

QString entryPath(const QString& name)
{
    // Honours XDG_CONFIG_HOME, as the desktops that read the entry do.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/"_s + name
        + u".desktop"_s;
}

QString execValue(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    if (!program.contains(u'%')) {
        return Text::backslashEscaped(QString(u'"' + quoted + u'"'));
    }
    // A literal % is written %% (field codes start with %), but GLib checks that the program named first
    // exists before it expands %%, and would refuse the entry: let env, which always exists, start it.
    quoted.replace(u'%', u"%%"_s);
    return Text::backslashEscaped(QString(u"env \""_s + quoted + u'"'));
}

namespace
{

/// The keys of an entry's [Desktop Entry] group that matter here.
struct EntryKeys {
    QString exec;
    QString tryExec;
    bool hidden = false; // Hidden=true: the user removed the entry
    bool gnomeDisabled = false; // X-GNOME-Autostart-enabled=false: the user switched it off
};

EntryKeys readEntry(const QString& name)
{
    EntryKeys keys;
    QFile file(entryPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    bool inEntry = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == u"[Desktop Entry]"_s;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inEntry || eq <= 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Exec"_s) {
            keys.exec = value;
        } else if (key == u"TryExec"_s) {
            keys.tryExec = value;
        } else if (key == u"Hidden"_s) {
            keys.hidden = value == u"true"_s;
        } else if (key == u"X-GNOME-Autostart-enabled"_s) {
            keys.gnomeDisabled = value == u"false"_s;
        }
    }
    return keys;
}

} // namespace

bool startsProgram(const QString& name, const QString& program)
{
    const EntryKeys keys = readEntry(name);
    return keys.exec == execValue(program) && keys.tryExec == Text::backslashEscaped(program);
}

bool writeEntry(const QString& name, const QString& program, QString* error)
{
    const QString path = entryPath(name);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) {
            *error = u"无法创建文件夹 %1"_s.arg(folder);
        }
        return false;
    }
    // The user's switch stays as it is: an entry switched off stays off, only its program path changes.
    const EntryKeys before = readEntry(name);
    QString text = u"[Desktop Entry]\nType=Application\nName="_s + Text::backslashEscaped(name) + u"\nExec="_s
        + execValue(program) + u"\nTryExec="_s + Text::backslashEscaped(program)
        + u"\nTerminal=false\nX-GNOME-Autostart-enabled="_s + (before.gnomeDisabled ? u"false"_s : u"true"_s) + u'\n';
    if (before.hidden) {
        text += u"Hidden=true\n"_s;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) {
            *error = u"无法写入 %1：%2"_s.arg(path, file.errorString());
        }
        return false;
    }
    file.write(text.toUtf8());
    if (!file.commit()) {
        if (error) {
            *error = u"无法写入 %1：%2"_s.arg(path, file.errorString());
        }
        return false;
    }
    return true;
}

bool removeEntry(const QString& name, QString* error)
{
    QFile file(entryPath(name));
    if (!file.exists() || file.remove()) {
        return true;
    }
    if (error) {
        *error = u"无法删除 %1：%2"_s.arg(file.fileName(), file.errorString());
    }
    return false;
}

} // namespace AutoStart
