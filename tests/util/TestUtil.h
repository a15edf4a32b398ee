#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestUtil {

/// Folder of the built programs (Korvane, Tessling, the delivered Korvane.db, Report/).
QString binDir();
/// Folder of the committed test input files.
QString fixturesDir();
QString fixture(const QString& relative);

/// A temporary program folder for one test case: programs are hard-linked (copied when the link fails)
/// from the build's bin folder so that each process sees this folder as its own.
class ProgramFolder
{
public:
    ProgramFolder();
    bool isValid() const;
    QString path() const;
    QString filePath(const QString& relative) const;
    /// Links or copies a built program (e.g. "Tessling") into the folder. @return false on failure.
    bool installProgram(const QString& name);
    /// Copies the delivered Korvane.db into the folder. @return false on failure.
    bool installDatabase();
    /// Copies the delivered Report/ tree (the empty template) into the folder.
    bool installReportTree();
    /// Writes @p content (UTF-8) to a file below the folder, creating parent folders.
    bool writeFile(const QString& relative, const QByteArray& content);

private:
    QTemporaryDir m_dir;
};

/// Copies a file or a whole folder tree. @return false on the first failure.
bool copyRecursively(const QString& from, const QString& to);

} // namespace TestUtil
