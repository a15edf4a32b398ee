/*
 * Tests the Printers queries against two sources: environment variables that override the printer
 * list and default, and a live CUPS scheduler queried with the lpstat command. The seam rows check
 * how a '|'-separated list and a default name are read from the variables. Other tests create
 * throwaway CUPS queues with lpadmin, put each in a state or give it a driver and device, and
 * compare whyUnavailable and paperFit with the expected outcome. cleanup clears both variables
 * after every test, so the tests that read the real scheduler never see an override. The last test
 * runs the queries from eight pool threads at once.
 */
#include "platform/print/Printers.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSizeF>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace
{

/// What the CUPS command-line client says, to compare Qt's view against.
QStringList lpstatPrinters()
{
    QProcess p;
    // lpstat -e prints one queue name per line, and SkipEmptyParts drops the empty piece after the
    // final newline.
    p.start(u"lpstat"_s, {u"-e"_s});
    // If lpstat hangs or cannot start, the result is an empty list after ten seconds, which fails
    // the comparisons instead of blocking the run.
    if (!p.waitForFinished(10000)) {
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The default queue's name follows the first colon of lpstat -d output, so 'system default
// destination: PDF' gives 'PDF'; output without a colon gives an empty string.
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

/// Runs a CUPS administration command. @return its complaint, empty on success.
QString cupsAdmin(const QString& program, const QStringList& arguments)
{
    QProcess p;
    // Merging stderr into stdout lets readAll return whatever the tool complained about, which
    // becomes the failure message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A run longer than 30 seconds and a nonzero exit both count as failure; the message starts
    // with the program name, as in 'lpadmin: ' followed by the tool's output.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return program + u": "_s + QString::fromUtf8(p.readAll());
    }
    return {};
}

} // namespace

class TestPrinters : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and every data row, so variables set by seam or
    // defaultAloneCanBeReplaced cannot leak into the tests that compare against lpstat.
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

        // The non-ASCII name and the name with a blank must come back unchanged and in the order
        // written.
        QTest::newRow("list and default") << QByteArray("收银台|Kitchen 2|PDF") << QByteArray("Kitchen 2")
                                          << QStringList {u"收银台"_s, u"Kitchen 2"_s, u"PDF"_s} << u"Kitchen 2"_s;
        QTest::newRow("list without default")
            << QByteArray("A|B") << QByteArray("<unset>") << QStringList {u"A"_s, u"B"_s} << QString();
        // The variable is set but empty, and the row expects no printers at all instead of the
        // scheduler's list.
        QTest::newRow("empty list: no printers")
            << QByteArray() << QByteArray("<unset>") << QStringList {} << QString();
        // Leading, doubled and trailing separators produce empty names, which are dropped; a
        // default set to an empty value gives an empty default.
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
        // With '<unset>' the default variable stays absent, and the rows still expect an empty
        // default whenever the list variable is set.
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
        // Only the default is overridden here, so the list must still come from CUPS and match
        // lpstat -e.
        QCOMPARE(Printers::installedPrinters(), lpstatPrinters());
    }

    // The scheduler with the PDFRAW and PDF queues is part of the test machine (scripts/start-cups.sh).
    void realCupsQueues()
    {
        const QStringList expected = lpstatPrinters();
        // The message points at the start script, so a missing scheduler shows up as its own
        // failure and not as a wrong answer from Printers.
        QVERIFY2(expected.contains(u"PDFRAW"_s) && expected.contains(u"PDF"_s),
            "CUPS is not running with its queues: run scripts/start-cups.sh");
        QCOMPARE(Printers::installedPrinters(), expected);
        QCOMPARE(Printers::defaultPrinter(), lpstatDefault());
    }

    void queueStates_data()
    {
        QTest::addColumn<QString>("command"); // applied to a fresh queue; empty: none
        QTest::addColumn<bool>("remove"); // the queue is deleted again first
        QTest::addColumn<QString>("why");

        // An accepting queue has no reason, so the expected text is empty; each other row names
        // the user-facing reason the queue's state must produce.
        QTest::newRow("accepting") << QString() << false << QString();
        QTest::newRow("rejecting jobs") << u"cupsreject"_s << false << u"不接受打印任务"_s;
        QTest::newRow("stopped") << u"cupsdisable"_s << false << u"已停用"_s;
        // The deleted row creates the queue and then removes it, leaving a name the scheduler no
        // longer knows.
        QTest::newRow("deleted") << QString() << true << u"打印机不存在"_s;
    }

    void queueStates()
    {
        QFETCH(QString, command);
        QFETCH(bool, remove);
        QFETCH(QString, why);
        // A queue of this test's own, without a driver, whose jobs would go nowhere.
        const QString name = u"korvane-state-"_s + QString::number(QCoreApplication::applicationPid()) + u'-'
            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        // -E enables the queue and makes it accept jobs, so any reason comes only from the command
        // applied next.
        QString failure = cupsAdmin(u"lpadmin"_s, {u"-p"_s, name, u"-E"_s, u"-v"_s, u"file:/dev/null"_s});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The guard deletes the queue on every exit, including an early return from a failed
        // QVERIFY; in the deleted row it runs a second lpadmin -x whose result is ignored.
        const auto removeQueue = qScopeGuard([&] { cupsAdmin(u"lpadmin"_s, {u"-x"_s, name}); });
        if (!command.isEmpty()) {
            // cupsreject and cupsdisable take the queue name as their only argument.
            failure = cupsAdmin(command, {name});
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        if (remove) {
            QVERIFY(cupsAdmin(u"lpadmin"_s, {u"-x"_s, name}).isEmpty());
        }
        QCOMPARE(Printers::whyUnavailable(name), why);
    }

    void paperFit_data()
    {
        QTest::addColumn<QString>("ppd"); // the queue's driver; empty: none (raw)
        QTest::addColumn<QString>("device");
        QTest::addColumn<QSizeF>("paper"); // mm, as the page is laid out
        QTest::addColumn<int>("fit");

        const QString generic = u"lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"_s;
        // Custom sizes up to 612 x 1008 points (215.9 x 355.6 mm), the width of Letter and the length of Legal.
        const QString custom = u"lsb/usr/cupsfilters/Fuji_Xerox-DocuPrint_CM305_df-PDF.ppd"_s;
        // Two devices let the rows show where the device changes the result for the same driver
        // and paper.
        const QString file = u"file:/dev/null"_s;
        const QString network = u"socket://127.0.0.1:9"_s;
        // The enum values are compared as plain ints, so the data column is an ordinary type and a
        // failure prints numbers.
        const int taken = int(Printers::PaperFit::Taken);
        const int finished = int(Printers::PaperFit::FinishedPdf);
        const int refused = int(Printers::PaperFit::Refused);

        // Fixed sizes only: what the driver lists is taken, either way round; a file device has no other road.
        QTest::newRow("generic, file: A4") << generic << file << QSizeF(210, 297) << taken;
        QTest::newRow("generic, file: A5 landscape") << generic << file << QSizeF(210, 148) << taken;
        QTest::newRow("generic, file: 80 mm roll") << generic << file << QSizeF(80, 200) << refused;
        QTest::newRow("generic, file: 100x150 mm label") << generic << file << QSizeF(100, 150) << refused;
        QTest::newRow("generic, file: A3") << generic << file << QSizeF(297, 420) << refused;
        // A network printer behind it reads PDF itself: the finished pages keep their paper.
        QTest::newRow("generic, network: A4") << generic << network << QSizeF(210, 297) << taken;
        QTest::newRow("generic, network: 80 mm roll") << generic << network << QSizeF(80, 200) << finished;
        // Custom sizes stop at the driver's largest width and length, whatever the device.
        QTest::newRow("custom, file: 80 mm roll") << custom << file << QSizeF(80, 200) << taken;
        QTest::newRow("custom, file: 100x150 mm label") << custom << file << QSizeF(100, 150) << taken;
        // 215.9 x 355.6 mm is exactly the stated limit, so a size equal to the limit is taken.
        QTest::newRow("custom, file: widest, longest") << custom << file << QSizeF(215.9, 355.6) << taken;
        // A width of 300 is over 215.9, but turned round the page is 200 x 300, which fits within
        // 215.9 x 355.6, so either orientation may be used.
        QTest::newRow("custom, file: landscape within the width") << custom << file << QSizeF(300, 200) << taken;
        QTest::newRow("custom, file: A3") << custom << file << QSizeF(297, 420) << refused;
        // Neither orientation fits: 297 is over 215.9 and 420 is over 355.6.
        QTest::newRow("custom, file: A3 landscape") << custom << file << QSizeF(420, 297) << refused;
        // As given, 217 is over 215.9; turned round, 300 would have to fit in 215.9, so both ways
        // fail.
        QTest::newRow("custom, file: 1 mm too wide") << custom << file << QSizeF(217, 300) << refused;
        // 400 mm is longer than 355.6 whichever way the roll is turned.
        QTest::newRow("custom, file: roll longer than the longest") << custom << file << QSizeF(80, 400) << refused;
        // Unlike the generic driver's roll row, a network device does not turn this refusal into a
        // finished PDF.
        QTest::newRow("custom, network: A3") << custom << network << QSizeF(297, 420) << refused;
        // No driver to ask: the job goes as it is.
        QTest::newRow("raw: A3") << QString() << file << QSizeF(297, 420) << taken;
    }

    void paperFit()
    {
        QFETCH(QString, ppd);
        QFETCH(QString, device);
        QFETCH(QSizeF, paper);
        QFETCH(int, fit);
        // The data tag contains blanks and punctuation, so it is hashed to digits for the queue
        // name; the pid keeps parallel runs against one scheduler apart.
        const QString name = u"korvane-paper-"_s + QString::number(QCoreApplication::applicationPid()) + u'-'
            + QString::number(qHash(QByteArray(QTest::currentDataTag())));
        QStringList arguments {u"-p"_s, name, u"-E"_s, u"-v"_s, device};
        if (!ppd.isEmpty()) {
            arguments << u"-m"_s << ppd;
        }
        const QString failure = cupsAdmin(u"lpadmin"_s, arguments);
        // The guard is set up before the check, so a queue that lpadmin only half created is still
        // removed.
        const auto removeQueue = qScopeGuard([&] { cupsAdmin(u"lpadmin"_s, {u"-x"_s, name}); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(int(Printers::paperFit(name, paper)), fit);
        // The '/instance' suffix names an instance of the same queue, and it must give the same
        // result as the queue itself.
        QCOMPARE(int(Printers::paperFit(name + u"/instance"_s, paper)), fit);
    }

    void realListFromWorkerThreads()
    {
        const QStringList expected = Printers::installedPrinters();
        QList<QFuture<QStringList>> futures;
        for (int i = 0; i < 8; ++i) {
            // Each worker asks for the default first and then the list, so both queries run
            // concurrently across the pool; f.result() blocks until that worker has finished.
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
