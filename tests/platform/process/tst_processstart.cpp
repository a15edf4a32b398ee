/*
 * Tests ProcessStart by starting the argdump helper, which is built beside the test binary, and
 * reading back what it wrote: its working folder, its session id, its arguments and a separate
 * .state file with the signals it inherited blocked or ignored and its open descriptors.
 * newDumpFile gives each start a fresh dump path and sets ARGDUMP_OUT for the child to inherit.
 * Because a start may return before the program has run, each test polls until the file appears.
 * The error rows build files and folders in a scratch directory and compare the returned codes,
 * and OpenWithDefaultProgram is checked only through its log variable, so nothing is actually
 * opened.
 */
#include "platform/core/AppPaths.h"
#include "platform/process/ProcessStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

/// What argdump recorded: working folder, session id and arguments.
struct Dump {
    // Decoded from the UTF-8 bytes argdump wrote; empty when the file could not be read or had too
    // few fields.
    QString cwd;
    // Stays 0 when the dump is missing or short, and the tests require a positive session, so such
    // a dump fails.
    qint64 session = 0;
    QStringList arguments;
};

Dump readDump(const QString& path)
{
    QFile file(path);
    Dump dump;
    if (!file.open(QIODevice::ReadOnly)) {
        return dump;
    }
    // Every field ends with a NUL, so splitting gives one piece more than there are fields: 'cwd
    // NUL 7 NUL a NUL' splits into cwd, 7, a and an empty tail.
    QList<QByteArray> parts = file.readAll().split('\0');
    parts.removeLast(); // after the final NUL
    // Fewer than two pieces means the working folder or the session is missing, so an empty Dump
    // is returned instead of taking from a short list.
    if (parts.size() < 2) {
        return dump;
    }
    dump.cwd = QString::fromUtf8(parts.takeFirst());
    dump.session = parts.takeFirst().toLongLong();
    // Empty pieces between NULs are kept, which is how an empty argument survives the round trip.
    for (const QByteArray& a : parts) {
        dump.arguments.append(QString::fromUtf8(a));
    }
    return dump;
}

bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    // Succeeds only if the open, the full write and the permission change all succeed; evaluation
    // stops at the first failure.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.setPermissions(permissions);
}

// The owner may read, write and run the file, the group may read and run it, and others get
// nothing.
constexpr QFile::Permissions kExecutable =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
// The same rights without any execute bit, for the row where the file must not be runnable.
constexpr QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;

} // namespace

class TestProcessStart : public QObject
{
    Q_OBJECT

private:
    // Holds every dump file of the run and is removed together with the test object.
    QTemporaryDir m_dir;
    // Numbers the dump files so that each start writes to a path no earlier start used.
    int m_counter = 0;

    QString argdump() const
    {
        // initTestCase fails early if this file is missing or not executable, before any test
        // depends on it.
        return QCoreApplication::applicationDirPath() + u"/argdump"_s;
    }

    /// Points argdump at a fresh output file. @return its path.
    QString newDumpFile()
    {
        // The variable is set in this process so that the started program inherits it and writes
        // to this path.
        const QString path = m_dir.filePath(u"dump%1"_s.arg(++m_counter));
        qputenv("ARGDUMP_OUT", QFile::encodeName(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo(argdump()).isExecutable());
    }

    void cleanup()
    {
        // Clears the program-folder override after each test, so relativeNameIsInTheProgramFolder
        // cannot redirect name lookups in later tests.
        AppPaths::setProgramDirForTesting(QString());
    }

    // --- started programs ---

    void passesArgumentsExactly_data()
    {
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("none") << QStringList {};
        QTest::newRow("task arguments") << QStringList {u"12345678"_s, u"0"_s, u"42"_s};
        QTest::newRow("blanks") << QStringList {u"two words"_s, u" lead and trail "_s};
        QTest::newRow("Chinese") << QStringList {u"打印助手"_s, u"D:\\报表\\模板.rmf"_s};
        // Shell characters must arrive literally; if a shell ran the program, they would be
        // expanded, split or acted on.
        QTest::newRow("shell characters") << QStringList {u"$(touch x); `id` | & > *"_s, u"a\"b'c"_s, u"\\"_s};
        // An empty argument must reach the program as its own entry and must not be dropped.
        QTest::newRow("empty argument") << QStringList {QString(), u"after empty"_s};
    }

    void passesArgumentsExactly()
    {
        QFETCH(QStringList, arguments);

        const QString dumpFile = newDumpFile();
        qint64 pid = 0;
        const int result = ProcessStart::StartProgram(argdump(), arguments, QString(), &pid);
        QCOMPARE(result, ProcessStart::Started);
        // Besides equalling Started, a success must be greater than 32, so a caller can test the
        // number alone.
        QVERIFY(result > 32);
        QVERIFY(pid > 0);
        // The file appears only once it is complete, because argdump writes under a temporary name
        // and then renames it; the test waits up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dumpFile), 10000);
        const Dump dump = readDump(dumpFile);
        QCOMPARE(dump.arguments, arguments);
        QCOMPARE(dump.cwd, QDir::currentPath()); // no working folder: the caller's
        QVERIFY(dump.session > 0);
        QVERIFY(dump.session != ::getsid(0)); // detached from our session: closing our terminal leaves it running
    }

    void leavesNoChildBehind()
    {
        const QString dumpFile = newDumpFile();
        qint64 pid = 0;
        QCOMPARE(ProcessStart::StartProgram(argdump(), {}, QString(), &pid), ProcessStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dumpFile), 10000);
        // Neither the helper fork nor the program is our child: nothing can stay behind as our zombie.
        errno = 0;
        // With no children at all, waitpid(-1, WNOHANG) fails with ECHILD; a zombie or a running
        // child would make it return a pid or 0 instead.
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
    }

