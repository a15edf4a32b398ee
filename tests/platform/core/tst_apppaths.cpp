/*
 * Tests how AppPaths picks the program folder, including the case where a marker file beside the
 * executable moves it to a per-user folder. The same executable has two roles, chosen in main:
 * with APPPATHS_PRINT set it only prints AppPaths::programDir() and exits, otherwise it runs the
 * test slots. programDirOfCopyIn copies the binary into a temporary folder and runs that copy as a
 * child with a chosen XDG_DATA_HOME, so each check sees a fresh process whose executable lies in
 * the test's folder. The install test starts such a child three times, to check the first filling
 * of the user folder and that a later start keeps the user's changes.
 */
#include "platform/core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace
{

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Gives the text "<missing>" for a file that cannot be opened, so a failed comparison shows that
// the file is absent instead of matching an expected empty content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestAppPaths : public QObject
{
    Q_OBJECT

private:
    /// Runs a copy of this test program in @p folder, which prints its program folder, with XDG_DATA_HOME at
    /// @p dataHome. @return what it printed.
    static QString programDirOfCopyIn(const QString& folder, const QString& dataHome)
    {
        // The copy keeps the test binary's name, and a copy left in the folder by an earlier call
        // is reused rather than copied again.
        const QString copy = folder + u"/tst_apppaths"_s;
        if (!QFile::exists(copy) && !QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
            return u"<copy failed>"_s;
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"APPPATHS_PRINT"_s, u"1"_s);
        env.insert(u"XDG_DATA_HOME"_s, dataHome);
        process.setProcessEnvironment(env);
        process.start(copy, {});
        // The 30 s limit keeps a hung child from blocking the run; this and the copy failure
        // return marker strings that can never equal a folder path.
        if (!process.waitForFinished(30000)) {
            return u"<did not end>"_s;
        }
        // Trimmed to drop the line break that main prints after the path.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private slots:
    void programDirIsExecutableFolder()
    {
        // With no override set, the test expects both functions to give the folder of the running
        // executable.
        QCOMPARE(AppPaths::programDir(), QCoreApplication::applicationDirPath());
        QCOMPARE(AppPaths::executableDir(), QCoreApplication::applicationDirPath());
    }

    void overrideForTests()
    {
        // The expected result has a single slash even though the override ends in one, and an
        // empty override brings back the executable's folder.
        AppPaths::setProgramDirForTesting(QStringLiteral("/tmp/x/"));
        QCOMPARE(AppPaths::programFile(QStringLiteral("Config.ini")), QStringLiteral("/tmp/x/Config.ini"));
        AppPaths::setProgramDirForTesting(QString());
        QCOMPARE(AppPaths::programDir(), QCoreApplication::applicationDirPath());
    }

    void installedForAllUsersUsesTheUsersFolder()
    {
        QTemporaryDir installed;
        QTemporaryDir home;
        QVERIFY(installed.isValid() && home.isValid());
        // Without the marker the program folder is the executable's, wherever it lies.
        QCOMPARE(programDirOfCopyIn(installed.path(), home.path()), installed.path());

        // The empty InstalledForAllUsers file is the marker; the other files stand for what an
        // installation delivers, including a subfolder and a file name with non-ASCII and bracket
        // characters.
        QVERIFY(writeFile(installed.filePath(u"InstalledForAllUsers"_s), {}));
        QVERIFY(writeFile(installed.filePath(u"Korvane.db"_s), "delivered"));
        QVERIFY(writeFile(installed.filePath(u"Config.ini"_s), "[ParamConfig]\nAddress=192.168.1.10\n"));
        QVERIFY(QDir().mkpath(installed.filePath(u"Report/模版"_s)));
        QVERIFY(writeFile(installed.filePath(u"Report/模版/[空报表].rmf"_s), "blank"));
        const QString user = home.path() + u"/korvane"_s;
        // With the marker present, the child is expected to report a fixed subfolder of
        // XDG_DATA_HOME instead of its own folder.
        QCOMPARE(programDirOfCopyIn(installed.path(), home.path()), user);

        // The first start fills the user's folder: the programs as links, the delivered files as copies.
        QCOMPARE(QFileInfo(user + u"/tst_apppaths"_s).symLinkTarget(), installed.filePath(u"tst_apppaths"_s));
        // Delivered data files are expected as real copies holding the same bytes, unlike the
        // program, which is expected to be a symbolic link to the installed binary.
        QCOMPARE(readFile(user + u"/Korvane.db"_s), QByteArray("delivered"));
        QCOMPARE(readFile(user + u"/Report/模版/[空报表].rmf"_s), QByteArray("blank"));
        QCOMPARE(readFile(user + u"/Config.ini"_s), QByteArray("[ParamConfig]\nAddress=192.168.1.10\n"));
        QVERIFY(!QFileInfo::exists(user + u"/InstalledForAllUsers"_s));

        // What the user has is never replaced, also when the installed files change (an upgrade).
        QVERIFY(writeFile(user + u"/Korvane.db"_s, "the user's rows"));
        // These writes stand for the user's own edits, made before the installed files change.
        QVERIFY(writeFile(user + u"/Config.ini"_s, "[ParamConfig]\nPort=8890\n"));
        QVERIFY(writeFile(user + u"/Report/模版/[空报表].rmf"_s, "designed"));
        QVERIFY(writeFile(installed.filePath(u"Korvane.db"_s), "delivered 2"));
        // A file new to the installation is expected to reach the user folder at the next start,
        // while every file the user already has keeps its content.
        QVERIFY(writeFile(installed.filePath(u"Report/模版/new.rmf"_s), "new"));
        QCOMPARE(programDirOfCopyIn(installed.path(), home.path()), user);
        QCOMPARE(readFile(user + u"/Korvane.db"_s), QByteArray("the user's rows"));
        QCOMPARE(readFile(user + u"/Config.ini"_s), QByteArray("[ParamConfig]\nPort=8890\n"));
        QCOMPARE(readFile(user + u"/Report/模版/[空报表].rmf"_s), QByteArray("designed"));
        QCOMPARE(readFile(user + u"/Report/模版/new.rmf"_s), QByteArray("new"));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Checked before the test runner starts, so a child started by programDirOfCopyIn prints one
    // line and exits without running any test slot.
    if (qEnvironmentVariableIsSet("APPPATHS_PRINT")) {
        std::printf("%s\n", AppPaths::programDir().toUtf8().constData());
        return 0;
    }
    TestAppPaths test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apppaths.moc"
