#include "platform/ini/TIniFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStringConverter>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace
{

// Serialises read-modify-write cycles of this process, so two threads writing one file lose no change.
QMutex s_writeMutex;

/// How long a write waits for another process's write in the same folder.
constexpr int LockWaitMs = 10000;

/// Holds one file's write lock: the process's mutex, then an advisory lock on the file's folder, so that a
/// read-modify-write cycle of another process cannot slip between this one's read and its write. The folder
/// is locked rather than the file because the file is replaced by a new one at each write; the kernel drops
/// the lock of a process that dies, so nothing stale is ever left behind.
class WriteLock
{
public:
    explicit WriteLock(const QString& fileName)
        : m_mutexLock(&s_writeMutex)
    {
        const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
        m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            return; // no folder: the write fails on its own
        }
        QDeadlineTimer deadline(LockWaitMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return; // a file system without locks: this process's mutex is all there is
            }
            if (deadline.hasExpired()) {
                m_timedOut = true;
                return;
            }
            QThread::usleep(500);
        }
    }
    ~WriteLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd); // releases the lock
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    /// @return false when another process still held the folder after the wait.
    bool acquired() const
    {
        return !m_timedOut;
    }

private:
    QMutexLocker<QMutex> m_mutexLock;
    int m_fd = -1;
    bool m_timedOut = false;
};

/// The decoded file: its lines (without terminators) and what it takes to write it back the same way.
struct IniText {
    QStringList lines;
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    bool gbk = false; // true: the file was not valid UTF-8 and was read as GBK
    bool bom = false;
    QString newline = QStringLiteral("\n");
    bool endsWithNewline = true;
};

IniText decode(const QByteArray& data)
{
    IniText ini;
    QString text;
    QByteArray body = data;
    if (const auto bomEncoding = QStringConverter::encodingForData(data); bomEncoding) {
        ini.encoding = *bomEncoding;
        ini.bom = true;
        QStringDecoder decoder(ini.encoding, QStringConverter::Flag::Default);
        text = decoder.decode(body);
    } else {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8.decode(body);
        if (utf8.hasError()) {
            // Written on Windows in the system's code page.
            QStringDecoder gbk("GB18030");
            text = gbk.decode(body);
            ini.gbk = true;
        }
    }
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    if (text.contains(QLatin1String("\r\n"))) {
        ini.newline = QStringLiteral("\r\n");
    }
    ini.endsWithNewline = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    ini.lines = text.split(QLatin1Char('\n'));
    if (ini.endsWithNewline && !ini.lines.isEmpty()) {
        ini.lines.removeLast(); // the empty piece after the final line break
    }
    return ini;
}

QByteArray encode(const IniText& ini)
{
    QString text = ini.lines.join(ini.newline);
    if (ini.endsWithNewline && !ini.lines.isEmpty()) {
        text += ini.newline;
    }
    if (ini.gbk) {
        QStringEncoder gbk("GB18030");
        return gbk.encode(text);
    }
    QStringEncoder encoder(ini.encoding, ini.bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

IniText load(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return decode(file.readAll());
}

bool store(const QString& fileName, const IniText& ini)
{
    QSaveFile file(fileName);
    // A file in a folder we may not create files in is still written, in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray data = encode(ini);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

/// @return the section name when @p line is a section header.
std::optional<QString> sectionOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0) {
        return std::nullopt;
    }
    return trimmed.mid(1, close - 1).trimmed();
}

/// A key line's name and value; comments and lines without "=" are no key lines.
struct KeyLine {
    QString key;
    QString value;
};

std::optional<KeyLine> keyOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) {
        return std::nullopt;
    }
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq <= 0) {
        return std::nullopt;
    }
    KeyLine result {trimmed.left(eq).trimmed(), trimmed.mid(eq + 1).trimmed()};
    if (result.key.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

/// Line range of a section: the header line and one past its last line. The first of equal sections counts.
struct SectionRange {
    qsizetype header = -1;
    qsizetype end = -1;
    bool found() const
    {
        return header >= 0;
    }
};

SectionRange findSection(const QStringList& lines, const QString& section)
{
    SectionRange range;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionOf(lines.at(i));
        if (!name) {
            continue;
        }
        if (range.found()) {
            range.end = i;
            return range;
        }
        if (sameName(*name, section)) {
            range.header = i;
        }
    }
    if (range.found()) {
        range.end = lines.size();
    }
    return range;
}