    void startsWithoutTheCallersSignalsAndDescriptors()
    {
        // What the caller has in place must not reach the program: an ignored SIGPIPE, a blocked signal and a
        // descriptor without close-on-exec.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousPipe = {};
        // The previous SIGPIPE action and signal mask are saved so they can be restored right
        // after the start, before the result is checked.
        QCOMPARE(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigset_t previousMask;
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
        // dup2 leaves the new descriptor without close-on-exec, at a fixed number, 100, which the
        // program must not inherit.
        const int leaked = ::dup2(STDERR_FILENO, 100);
        QCOMPARE(leaked, 100);

        const QString dumpFile = newDumpFile();
        const int result = ProcessStart::StartProgram(argdump(), {});
        ::close(leaked);
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        ::sigaction(SIGPIPE, &previousPipe, nullptr);
        QCOMPARE(result, ProcessStart::Started);

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dumpFile), 10000);
        QFile file(dumpFile + u".state"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // A SigBlk mask of all zeros means the program starts with no signal blocked, even though
        // the caller had SIGUSR1 blocked.
        QVERIFY2(lines.contains(u"SigBlk:\t0000000000000000"_s), qPrintable(lines.join(u' ')));
        const QString ignored = lines.filter(u"SigIgn:"_s).value(0).section(u'\t', 1);
        // SigIgn is a hex mask in which bit n-1 stands for signal n; SIGPIPE is 13 on Linux, so
        // the tested bit is 1 << 12.
        QVERIFY2((ignored.toULongLong(nullptr, 16) & (quint64(1) << (SIGPIPE - 1))) == 0, qPrintable(ignored));
        // argdump leaves out the descriptor it uses to read its own fd folder, so any number above
        // 2 here came from the caller.
        for (const QString& descriptor : lines.filter(u"fd "_s)) {
            QVERIFY2(descriptor.mid(3).toInt() <= 2, qPrintable(descriptor)); // only 0, 1 and 2 are passed on
        }
    }

