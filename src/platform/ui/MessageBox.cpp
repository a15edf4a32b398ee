/*
 * Shows the program's message boxes: an int kind selects icon, buttons and default button through
 * styleOf, and present() sends each box to the first of an installed hook, the logging test seam
 * with scripted answers, stderr when no QApplication exists, or a QMessageBox run on the GUI
 * thread. Every path returns a MsgBox answer code, and a box closed without a standard button
 * answers through closeAnswer. Hook, scripted answers and modality are process-wide state behind
 * mutexes or an atomic.
 */
#include "platform/ui/MessageBox.h"

#include "platform/core/TestSeams.h"
#include "platform/ui/AppTitle.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <optional>

namespace
{

/// Icon, buttons and default button of one kind.
struct BoxStyle {
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

// Kinds 1 to 10 and the plain and error kinds have a style; any other kind gives nullopt, which
// defaultButton turns into None.
std::optional<BoxStyle> styleOf(int kind)
{
    using B = QMessageBox;
    switch (kind) {
    case 1:
        return BoxStyle {B::Warning, B::Ok, B::Ok};
    case 2:
        return BoxStyle {B::Information, B::Ok, B::Ok};
    case 3:
        return BoxStyle {B::Critical, B::Ok, B::Ok};
    case 4:
    case 7:
        return BoxStyle {B::Question, B::Yes | B::No, B::Yes};
    case 5:
    case 9:
        return BoxStyle {B::Question, B::Yes | B::No | B::Cancel, B::Yes};
    case 6:
        return BoxStyle {B::Question, B::Yes | B::No, B::No};
    case 8:
        return BoxStyle {B::Question, B::Yes | B::No | B::Cancel, B::No};
    case 10:
        return BoxStyle {B::Question, B::Ok | B::Cancel, B::Ok};
    case MsgBox::KindPlain:
        return BoxStyle {B::NoIcon, B::Ok, B::Ok};
    case MsgBox::KindError:
        return BoxStyle {B::Critical, B::Ok, B::Ok};
    default:
        return std::nullopt;
    }
}

// Buttons other than these four map to None, which the callers treat as no answer.
int codeOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok:
        return MsgBox::Ok;
    case QMessageBox::Cancel:
        return MsgBox::Cancel;
    case QMessageBox::Yes:
        return MsgBox::Yes;
    case QMessageBox::No:
        return MsgBox::No;
    default:
        return MsgBox::None;
    }
}

/// The answer when the box is closed without a button: Cancel, else No, else OK.
int closeAnswer(QMessageBox::StandardButtons buttons)
{
    if (buttons & QMessageBox::Cancel) {
        return MsgBox::Cancel;
    }
    if (buttons & QMessageBox::No) {
        return MsgBox::No;
    }
    return MsgBox::Ok;
}

QMutex s_hookMutex;
MessageBoxHook::Handler s_hook; // guarded by s_hookMutex

// Scripted answers of the environment seam, re-read when the variable changes.
QMutex s_answersMutex;
QString s_answersSource; // guarded by s_answersMutex
QList<int> s_answers; // guarded by s_answersMutex
qsizetype s_nextAnswer = 0; // guarded by s_answersMutex

// Each call consumes one scripted answer; e.g. "7,,oops" becomes 7 then -1 with the empty part
// dropped, so the second box, a negative entry, or any box after the list runs out gets its kind's
// default.
int scriptedAnswer(int kind)
{
    QMutexLocker lock(&s_answersMutex);
    const QString source = TestSeams::messageBoxAnswers();
    // A changed variable reparses the list and restarts from its first answer.
    if (source != s_answersSource) {
        s_answersSource = source;
        s_answers.clear();
        s_nextAnswer = 0;
        for (const QString& part : source.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int code = part.trimmed().toInt(&ok);
            s_answers.append(ok ? code : -1); // unreadable: the default button
        }
    }
    if (s_nextAnswer < s_answers.size()) {
        const int answer = s_answers.at(s_nextAnswer++);
        if (answer >= 0) {
            return answer;
        }
    }
    return MsgBox::defaultButton(kind);
}

QString programName()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        // Without an application name, the executable's file name comes from the /proc/self/exe
        // link.
        name = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
    }
    return name;
}

QByteArray jsonString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

