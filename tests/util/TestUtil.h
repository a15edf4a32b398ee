#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace TestUtil
{

/// Folder of the built programs (Korvane, Tessling, the delivered Korvane.db, Report/).
QString binDir();
/// Folder of the committed test input files.
QString fixturesDir();
QString fixture(const QString& relative);
/// @return the bytes of the file at @p path, empty when it cannot be read.
QByteArray readFile(const QString& path);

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

/// The CUPS queue PDFRAW (generic PDF driver writing every job to one file; scripts/start-cups.sh), held for one
/// test case: jobs of all tests land in the same file, so the holder keeps a lock file while it prints.
class PdfQueue
{
public:
    static QString name();
    PdfQueue();
    /// @return an empty text when the queue exists and is held, else why not.
    QString acquire();
    /// The file the queue writes; removed by acquire() and clear().
    QString outputFile() const;
    void clear();
    /// Waits (up to a minute) until the printed file's text holds @p needle. @return the text read last.
    QString waitForText(const QString& needle, bool layout = false) const;
    /// @return lpstat's account of the queue and its jobs, for failure messages.
    static QString queueState();

private:
    QString m_out;
    std::unique_ptr<QLockFile> m_lock;
};

/// @return the text of a PDF file through pdftotext (UTF-8, pages separated by form feeds; @p layout keeps the
/// physical layout), or "pdftotext: " and its error.
QString pdfText(const QString& pdfFile, bool layout = false);

/// Copies a file or a whole folder tree. @return false on the first failure.
bool copyRecursively(const QString& from, const QString& to);

} // namespace TestUtil
