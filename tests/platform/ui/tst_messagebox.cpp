/*
 * Tests the message-box functions of MessageBox.h through three routes. The first is the
 * environment seam: KORVANE_MSGBOX_LOG names a JSON-lines log that each shown box appends to, and
 * KORVANE_MSGBOX_ANSWERS scripts the answers. The second is the in-process MessageBoxHook, which
 * takes precedence over the log. The third is real QMessageBox windows, which BoxCloser records
 * and dismisses from a timer. useLog gives every test a fresh log file and readLog parses it back,
 * while cleanup clears both variables, the hook and AppTitle so no test leaks into the next. Two
 * tests launch the msgbox_helper program beside the test binary to check console use and several
 * processes sharing one log.
 */
#include "platform/ui/AppTitle.h"
#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TApplication.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Registers the QMessageBox enums so realBox_data can use them as QTest column types.
Q_DECLARE_METATYPE(QMessageBox::Icon)
Q_DECLARE_METATYPE(QMessageBox::StandardButtons)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace
{

// Parses the log one line at a time. A file that cannot be opened, including one never created
// because no box was logged, yields an empty list, which the tests count as zero entries.
QList<QJsonObject> readLog(const QString& path)
{
    QList<QJsonObject> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return entries;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // A line that is not valid JSON or lacks its final newline (a torn or unfinished write)
        // becomes a {"bad": true} object instead of being skipped, so entry counts and comparisons
        // fail visibly.
        if (error.error != QJsonParseError::NoError || !line.endsWith('\n')) {
            qWarning("bad log line: %s", line.constData());
            entries.append(QJsonObject {{u"bad"_s, true}});
            continue;
        }
        entries.append(doc.object());
    }
    return entries;
}

/// What a real box looked like when it was on screen.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // NoButton when the box has no default button; poll maps the default push button back to its
    // standard button.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;
    // Compared in captionFitsTheBox against the measured width of the caption.
    int width = 0;
};

/// Waits (in the box's own event loop) for the modal box, records it and presses @p press, or closes it with
/// Escape when @p press is NoButton.
class BoxCloser : public QObject
{
public:
    // Starts polling every 10 ms at once, so the closer must exist before the blocking show call.
    // The timer then fires inside the modal box's own event loop, or inside
    // QTRY_VERIFY_WITH_TIMEOUT when the box is shown for a worker thread.
    explicit BoxCloser(QMessageBox::StandardButton press)
        : m_press(press)
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxCloser::poll);
        m_timer.start(10);
    }

    // Set once a visible modal QMessageBox has been found; tests check it to be sure a real box
    // appeared rather than a silent answer.
    bool seenBox = false;
    SeenBox seen;

private:
    void poll()
    {
        // Ignores polls until the active modal widget is a visible QMessageBox; any other modal
        // widget is left alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        // Stops before acting so one box is recorded and answered exactly once, even if another
        // opens later.
        m_timer.stop();
        seenBox = true;
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        seen.modality = box->windowModality();
        seen.width = box->width();
        // Escape closes the box without a click, so the answer comes from the box's own escape
        // handling. Otherwise m_press has to be one of the box's buttons.
        if (m_press == QMessageBox::NoButton) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            box->button(m_press)->click();
        }
    }

    QMessageBox::StandardButton m_press;
    QTimer m_timer;
};