/// Appends one line in one unbuffered write on an append-mode file, so lines of several processes never mix.
void appendLogLine(const QString& logFile, int kind, const QString& caption, const QString& text)
{
    const QByteArray line = "{\"kind\":" + QByteArray::number(kind) + ",\"caption\":" + jsonString(caption)
        + ",\"text\":" + jsonString(text) + ",\"program\":" + jsonString(programName()) + "}\n";
    QFile file(logFile);
    // Write failures are only reported on stderr; the caller still gets its scripted answer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
        || file.write(line) != line.size()) {
        std::fprintf(stderr, "message box log %s: %s\n", qPrintable(logFile), qPrintable(file.errorString()));
    }
}

std::atomic<bool> s_applicationModal {true};

int execBox(const BoxStyle& style, const QString& caption, const QString& text)
{
    QMessageBox box(style.icon, caption, text, style.buttons, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // A box with a short text is narrower than its title bar needs: the window manager would cut the
    // caption ("打…"). Room for the caption in a bold title font, the window icon and three buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        // The caption's bold advance plus a quarter, plus 150 pixels; e.g. an 80-pixel caption
        // gives a 250-pixel spacer in a new bottom row across all columns.
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(caption) * 5 / 4 + 150;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
            grid->rowCount(),
            0,
            1,
            grid->columnCount());
    }
    box.setDefaultButton(style.defaultButton);
    // The flag comes from MsgBox::setApplicationModal; application-modal is the default.
    box.setWindowModality(s_applicationModal ? Qt::ApplicationModal : Qt::WindowModal);
    box.exec();
    // A box closed without a standard button falls through to closeAnswer, e.g. No for a Yes/No
    // box.
    if (QAbstractButton* clicked = box.clickedButton()) {
        const int code = codeOf(box.standardButton(clicked));
        if (code != MsgBox::None) {
            return code;
        }
    }
    return closeAnswer(style.buttons);
}

/// Shows one box of a valid kind through the hook, the seam, the console or a real QMessageBox.
int present(int kind, const QString& caption, const QString& text)
{
    // Callers pass only kinds that have a style: showKind checks the range, and ShowMessage and
    // ShowErrorBox use the plain and error kinds.
    const BoxStyle style = *styleOf(kind);
    // The hook is copied under the lock and called outside it, so a handler may install or clear
    // the hook without deadlocking on the non-recursive mutex.
    MessageBoxHook::Handler hook;
    {
        QMutexLocker lock(&s_hookMutex);
        hook = s_hook;
    }
    if (hook) {
        return hook(kind, caption, text);
    }
    const QString logFile = TestSeams::messageBoxLog();
    if (!logFile.isEmpty()) {
        appendLogLine(logFile, kind, caption, text);
        return scriptedAnswer(kind);
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // A program without QApplication prints caption and text to stderr and takes the kind's
    // default button.
    if (!app) {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(caption), qPrintable(text));
        std::fflush(stderr);
        return MsgBox::defaultButton(kind);
    }
    if (QThread::currentThread() == app->thread()) {
        return execBox(style, caption, text);
    }
    // From another thread the box runs on the GUI thread while this thread blocks until it closes,
    // so capturing answer by reference stays valid.
    int answer = MsgBox::defaultButton(kind);
    QMetaObject::invokeMethod(
        app, [&]() { answer = execBox(style, caption, text); }, Qt::BlockingQueuedConnection);
    return answer;
}

int showKind(const QString& text, int kind, const QString& caption, int lastKind)
{
    // Out-of-range kinds show nothing and answer None.
    if (kind < 1 || kind > lastKind) {
        return MsgBox::None;
    }
    return present(kind, caption, text);
}

} // namespace

namespace MsgBox
{

void setApplicationModal(bool applicationModal)
{
    s_applicationModal = applicationModal;
}

int defaultButton(int kind)
{
    const auto style = styleOf(kind);
    return style ? codeOf(style->defaultButton) : None;
}

} // namespace MsgBox

int ShowMsgBox(const QString& text, int kind, const QString& caption)
{
    return showKind(text, kind, caption, 10);
}

int ShowMsgBoxKorvane(const QString& text, int kind, const QString& caption)
{
    // Only kinds 1 to 9: kind 10 answers None here, while ShowMsgBox shows it.
    return showKind(text, kind, caption, 9);
}

void ShowMessage(const QString& text)
{
    // Plain and error boxes take their caption from AppTitle and ignore the answer.
    present(MsgBox::KindPlain, AppTitle::get(), text);
}

void ShowErrorBox(const QString& text)
{
    present(MsgBox::KindError, AppTitle::get(), text);
}

namespace MessageBoxHook
{

void install(Handler handler)
{
    QMutexLocker lock(&s_hookMutex);
    s_hook = std::move(handler);
}

void clear()
{
    install({});
}

} // namespace MessageBoxHook
