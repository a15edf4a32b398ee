#include "platform/print/Printers.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace
{

/// What the CUPS command-line client says, to compare Qt's view against.
QStringList lpstatPrinters()
{
    QProcess p;
    p.start(u"lpstat"_s, {u"-e"_s});
    if (!p.waitForFinished(10000)) {
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QString lpstatDefault()
{
    QProcess p;
    p.start(u"lpstat"_s, {u"-d"_s});
    if (!p.waitForFinished(10000)) {
        return {};
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const qsizetype colon = out.indexOf(u':');
    return colon < 0 ? QString() : out.mid(colon + 1).trimmed();
}

} // namespace

class TestPrinters : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        qunsetenv("KORVANE_PRINTERS");
        qunsetenv("KORVANE_DEFAULT_PRINTER");
    }

    void seam_data()
    {
        QTest::addColumn<QByteArray>("printers"); // "<unset>" leaves the variable out
        QTest::addColumn<QByteArray>("defaultPrinter");
        QTest::addColumn<QStringList>("expectedList");
        QTest::addColumn<QString>("expectedDefault");

        QTest::newRow("list and default") << QByteArray("收银台|Kitchen 2|PDF") << QByteArray("Kitchen 2")
                                          << QStringList {u"收银台"_s, u"Kitchen 2"_s, u"PDF"_s} << u"Kitchen 2"_s;
        QTest::newRow("list without default")
            << QByteArray("A|B") << QByteArray("<unset>") << QStringList {u"A"_s, u"B"_s} << QString();
        QTest::newRow("empty list: no printers")
            << QByteArray() << QByteArray("<unset>") << QStringList {} << QString();
        QTest::newRow("empty names skipped")
            << QByteArray("|A||") << QByteArray("") << QStringList {u"A"_s} << QString();
    }

    void seam()
    {
        QFETCH(QByteArray, printers);
        QFETCH(QByteArray, defaultPrinter);
        QFETCH(QStringList, expectedList);
        QFETCH(QString, expectedDefault);

        qputenv("KORVANE_PRINTERS", printers);
        if (defaultPrinter != "<unset>") {
            qputenv("KORVANE_DEFAULT_PRINTER", defaultPrinter);
        }
        QCOMPARE(Printers::installedPrinters(), expectedList);
        QCOMPARE(Printers::defaultPrinter(), expectedDefault);
    }

    void defaultAloneCanBeReplaced()
    {
        qputenv("KORVANE_DEFAULT_PRINTER", "Elsewhere");
        QCOMPARE(Printers::defaultPrinter(), u"Elsewhere"_s);
        QCOMPARE(Printers::installedPrinters(), lpstatPrinters());
    }

    // The scheduler with the PDFRAW and PDF queues is part of the test machine (scripts/start-cups.sh).
    void realCupsQueues()
    {
        const QStringList expected = lpstatPrinters();
        QVERIFY2(expected.contains(u"PDFRAW"_s) && expected.contains(u"PDF"_s),
            "CUPS is not running with its queues: run scripts/start-cups.sh");
        QCOMPARE(Printers::installedPrinters(), expected);
        QCOMPARE(Printers::defaultPrinter(), lpstatDefault());
    }

    void realListFromWorkerThreads()
    {
        const QStringList expected = Printers::installedPrinters();
        QList<QFuture<QStringList>> futures;
        for (int i = 0; i < 8; ++i) {
            futures.append(QtConcurrent::run([] {
                Printers::defaultPrinter();
                return Printers::installedPrinters();
            }));
        }
        for (auto& f : futures) {
            QCOMPARE(f.result(), expected);
        }
    }
};

QTEST_MAIN(TestPrinters)
#include "tst_printers.moc"