// Throws from its event handler for two user event types and counts a third, so a test can see
// whether delivery goes on after an exception escapes. User throws std::runtime_error, User + 1
// throws EPlatformError and User + 2 increments handled.
class ThrowingObject : public QObject
{
public:
    int handled = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            throw std::runtime_error("handler failed: 处理失败");
        }
        if (e->type() == QEvent::Type(QEvent::User + 1)) {
            throw EPlatformError(u"平台错误"_s);
        }
        if (e->type() == QEvent::Type(QEvent::User + 2)) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private:
    // Holds every log file of the run and is removed with the test object.
    QTemporaryDir m_dir;
    int m_counter = 0;

    // Points KORVANE_MSGBOX_LOG at a new file on each call, numbered through m_counter as
    // boxes1.jsonl, boxes2.jsonl and so on, so no test reads an earlier test's entries. Child
    // processes started with the system environment inherit the same path.
    QString useLog()
    {
        const QString path = m_dir.filePath(u"boxes%1.jsonl"_s.arg(++m_counter));
        qputenv("KORVANE_MSGBOX_LOG", path.toUtf8());
        return path;
    }

    QString helperPath() const
    {
        // msgbox_helper is expected next to the test executable.
        return QCoreApplication::applicationDirPath() + u"/msgbox_helper"_s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // TestBoxes is the program name the log entries carry, and the caption that plain and
        // error boxes fall back to when no title is set.
        QCoreApplication::setApplicationName(u"TestBoxes"_s);
    }

    void cleanup()
    {
        // Runs after every test so a leftover log path, answer script, hook or title cannot change
        // the next test's result.
        qunsetenv("KORVANE_MSGBOX_LOG");
        qunsetenv("KORVANE_MSGBOX_ANSWERS");
        MessageBoxHook::clear();
        AppTitle::set(QString());
    }

    // --- the environment seam ---

    void seamLogsAndAnswersDefault_data()
    {
        QTest::addColumn<bool>("korvaneForm");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("logged");

        const int ok = MsgBox::Ok;
        const int yes = MsgBox::Yes;
        const int no = MsgBox::No;
        // Without a script each numbered kind answers its default button and writes one entry.
        // ShowMsgBox accepts kinds 1 to 10, while 0, 11 and negative kinds return 0 and log
        // nothing.
        QTest::newRow("1 warning OK") << false << 1 << ok << true;
        QTest::newRow("2 information OK") << false << 2 << ok << true;
        QTest::newRow("3 error OK") << false << 3 << ok << true;
        QTest::newRow("4 Yes/No, Yes") << false << 4 << yes << true;
        QTest::newRow("5 Yes/No/Cancel, Yes") << false << 5 << yes << true;
        QTest::newRow("6 Yes/No, No") << false << 6 << no << true;
        QTest::newRow("7 Yes/No, Yes") << false << 7 << yes << true;
        QTest::newRow("8 Yes/No/Cancel, No") << false << 8 << no << true;
        QTest::newRow("9 Yes/No/Cancel, Yes") << false << 9 << yes << true;
        QTest::newRow("10 OK/Cancel, OK") << false << 10 << ok << true;
        QTest::newRow("0 shows nothing") << false << 0 << 0 << false;
        QTest::newRow("11 shows nothing") << false << 11 << 0 << false;
        QTest::newRow("negative shows nothing") << false << -1 << 0 << false;
        // ShowMsgBoxKorvane shows kind 9 but not kind 10, so its accepted range ends lower than
        // ShowMsgBox's.
        QTest::newRow("Korvane: 9 shown") << true << 9 << yes << true;
        QTest::newRow("Korvane: 10 shows nothing") << true << 10 << 0 << false;
        QTest::newRow("Korvane: 0 shows nothing") << true << 0 << 0 << false;
    }

    void seamLogsAndAnswersDefault()
    {
        QFETCH(bool, korvaneForm);
        QFETCH(int, kind);
        QFETCH(int, expected);
        QFETCH(bool, logged);

        const QString log = useLog();
        // The newline, quotes, backslash and tab must survive the JSON log unchanged.
        const QString text = u"第一行\n\"引号\" \\ tab\t"_s;
        const int answer = korvaneForm ? ShowMsgBoxKorvane(text, kind) : ShowMsgBox(text, kind);
        QCOMPARE(answer, expected);

        const QList<QJsonObject> entries = readLog(log);
        QCOMPARE(entries.size(), logged ? 1 : 0);
        if (logged) {
            // Numbered kinds carry the fixed caption 系统提示 when none is given, and program comes
            // from the application name set in initTestCase.
            const QJsonObject expectedEntry {
                {u"kind"_s, kind}, {u"caption"_s, u"系统提示"_s}, {u"text"_s, text}, {u"program"_s, u"TestBoxes"_s}};
            QCOMPARE(entries.first(), expectedEntry);
        }
    }

    void seamAnswersInOrder()
    {
        const QString log = useLog();
        // Worked through: kind 5 takes 7 (No) and kind 0 takes nothing. Kind 9 takes 2 once the
        // blank is trimmed (Cancel). Kind 6 gets the unreadable x and falls back to its default
        // No, and kind 4 takes 6 (Yes). Kinds 10 and 8 find the script used up and answer their
        // defaults, Ok and No.
        qputenv("KORVANE_MSGBOX_ANSWERS", "7, 2,x,6");
        QCOMPARE(ShowMsgBox(u"a"_s, 5, u"标题"_s), MsgBox::No);
        QCOMPARE(ShowMsgBox(u"b"_s, 0), 0); // shows nothing, takes no answer
        QCOMPARE(ShowMsgBox(u"c"_s, 9), MsgBox::Cancel);
        QCOMPARE(ShowMsgBox(u"d"_s, 6), MsgBox::No); // unreadable answer: the default button
        QCOMPARE(ShowMsgBox(u"e"_s, 4), MsgBox::Yes);
        QCOMPARE(ShowMsgBox(u"f"_s, 10), MsgBox::Ok); // used up: the default button
        QCOMPARE(ShowMsgBox(u"g"_s, 8), MsgBox::No);

        // A new script starts over.
        qputenv("KORVANE_MSGBOX_ANSWERS", "2");
        // Kind 10 now takes the fresh script's 2 (Cancel) rather than its default Ok.
        QCOMPARE(ShowMsgBox(u"h"_s, 10), MsgBox::Cancel);

        const QList<QJsonObject> entries = readLog(log);
        // Eight calls minus the kind 0 call that showed nothing leave seven entries, and the
        // caption passed to the first call replaces the default.
        QCOMPARE(entries.size(), 7);
        QCOMPARE(entries.first().value(u"caption"_s).toString(), u"标题"_s);
    }

    void captionFitsTheBox_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("plain");
        QTest::newRow("plain box, program title") << u"打印助手"_s << true;
        QTest::newRow("question, long caption") << u"这是一个相当长的标题，用来检查宽度"_s << false;
    }

    void captionFitsTheBox()
    {
        // A real box with a short text: wide enough for its caption and a title bar's icon and buttons.
        QFETCH(QString, caption);
        QFETCH(bool, plain);
        AppTitle::set(caption);
        BoxCloser closer(QMessageBox::NoButton);
        if (plain) {
            ShowMessage(u"好"_s);
        } else {
            // The question box gets its caption as an argument; the plain box takes it from
            // AppTitle.
            ShowMsgBox(u"好"_s, 4, caption);
        }
        QVERIFY(closer.seenBox);
        QCOMPARE(closer.seen.caption, caption);
        // The caption is measured in the bold application font, and the box must be at least 120
        // pixels wider than that.
        QFont bold = QApplication::font();
        bold.setBold(true);
        QVERIFY2(closer.seen.width >= QFontMetrics(bold).horizontalAdvance(caption) + 120,
            qPrintable(QString::number(closer.seen.width)));
    }

    void plainAndErrorBoxesUseTheTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expectedCaption");

        QTest::newRow("title set") << u"打印助手"_s << u"打印助手"_s;
        QTest::newRow("no title: application name") << QString() << u"TestBoxes"_s;
    }

    void plainAndErrorBoxesUseTheTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, expectedCaption);

        const QString log = useLog();
        // An empty title makes both boxes fall back to the application name.
        AppTitle::set(title);
        ShowMessage(u"完成"_s);
        ShowErrorBox(u"出错"_s);

        const QList<QJsonObject> entries = readLog(log);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).value(u"kind"_s).toInt(), MsgBox::KindPlain);
        QCOMPARE(entries.at(0).value(u"caption"_s).toString(), expectedCaption);
        QCOMPARE(entries.at(0).value(u"text"_s).toString(), u"完成"_s);
        QCOMPARE(entries.at(1).value(u"kind"_s).toInt(), MsgBox::KindError);
        QCOMPARE(entries.at(1).value(u"caption"_s).toString(), expectedCaption);
    }

    void processesShareOneLog()
    {
        const QString log = useLog();
        // Four helpers each show fifty Yes/No boxes (kind 4) with a 2000-character text, giving
        // 200 long entries written concurrently to one log. A torn or interleaved line would
        // surface as a bad entry from readLog.
        QStringList kinds;
        for (int i = 0; i < 50; ++i) {
            kinds.append(u"4"_s);
        }
        const QString longText = QString(2000, u'长');
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < 4; ++i) {
            auto p = std::make_unique<QProcess>();
            // The copied environment includes the KORVANE_MSGBOX_LOG set by useLog, so all four
            // helpers append to the same file.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"KORVANE_MSGBOX_ANSWERS"_s, u"7,2"_s);
            p->setProcessEnvironment(env);
            p->start(helperPath(), {kinds.join(u','), longText});
            processes.push_back(std::move(p));
        }
        for (auto& p : processes) {
            QVERIFY2(p->waitForFinished(30000), qPrintable(p->errorString()));
            QCOMPARE(p->exitCode(), 0);
            // Each process consumes the script itself, then answers the default (Yes).
            QVERIFY(p->readAllStandardOutput().startsWith("7,2,6,6,"));
        }
        const QList<QJsonObject> entries = readLog(log);
        // Four processes times fifty boxes.
        QCOMPARE(entries.size(), 200);
        for (const QJsonObject& entry : entries) {
            QCOMPARE(entry.value(u"text"_s).toString(), longText);
            QCOMPARE(entry.value(u"program"_s).toString(), u"msgbox_helper"_s);
        }
    }

    void consoleWithoutSeamAnswersDefault()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // KORVANE_MSGBOX_ANSWERS is already unset by cleanup, so the helper runs with neither a
        // log nor a script.
        env.remove(u"KORVANE_MSGBOX_LOG"_s);
        p.setProcessEnvironment(env);
        // Worked through: kind 6 answers its default No (7), kind 1 answers Ok (1), kind 11 shows
        // nothing (0) and plain prints -. Only the three boxes actually shown put the text on
        // stderr, hence three occurrences.
        p.start(helperPath(), {u"6,1,11,plain"_s, u"控制台"_s});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("7,1,0,-"));
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(errors.count(u"控制台"_s), 3);
    }

    // --- the in-process hook ---

    void hookSeesEveryBoxAndWins()
    {
        const QString log = useLog();
        QList<std::tuple<int, QString, QString>> calls;
        // The hook receives kind, caption and text, and its return value becomes the answer. The
        // rejected kind 11 never reaches it and still returns 0, and nothing is written to the log
        // although one is set.
        MessageBoxHook::install([&](int kind, const QString& caption, const QString& text) {
            calls.append(std::make_tuple(kind, caption, text));
            return MsgBox::Cancel;
        });
        AppTitle::set(u"标题"_s);
        QCOMPARE(ShowMsgBox(u"t"_s, 5, u"上传"_s), MsgBox::Cancel);
        QCOMPARE(ShowMsgBox(u"t"_s, 11), 0);
        ShowMessage(u"m"_s);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0), std::make_tuple(5, u"上传"_s, u"t"_s));
        // ShowMessage passes KindPlain with the AppTitle caption.
        QCOMPARE(calls.at(1), std::make_tuple(int(MsgBox::KindPlain), u"标题"_s, u"m"_s));
        QVERIFY(readLog(log).isEmpty());
    }

    // --- real boxes ---

    void realBox_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QMessageBox::StandardButtons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
        QTest::addColumn<QMessageBox::StandardButton>("press");
        QTest::addColumn<int>("expected");

        using B = QMessageBox;
        const B::StandardButtons yesNo = B::Yes | B::No;
        const B::StandardButtons yesNoCancel = B::Yes | B::No | B::Cancel;
        // Columns: whether the box is shown from a worker thread, the kind, the icon, buttons and
        // default button the real box must have, the button to press (NoButton means Escape) and
        // the expected answer. Escape gives Ok on an Ok-only box, No on Yes/No and Cancel on
        // Yes/No/Cancel.
        QTest::newRow("1 warning") << false << 1 << B::Warning << B::StandardButtons(B::Ok) << B::Ok << B::Ok << 1;
        QTest::newRow("2 information") << true << 2 << B::Information << B::StandardButtons(B::Ok) << B::Ok << B::Ok
                                       << 1;
        QTest::newRow("3 error, closed") << true << 3 << B::Critical << B::StandardButtons(B::Ok) << B::Ok
                                         << B::NoButton << 1;
        QTest::newRow("4 No pressed") << true << 4 << B::Question << yesNo << B::Yes << B::No << 7;
        QTest::newRow("5 Cancel pressed") << true << 5 << B::Question << yesNoCancel << B::Yes << B::Cancel << 2;
        // Kinds 6 and 8 have No as their default button; the other question kinds have Yes.
        QTest::newRow("6 default No, Yes pressed") << false << 6 << B::Question << yesNo << B::No << B::Yes << 6;
        QTest::newRow("7 closed") << true << 7 << B::Question << yesNo << B::Yes << B::NoButton << 7;
        QTest::newRow("8 default No, closed") << true << 8 << B::Question << yesNoCancel << B::No << B::NoButton << 2;
        QTest::newRow("9 Yes pressed") << true << 9 << B::Question << yesNoCancel << B::Yes << B::Yes << 6;
        QTest::newRow("10 Cancel pressed")
            << true << 10 << B::Question << (B::Ok | B::Cancel) << B::Ok << B::Cancel << 2;
        QTest::newRow("plain box") << true << int(MsgBox::KindPlain) << B::NoIcon << B::StandardButtons(B::Ok) << B::Ok
                                   << B::Ok << 1;
        QTest::newRow("error box") << false << int(MsgBox::KindError) << B::Critical << B::StandardButtons(B::Ok)
                                   << B::Ok << B::Ok << 1;
    }

    void realBox()
    {
        QFETCH(bool, fromWorker);
        QFETCH(int, kind);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QMessageBox::StandardButtons, buttons);
        QFETCH(QMessageBox::StandardButton, defaultButton);
        QFETCH(QMessageBox::StandardButton, press);
        QFETCH(int, expected);

        AppTitle::set(u"打印助手"_s);
        // Markup in the text must come back from the box exactly as given.
        const QString text = u"<b>不是</b> HTML"_s;
        // ShowMessage and ShowErrorBox yield no answer to compare, so the lambda reports Ok for
        // them.
        auto show = [&]() {
            if (kind == MsgBox::KindPlain) {
                ShowMessage(text);
                return int(MsgBox::Ok);
            }
            if (kind == MsgBox::KindError) {
                ShowErrorBox(text);
                return int(MsgBox::Ok);
            }
            return ShowMsgBox(text, kind);
        };
        // Created on the main thread before the show call, so its timer is already running when
        // the box blocks.
        BoxCloser closer(press);
        int answer = -1;
        if (fromWorker) {
            // The main thread stays in QTRY_VERIFY_WITH_TIMEOUT, which processes events for up to
            // 20 seconds. That lets the closer's timer find and dismiss the box while the worker
            // waits for its answer.
            std::unique_ptr<QThread> worker(QThread::create([&]() { answer = show(); }));
            worker->start();
            QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        } else {
            answer = show();
        }
        QVERIFY(closer.seenBox);
        QCOMPARE(answer, expected);
        // Numbered kinds expect the fixed caption and the plain and error rows the program title,
        // so this check depends on KindPlain and KindError not being positive.
        const bool ownKind = kind > 0;
        QCOMPARE(closer.seen.caption, ownKind ? u"系统提示"_s : u"打印助手"_s);
        QCOMPARE(closer.seen.text, text);
        QCOMPARE(closer.seen.icon, icon);
        QCOMPARE(closer.seen.buttons, buttons);
        QCOMPARE(closer.seen.defaultButton, defaultButton);
        // Every box, including those shown for a worker thread, must be application modal.
        QCOMPARE(closer.seen.modality, Qt::ApplicationModal);
    }

    // --- errors escaping event handlers ---

    void escapedErrorsShowTheErrorBox()
    {
        QList<std::tuple<int, QString, QString>> calls;
        // The hook answers each error box with Ok, so no real box opens during this test.
        MessageBoxHook::install([&](int kind, const QString& caption, const QString& text) {
            calls.append(std::make_tuple(kind, caption, text));
            return MsgBox::Ok;
        });
        AppTitle::set(u"打印助手"_s);
        ThrowingObject target;
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&target, new QEvent(QEvent::Type(QEvent::User + 1)));
        QCoreApplication::postEvent(&target, new QEvent(QEvent::Type(QEvent::User + 2)));
        // Delivers all three events in order. Each exception is expected to be caught by the
        // running TApplication and shown as a KindError box, with the title as caption and the
        // exception's message as text, after which delivery continues.
        QCoreApplication::sendPostedEvents(&target);

        // Both errors shown, and the program went on to deliver the next event.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0), std::make_tuple(int(MsgBox::KindError), u"打印助手"_s, u"handler failed: 处理失败"_s));
        QCOMPARE(calls.at(1), std::make_tuple(int(MsgBox::KindError), u"打印助手"_s, u"平台错误"_s));
        QCOMPARE(target.handled, 1);
    }
};

int main(int argc, char** argv)
{
    // Uses TApplication instead of QTEST_MAIN, since escapedErrorsShowTheErrorBox expects its
    // handling of exceptions that escape event handlers.
    TApplication app(argc, argv);
    TestMessageBox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagebox.moc"
