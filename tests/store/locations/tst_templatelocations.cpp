/*
 * Tests TemplateLocations, which checks single name parts taken from a web page and builds report
 * template folders, file names and version keys from them. parts checks that partRefusal gives an
 * empty reason exactly for accepted values and that isSafePart agrees. paths compares prebuilt
 * results with literal strings. The last test checks the fallback server folder and the local root
 * taken from the program folder.
 */
#include "platform/core/AppPaths.h"
#include "store/TemplateLocations.h"

#include <QTest>

using namespace Qt::StringLiterals;

/// The template paths that both programs build from a web page's values.
class TestTemplateLocations : public QObject
{
    Q_OBJECT

private slots:
    void parts_data();
    void parts();
    void paths_data();
    void paths();
    void serverReportDirWithoutModule();
};

void TestTemplateLocations::parts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("mayBeEmpty");
    QTest::addColumn<bool>("accepted");

    // --- accepted ---
    QTest::newRow("Chinese name") << u"总公司"_s << false << true;
    QTest::newRow("dots inside a name") << u"a..b.c"_s << false << true;
    QTest::newRow("blanks and quotes") << u"a 'b' \"c\""_s << false << true;
    // An empty value passes only when mayBeEmpty is set; the empty-where-required row below is
    // refused for the same text.
    QTest::newRow("empty where allowed") << u""_s << true << true;
    // --- refused: the value could leave its folder or name a drive ---
    QTest::newRow("empty where required") << u""_s << false << false;
    QTest::newRow("single dot") << u"."_s << false << false;
    // Refused even with mayBeEmpty set, so allowing empty does not loosen the other checks.
    QTest::newRow("dot-dot") << u".."_s << true << false;
    QTest::newRow("slash") << u"../x"_s << false << false;
    QTest::newRow("backslash") << u"..\\x"_s << false << false;
    QTest::newRow("drive colon") << u"C:"_s << false << false;
    QTest::newRow("line feed") << u"a\nb"_s << false << false;
    QTest::newRow("NUL") << u"a"_s + QChar(0) + u"b"_s << false << false;
    QTest::newRow("DEL") << u"a"_s + QChar(0x7f) << false << false;
}

void TestTemplateLocations::parts()
{
    QFETCH(QString, value);
    QFETCH(bool, mayBeEmpty);
    QFETCH(bool, accepted);

    // The name passed in must appear in brackets in any refusal, so the reason identifies which
    // value was bad.
    const QString reason = TemplateLocations::partRefusal(u"TotalCompany"_s, value, mayBeEmpty);
    QCOMPARE(reason.isEmpty(), accepted);
    if (!accepted) {
        QVERIFY2(reason.contains(u"[TotalCompany]"_s), qPrintable(reason));
    }
    // isSafePart takes no empty flag, so it is only compared on non-empty values, where both
    // checks must agree.
    if (!value.isEmpty()) {
        QCOMPARE(TemplateLocations::isSafePart(value), accepted);
    }
}

void TestTemplateLocations::paths_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    using namespace TemplateLocations;
    // Local folders are joined with forward slashes and server folders with backslashes, and each
    // result ends in its separator.
    QTest::newRow("local company folder")
        << u"local"_s << localCompanyFolder(u"/p/Report/"_s, u"物流"_s, u"总公司"_s) << u"/p/Report/物流/总公司/"_s;
    QTest::newRow("server company folder")
        << u"server"_s << serverCompanyFolder(u"D:\\Reports\\"_s, u"物流"_s, u"总公司"_s)
        << u"D:\\Reports\\物流\\总公司\\"_s;
    // With an empty root the server folder starts at its first part, giving a relative path.
    QTest::newRow("server folder without a root is relative")
        << u"relative"_s << serverCompanyFolder(QString(), u"P"_s, u"C"_s) << u"P\\C\\"_s;
    QTest::newRow("template file") << u"file"_s << templateFileName(u"运单"_s, u"标准"_s) << u"运单-标准.rmf"_s;
    QTest::newRow("version key") << u"key"_s << versionKey(u"运单"_s, u"标准"_s) << u"运单-标准"_s;
    // versionKeyOfFile removes one .rmf extension in either case and leaves a name without one
    // unchanged; a.rmf.rmf keeps its inner .rmf.
    QTest::newRow("key of a file, upper case") << u"file key"_s << versionKeyOfFile(u"A.RMF"_s) << u"A"_s;
    QTest::newRow("key of a file, first .rmf only") << u"file key"_s << versionKeyOfFile(u"a.rmf.rmf"_s) << u"a.rmf"_s;
    QTest::newRow("key of a file without extension") << u"file key"_s << versionKeyOfFile(u"abc"_s) << u"abc"_s;
    QTest::newRow("default server folder") << u"default"_s << defaultServerReportDir() << u"X:\\ReportServer\\"_s;
    QTest::newRow("server folder query") << u"sql"_s << serverReportDirSql()
                                         << u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet"_s
            + QString(38, u' ') + u"WHERE OrganizationCode = 'nbsKorvane' AND SetName = '服务端报表保存目录'"_s;
}

void TestTemplateLocations::paths()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestTemplateLocations::serverReportDirWithoutModule()
{
    QString error;
    // A null module yields the default server folder without setting an error.
    QCOMPARE(TemplateLocations::readServerReportDir(nullptr, &error), u"X:\\ReportServer\\"_s);
    QVERIFY(error.isEmpty());
    AppPaths::setProgramDirForTesting(u"/opt/x"_s);
    QCOMPARE(TemplateLocations::localReportRoot(), u"/opt/x/Report/"_s);
    // Clearing the override afterwards keeps later tests from seeing the /opt/x program folder.
    AppPaths::setProgramDirForTesting(QString());
}

QTEST_GUILESS_MAIN(TestTemplateLocations)
#include "tst_templatelocations.moc"