/// @return the line index of @p key inside @p range, or -1.
qsizetype findKey(const QStringList& lines, const SectionRange& range, const QString& key)
{
    if (!range.found()) {
        return -1;
    }
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const auto line = keyOf(lines.at(i));
        if (line && sameName(line->key, key)) {
            return i;
        }
    }
    return -1;
}

std::optional<QString> readValue(const QString& fileName, const QString& section, const QString& key)
{
    const IniText ini = load(fileName);
    const qsizetype index = findKey(ini.lines, findSection(ini.lines, section), key);
    if (index < 0) {
        return std::nullopt;
    }
    QString value = keyOf(ini.lines.at(index))->value;
    // A value written in quotes reads without them, as Windows' profile reader gives it (Address="host").
    if (value.size() >= 2 && value.front() == value.back()
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))) {
        value = value.mid(1, value.size() - 2);
    }
    return value;
}

/// Parses the class library's integer forms: decimal with an optional sign, "$1F", "0x1F" and "x1F".
std::optional<int> parseInteger(QString text)
{
    bool negative = false;
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text.remove(0, 1);
    }
    int base = 10;
    for (const QLatin1String prefix : {QLatin1String("0x"), QLatin1String("$"), QLatin1String("x")}) {
        if (text.startsWith(prefix, Qt::CaseInsensitive)) {
            text.remove(0, prefix.size());
            base = 16;
            break;
        }
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        // toLongLong would accept blanks and a second sign here.
        if (!(c.isDigit() && c.unicode() < 128) && !(base == 16 && QStringLiteral("abcdefABCDEF").contains(c))) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong magnitude = text.toLongLong(&ok, base);
    if (!ok) {
        return std::nullopt;
    }
    const qlonglong value = negative ? -magnitude : magnitude;
    if (base == 16) {
        // Hex forms fill the 32 bits: $FFFFFFFF is -1.
        if (magnitude > 0xFFFFFFFFLL) {
            return std::nullopt;
        }
        return static_cast<int>(static_cast<quint32>(value));
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

/// Names that would change the file's structure when written.
bool writableNames(const QString& section, const QString& key)
{
    const auto hasBreak = [](const QString& s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
    };
    const QString trimmedKey = key.trimmed();
    return !section.trimmed().isEmpty() && !section.contains(QLatin1Char(']')) && !hasBreak(section)
        && !trimmedKey.isEmpty() && !trimmedKey.contains(QLatin1Char('=')) && !trimmedKey.startsWith(QLatin1Char('['))
        && !trimmedKey.startsWith(QLatin1Char(';')) && !hasBreak(key);
}

} // namespace

TIniFile::TIniFile(const QString& fileName)
    : m_fileName(fileName)
{
}

QString TIniFile::fileName() const
{
    return m_fileName;
}

QString TIniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    return readValue(m_fileName, section, key).value_or(defaultValue);
}

int TIniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    const auto value = readValue(m_fileName, section, key);
    if (!value) {
        return defaultValue;
    }
    return parseInteger(*value).value_or(defaultValue);
}

bool TIniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    const auto value = readValue(m_fileName, section, key);
    if (!value) {
        return defaultValue;
    }
    if (const auto number = parseInteger(*value)) {
        return *number != 0;
    }
    if (sameName(*value, QStringLiteral("true"))) {
        return true;
    }
    if (sameName(*value, QStringLiteral("false"))) {
        return false;
    }
    return defaultValue;
}

