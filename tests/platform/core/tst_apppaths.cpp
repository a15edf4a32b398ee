#include "platform/core/AppPaths.h"

#include <QCoreApplication>
#include <QTest>

class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    void programDirIsExecutableFolder()
    {
        QCOMPARE(AppPaths::programDir(), QCoreApplication::applicationDirPath());
    }

    void overrideForTests()
    {
        AppPaths::setProgramDirForTesting(QStringLiteral("/tmp/x/"));
        QCOMPARE(AppPaths::programFile(QStringLiteral("Config.ini")), QStringLiteral("/tmp/x/Config.ini"));
        AppPaths::setProgramDirForTesting(QString());
        QCOMPARE(AppPaths::programDir(), QCoreApplication::applicationDirPath());
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