    void workingFolder()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString dumpFile = newDumpFile();
        QCOMPARE(ProcessStart::StartProgram(argdump(), {u"x"_s}, work.path()), ProcessStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dumpFile), 10000);
        // The result is compared with the canonical path because getcwd reports the resolved
        // folder, while the temporary path may pass through a symbolic link.
        QCOMPARE(readDump(dumpFile).cwd, QFileInfo(work.path()).canonicalFilePath());
    }

    void relativeNameIsInTheProgramFolder()
    {
        QTemporaryDir programDir;
        QVERIFY(programDir.isValid());
        // A copy under another name can only be found through the program folder set next, not
        // through the current folder or PATH.
        QVERIFY(QFile::copy(argdump(), programDir.filePath(u"Tessling"_s)));
        AppPaths::setProgramDirForTesting(programDir.path());

        const QString dumpFile = newDumpFile();
        QCOMPARE(ProcessStart::StartProgram(u"Tessling"_s, {u"1"_s, u"0"_s, u"2"_s}), ProcessStart::Started);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dumpFile), 10000);
        QCOMPARE(readDump(dumpFile).arguments, QStringList({u"1"_s, u"0"_s, u"2"_s}));
        // The name is never looked up on PATH.
        QCOMPARE(ProcessStart::StartProgram(u"sh"_s, {}), ProcessStart::ErrFileNotFound);
    }

    // --- errors ---

    void errorNumbers_data()
    {
        QTest::addColumn<QString>("program"); // relative to a scratch folder
        QTest::addColumn<QByteArray>("content"); // "<dir>": a folder; "<none>": nothing created
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("expected");

        QTest::newRow("missing file") << u"Tessling"_s << QByteArray("<none>") << false
                                      << ProcessStart::ErrFileNotFound;
        QTest::newRow("missing folder on the way")
            << u"nofolder/Tessling"_s << QByteArray("<none>") << false << ProcessStart::ErrFileNotFound;
        // A regular file where a folder is expected on the way also counts as not found.
        QTest::newRow("a file on the way")
            << u"file/Tessling"_s << QByteArray("<file>") << false << ProcessStart::ErrFileNotFound;
        // A script without execute permission is reported as access denied, and so is a folder.
        QTest::newRow("not executable") << u"Tessling"_s << QByteArray("#!/bin/sh\nexit 0\n") << false
                                        << ProcessStart::ErrAccessDenied;
        QTest::newRow("a folder") << u"Tessling"_s << QByteArray("<dir>") << false << ProcessStart::ErrAccessDenied;
        QTest::newRow("garbage content") << u"Tessling"_s << QByteArray("MZ\x90\x00garbage, not a program", 25) << true
                                         << ProcessStart::ErrBadFormat;
        // An executable file that is empty has no format the system can run.
        QTest::newRow("empty file") << u"Tessling"_s << QByteArray() << true << ProcessStart::ErrBadFormat;
        QTest::newRow("truncated ELF") << u"Tessling"_s
                                       << QByteArray("\x7F"
                                                     "ELF\x02\x01\x01",
                                              7)
                                       << true << ProcessStart::ErrBadFormat;
        // A missing interpreter in the #! line is reported as not found, the same as a missing
        // program.
        QTest::newRow("script without interpreter")
            << u"Tessling"_s << QByteArray("#!/no/such/interpreter\n") << true << ProcessStart::ErrFileNotFound;
    }

    void errorNumbers()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(int, expected);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString path = scratch.filePath(program);
        // The marker values in the content column choose what to create; any other value is
        // written as the file's body.
        if (content == "<dir>") {
            QVERIFY(QDir().mkpath(path));
        } else if (content == "<file>") {
            // Creates 'file' as a regular file, so that the path 'file/Tessling' has a non-folder
            // on its way.
            QVERIFY(writeFile(scratch.filePath(u"file"_s), "x", kExecutable));
        } else if (content != "<none>") {
            QVERIFY(writeFile(path, content, executable ? kExecutable : kPlain));
        }
        // -7 cannot be a real pid, so any write to it on failure would show.
        qint64 pid = -7;
        QCOMPARE(ProcessStart::StartProgram(path, {u"a"_s}, QString(), &pid), expected);
        QCOMPARE(pid, -7); // untouched on failure
    }

    void missingWorkingFolderIsPathNotFound()
    {
        // argdump exists, so only the missing working folder can cause ErrPathNotFound here.
        QCOMPARE(ProcessStart::StartProgram(argdump(), {}, m_dir.filePath(u"no/such/folder"_s)),
            ProcessStart::ErrPathNotFound);
    }

    void emptyProgramIsNotFound()
    {
        QCOMPARE(ProcessStart::StartProgram(QString(), {}), ProcessStart::ErrFileNotFound);
    }

    // --- opening with the default program ---

    void openSeamLogsInsteadOfOpening()
    {
        // With the log variable set, OpenWithDefaultProgram appends each target to the log on its
        // own line instead of launching anything.
        const QString log = m_dir.filePath(u"opened.log"_s);
        qputenv("KORVANE_OPEN_LOG", QFile::encodeName(log));
        QVERIFY(ProcessStart::OpenWithDefaultProgram(u"http://127.0.0.1:8889/页面"_s));
        QVERIFY(ProcessStart::OpenWithDefaultProgram(u"/tmp/导出 文件.xlsx"_s));
        // Unset right after the two calls so the variable does not reach later tests.
        qunsetenv("KORVANE_OPEN_LOG");

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each target is logged exactly as given, blanks and non-ASCII included, as UTF-8 and
        // followed by a newline.
        QCOMPARE(QString::fromUtf8(file.readAll()), u"http://127.0.0.1:8889/页面\n/tmp/导出 文件.xlsx\n"_s);
    }
};

QTEST_GUILESS_MAIN(TestProcessStart)
#include "tst_processstart.moc"