/**
 * Writes one value, changing only its line: an existing key keeps its spelling and place, a new key goes after
 * the last non-blank line of its section, a new section goes to the end of the file.
 * @param value line breaks inside it become blanks, so a value can never add lines to the file.
 * @return false when a name cannot be written (empty, or it would break the file's structure) or the file
 *         cannot be replaced.
 */
bool TIniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    if (!writableNames(section, key)) {
        return false;
    }
    QString cleanValue = value;
    cleanValue.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));

    const WriteLock lock(m_fileName);
    if (!lock.acquired()) {
        return false;
    }
    IniText ini = load(m_fileName);
    const SectionRange range = findSection(ini.lines, section);
    if (!range.found()) {
        if (!ini.lines.isEmpty() && !ini.lines.constLast().trimmed().isEmpty()) {
            ini.lines.append(QString());
        }
        ini.lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        ini.lines.append(key.trimmed() + QLatin1Char('=') + cleanValue);
        ini.endsWithNewline = true;
        return store(m_fileName, ini);
    }
    const qsizetype index = findKey(ini.lines, range, key);
    if (index >= 0) {
        const QString& line = ini.lines.at(index);
        const QString keyText = line.left(line.indexOf(QLatin1Char('='))).trimmed();
        ini.lines[index] = keyText + QLatin1Char('=') + cleanValue;
    } else {
        qsizetype insertAt = range.end;
        while (insertAt > range.header + 1 && ini.lines.at(insertAt - 1).trimmed().isEmpty()) {
            --insertAt;
        }
        ini.lines.insert(insertAt, key.trimmed() + QLatin1Char('=') + cleanValue);
        if (insertAt == ini.lines.size() - 1) {
            ini.endsWithNewline = true;
        }
    }
    return store(m_fileName, ini);
}

bool TIniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool TIniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::sectionExists(const QString& section) const
{
    return findSection(load(m_fileName).lines, section).found();
}

bool TIniFile::valueExists(const QString& section, const QString& key) const
{
    return readValue(m_fileName, section, key).has_value();
}

QStringList TIniFile::readSection(const QString& section) const
{
    const IniText ini = load(m_fileName);
    const SectionRange range = findSection(ini.lines, section);
    QStringList keys;
    if (!range.found()) {
        return keys;
    }
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const auto line = keyOf(ini.lines.at(i));
        if (!line) {
            continue;
        }
        const bool seen =
            std::any_of(keys.cbegin(), keys.cend(), [&](const QString& k) { return sameName(k, line->key); });
        if (!seen) {
            keys.append(line->key);
        }
    }
    return keys;
}

QStringList TIniFile::readSections() const
{
    QStringList sections;
    for (const QString& line : load(m_fileName).lines) {
        const auto name = sectionOf(line);
        if (!name) {
            continue;
        }
        const bool seen =
            std::any_of(sections.cbegin(), sections.cend(), [&](const QString& s) { return sameName(s, *name); });
        if (!seen) {
            sections.append(*name);
        }
    }
    return sections;
}

bool TIniFile::eraseSection(const QString& section)
{
    const WriteLock lock(m_fileName);
    if (!lock.acquired()) {
        return false;
    }
    IniText ini = load(m_fileName);
    bool changed = false;
    // Every section of that name goes, so that the name really reads as absent afterwards.
    for (SectionRange range = findSection(ini.lines, section); range.found(); range = findSection(ini.lines, section)) {
        ini.lines.remove(range.header, range.end - range.header);
        changed = true;
    }
    return !changed || store(m_fileName, ini);
}

bool TIniFile::deleteKey(const QString& section, const QString& key)
{
    const WriteLock lock(m_fileName);
    if (!lock.acquired()) {
        return false;
    }
    IniText ini = load(m_fileName);
    const qsizetype index = findKey(ini.lines, findSection(ini.lines, section), key);
    if (index < 0) {
        return true;
    }
    ini.lines.remove(index);
    return store(m_fileName, ini);
}
