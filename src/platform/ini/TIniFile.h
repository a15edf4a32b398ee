#pragma once

#include <QString>
#include <QStringList>

/// An ini file with Windows profile semantics, for Config.ini and the other small configuration files.
///
/// - Section and key names ignore letter case; values are trimmed of blanks.
/// - Every call reads the file afresh (no cache), so a value changed by another process is seen at once.
///   A missing or unreadable file reads as empty: every read answers its default.
/// - Files are read as UTF-8; a file that is not valid UTF-8 is read as GBK (files written on Windows).
/// - A write changes only the affected line (or appends the key or section), keeps comments, blank lines and
///   order, keeps the file's encoding (a GBK file stays GBK), creates the file when missing and replaces the
///   file atomically. Chinese section and key names are written as plain text.
///
/// Thread- and process-safe: each write reads, changes and replaces the file under a lock shared with other
/// threads and processes (an advisory lock on the file's folder, waited for up to 10 s; a write that gets
/// no lock answers false), so concurrent writers lose no change; readers see the old or the new file, never
/// a half-written one.
class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);

    QString fileName() const;

    /// @return the trimmed value, or @p defaultValue when the section or key is absent.
    QString readString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    /// Accepts decimal with an optional sign and the hex forms "0x1F" and "$1F".
    /// @return the value, or @p defaultValue when absent or when the value does not convert.
    int readInteger(const QString& section, const QString& key, int defaultValue = 0) const;
    /// A value that converts to an integer is true unless it is 0; "true"/"false" (any case) are accepted too.
    /// @return the value, or @p defaultValue when absent or not convertible.
    bool readBool(const QString& section, const QString& key, bool defaultValue = false) const;

    /// Each write @return false when the file cannot be written (the file then stays as it was).
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    /// Writes "1" or "0", as the class library does.
    bool writeBool(const QString& section, const QString& key, bool value);

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    /// @return the key names of @p section in file order, as written in the file.
    QStringList readSection(const QString& section) const;
    /// @return the section names in file order, as written in the file.
    QStringList readSections() const;
    /// Removes the section header and all its lines. @return false when the file cannot be written.
    bool eraseSection(const QString& section);
    /// Removes one key line. @return false when the file cannot be written.
    bool deleteKey(const QString& section, const QString& key);

private:
    QString m_fileName;
};
