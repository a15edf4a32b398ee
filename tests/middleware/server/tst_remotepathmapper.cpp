// Mapping of Windows-form server paths to folders under the server's root.
#include "middleware/server/RemotePathMapper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Builds one temporary tree with a root and three symbolic links: one pointing inside the root,
// one pointing outside it and one pointing at nothing. resolve() then checks each remote form
// against the host path expected below that root.
class TestRemotePathMapper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolve_data();
    void resolve();

private:
    // Owns the temporary folder, which is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_root;
};

void TestRemotePathMapper::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The root sits one level below the temporary folder, so "outside" is its sibling and not
    // under it. The canonical path keeps links out of the root's own path, so links appear only
    // where this method makes them.
    m_root = QDir(m_dir.path()).canonicalPath() + u"/root"_s;
    QVERIFY(QDir().mkpath(m_root + u"/X/ReportServer/产品/公司"_s));
    QVERIFY(QDir().mkpath(m_root + u"/X/Inside"_s));
    QVERIFY(QDir().mkpath(m_dir.path() + u"/outside"_s));
    // "gone" is never created, so the last of these links dangles.
    QVERIFY(QFile::link(m_dir.path() + u"/outside"_s, m_root + u"/X/out"_s));
    QVERIFY(QFile::link(m_root + u"/X/Inside"_s, m_root + u"/X/in"_s));
    QVERIFY(QFile::link(m_dir.path() + u"/gone"_s, m_root + u"/X/dangling"_s));
}

void TestRemotePathMapper::resolve_data()
{
    QTest::addColumn<QString>("remote");
    // The expected path is relative to the root; for an empty value, resolve must return a null
    // QString.
    QTest::addColumn<QString>("host"); // below the root; empty: refused

    // Mapping
    QTest::newRow("drive letter becomes a folder")
        << u"X:\\ReportServer\\产品\\公司\\运单-标准.rmf"_s << u"X/ReportServer/产品/公司/运单-标准.rmf"_s;
    // The existing folders are found without regard to case and returned as stored; the trailing
    // separator disappears.
    QTest::newRow("lower-case drive, stored case kept")
        << u"x:\\reportserver\\产品\\公司\\"_s << u"X/ReportServer/产品/公司"_s;
    QTest::newRow("new components keep their case")
        << u"X:\\ReportServer\\New\\A.RMF"_s << u"X/ReportServer/New/A.RMF"_s;
    // No "D" folder exists, so the letter is simply upper-cased.
    QTest::newRow("new drive letter upper-cased") << u"d:\\a"_s << u"D/a"_s;
    QTest::newRow("forward slashes and doubled separators")
        << u"X:/ReportServer//产品\\.\\公司"_s << u"X/ReportServer/产品/公司"_s;
    QTest::newRow("relative path under the root") << u"ReportServer\\a.rmf"_s << u"ReportServer/a.rmf"_s;
    QTest::newRow("drive root") << u"X:\\"_s << u"X"_s;
    QTest::newRow("link inside the root") << u"X:\\in\\a.rmf"_s << u"X/in/a.rmf"_s;

    // Refused
    QTest::newRow("dot-dot") << u"X:\\ReportServer\\..\\..\\a"_s << QString();
    // Refused even though the result would stay under the root, so the refusal does not depend on
    // where ".." lands.
    QTest::newRow("dot-dot that would stay inside") << u"X:\\ReportServer\\..\\Inside"_s << QString();
    QTest::newRow("leading backslash") << u"\\etc\\passwd"_s << QString();
    QTest::newRow("host absolute path") << u"/etc/passwd"_s << QString();
    QTest::newRow("UNC") << u"\\\\server\\share\\a"_s << QString();
    QTest::newRow("drive-relative") << u"X:a.rmf"_s << QString();
    QTest::newRow("stream or second colon") << u"X:\\a.rmf:stream"_s << QString();
    QTest::newRow("wildcard") << u"X:\\*.rmf"_s << QString();
    QTest::newRow("control character") << u"X:\\a\u0001b"_s << QString();
    QTest::newRow("link out of the root") << u"X:\\out\\a.rmf"_s << QString();
    // "OUT" matches the link "out" without regard to case, so it is refused like the link itself.
    QTest::newRow("link out, other case") << u"X:\\OUT"_s << QString();
    QTest::newRow("dangling link") << u"X:\\dangling\\a"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only separators") << u"\\\\"_s << QString();
    QTest::newRow("only a dot") << u"."_s << QString();
}

void TestRemotePathMapper::resolve()
{
    QFETCH(QString, remote);
    QFETCH(QString, host);
    // A fresh mapper per row; for "drive root" the expected value is the root followed by "/X".
    const RemotePathMapper mapper(m_root);
    QCOMPARE(mapper.resolve(remote), host.isEmpty() ? QString() : m_root + u'/' + host);
}

QTEST_GUILESS_MAIN(TestRemotePathMapper)
#include "tst_remotepathmapper.moc"
