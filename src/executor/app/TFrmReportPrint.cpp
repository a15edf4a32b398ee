#include "executor/app/TFrmReportPrint.h"

#include "executor/app/CommandLine.h"
#include "executor/app/ErrorGuard.h"
#include "executor/app/TesslingModules.h"
#include "executor/app/WindowTasks.h"
#include "executor/bind/TFrmBindPrinter.h"
#include "executor/print/ReportOutput.h"
#include "executor/print/TDMPrint.h"
#include "executor/task/PathParts.h"
#include "platform/messages/TMessageWindow.h"
#include "platform/ui/AppTitle.h"
#include "platform/ui/MessageBox.h"
#include "report/items/MemoItem.h"
#include "report/ui/TRMDesignerForm.h"
#include "store/HexToStr.h"
#include "store/TReportData.h"
#include "store/TaskKind.h"
#include "store/TdmDatabase.h"
#include "store/TemplateLocations.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <optional>

using namespace Qt::StringLiterals;

namespace
{

/// How long the closing WM_PRINTCLOSE waits for a caller that does not answer.
constexpr int PrintCloseTimeoutMs = 5000;

/// What the task timer does before the routine of a kind.
struct KindSteps {
    bool connect = false; ///< connect to the middleware server
    bool versionFile = false; ///< prepare the template's version file
    bool refresh = false; ///< fetch the template first when the server's is newer
};

/// @return the steps of @p kind, or nothing for a value that is no task kind (it runs nothing).
std::optional<KindSteps> stepsOf(int kind)
{
    switch (kind) {
    case KindPrint:
    case KindPreview:
    case KindDesign:
        return KindSteps {true, true, true};
    case KindUpload:
    case KindDown:
        return KindSteps {true, true, false};
    case KindCustomPrint: // the report manager connects once it shows
    case KindBindPrinter:
    case KindPictureUpload:
        return KindSteps {};
    default:
        return std::nullopt;
    }
}

/// Closes @p window as its user's cancel would; a designer drops its unsaved edits (the caller asked to end,
/// not to save), and a window that refuses to close is hidden.
void closeAsCancelled(QWidget* window)
{
    if (auto* designer = qobject_cast<TRMDesignerForm*>(window)) {
        designer->discardAndClose();
    } else {
        window->close();
    }
    if (window->isVisible()) {
        window->hide();
    }
}

/// @return the answer of a box of @p kind closed by its title bar: Cancel, else No, else OK.
int closedBoxAnswer(int kind)
{
    switch (kind) {
    case 5:
    case 8:
    case 9:
    case 10:
        return MsgBox::Cancel;
    case 4:
    case 6:
    case 7:
        return MsgBox::No;
    default:
        return MsgBox::Ok;
    }
}

/// Closes every window as soon as it shows (installed on the application once the caller asked to end).
class LateWindowCloser : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow()) {
                QTimer::singleShot(0, window, [window] { closeAsCancelled(window); });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

/// Shows @p window modally; it is freed by its owner's unique_ptr on every path.
void showModal(QDialog& window)
{
    window.setWindowModality(Qt::ApplicationModal);
    window.exec();
}

} // namespace

TFrmReportPrint::TFrmReportPrint(const QStringList& arguments, TesslingModules& modules, QWidget* parent)
    : QWidget(parent)
    , m_modules(modules)
    , m_errors(m_task)
    , m_templates(m_task, m_errors, modules)
{
    setObjectName(u"FrmReportPrint"_s);

    tmrExec = new QTimer(this);
    tmrExec->setObjectName(u"tmrExec"_s);
    tmrExec->setInterval(1);
    connect(tmrExec, &QTimer::timeout, this, &TFrmReportPrint::tmrExecTimer);

    tmrSetFront = new QTimer(this);
    tmrSetFront->setObjectName(u"tmrSetFront"_s);
    tmrSetFront->setInterval(200);
    connect(tmrSetFront, &QTimer::timeout, this, &TFrmReportPrint::tmrSetFrontTimer);

    FormCreate(arguments);
}

TFrmReportPrint::~TFrmReportPrint()
{
    FormDestroy();
}

TFrmReportPrint::State TFrmReportPrint::state() const
{
    return m_state;
}

WinMsg::HWND TFrmReportPrint::windowHandle() const
{
    return m_window ? m_window->handle() : 0;
}

const TaskState& TFrmReportPrint::task() const
{
    return m_task;
}

// --- start-up ---------------------------------------------------------------------------------------

/**
 * Reads the command line, opens the local database and loads the stored task, or announces the form to the
 * caller on the second start path. A line that does not convert ends the program at once without a word.
 */
void TFrmReportPrint::FormCreate(const QStringList& arguments)
{
    setWindowFlag(Qt::WindowStaysOnTopHint);

    const auto line = CommandLine::parse(arguments);
    if (!line) {
        KillSelf();
        return;
    }
    m_task.FCallerWnd = line->callerWnd;
    m_task.FDataID = line->dataId;
    m_task.FTaskID = line->taskId;
    m_state = State::NoTask;

    guarded(
        [&](const QString& message) {
            m_state = State::NoTask;
            m_errors.report(u"TFrmReportPrint.FormCreate"_s, u"FormCreate报错："_s + message);
        },
        [&] {
            TdmDatabase& database = m_modules.OpenDatabase();
            m_errors.setDatabase(&database);
            if (!database.isOpen()) {
                // The module reports an unusable database itself; start-up goes on.
                ShowErrorBox(database.openError());
            }

            m_window = std::make_unique<TMessageWindow>(AppTitle::get());
            m_window->setMessageHandler([this](WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM) {
                if (msg == WinMsg::WM_QXPRINT) {
                    return WMQXPrint(wParam);
                }
                if (msg == WinMsg::WM_PRINTCLOSE) {
                    return WMPrintClose();
                }
                return WinMsg::LRESULT(0);
            });
            m_window->setCopyDataHandler(
                [this](WinMsg::HWND, quintptr dwData, const QByteArray& data) { return WMCopyData(dwData, data); });

            if (m_task.FDataID != 0) {
                // A caller that cannot take WM_TASKSTART will never send the task: end as without one.
                m_state =
                    WinMsg::postMessage(m_task.FCallerWnd, WinMsg::WM_TASKSTART, m_window->handle(), m_task.FDataID)
                    ? State::WaitingForTask
                    : State::NoTask;
            }
            m_task.FParcel.clear();
            m_task.FLocalReportRoot = TemplateLocations::localReportRoot();
            if (m_task.FTaskID >= 1) {
                GetPrintData(m_task.FTaskID);
            }
        });
}

void TFrmReportPrint::KillSelf()
{
    m_state = State::EndingAtOnce;
    m_onCloseBound = false;
}

void TFrmReportPrint::GetPrintData(qint32 taskId)
{
    if (m_modules.database()->LoadPrintTask(taskId, m_task.FParcel)) {
        m_state = State::TaskArmed;
        tmrExec->start();
    } else {
        ShowMessage(u"getPrintData失败"_s);
    }
}

void TFrmReportPrint::startMessageLoop()
{
    if (m_state == State::NoTask) {
        // Nothing will ever run: tell the caller as after a task, then end.
        QTimer::singleShot(0, this, &TFrmReportPrint::closeMainForm);
    }
}

// --- window messages --------------------------------------------------------------------------------

WinMsg::LRESULT TFrmReportPrint::WMQXPrint(WinMsg::WPARAM wParam)
{
    return wParam == 1 ? 2 : 0;
}

/**
 * Takes the task parcel as hexadecimal text. Only a Tessling that waits for its task on the second start
 * path accepts it; at any other time the message is ignored.
 * @param dwData the number of characters announced by the sender; never more than @p data holds is read
 * @param data the text, as sent
 */
WinMsg::LRESULT TFrmReportPrint::WMCopyData(quintptr dwData, const QByteArray& data)
{
    if (m_state != State::WaitingForTask) {
        return 0;
    }
    int step = 1;
    guarded(
        [&](const QString& message) {
            m_errors.record(u"TFrmReportPrint.WMCopyData"_s,
                u"WMCopyData报错："_s + message + u" - 位置："_s + QString::number(step));
            ShowMessage(u"WMCopyData报错："_s + message);
        },
        [&] {
            const qsizetype zero = data.indexOf('\0');
            QByteArray text = zero >= 0 ? data.left(zero) : data;
            step = 2;
            if (dwData < quintptr(text.size())) {
                text.truncate(qsizetype(dwData));
            }
            step = 3;
            QByteArray bytes;
            HexToStr(QString::fromLatin1(text), QString(), bytes);
            step = 4;
            m_task.FParcel.loadFromBytes(bytes);
            step = 5;
            if (m_task.FParcel.getInteger(u"DataID"_s) != m_task.FDataID) {
                m_state = State::NoTask;
                QTimer::singleShot(0, this, &TFrmReportPrint::closeMainForm);
                return;
            }
            step = 6;
            m_state = State::TaskArmed;
            tmrExec->start();
        });
    return 0;
}

/**
 * The caller asks Tessling to end: no WM_PRINTCLOSE goes back. An open modal window (preview, designer)
 * closes as if cancelled; the running task routine then finishes and the program ends.
 */
WinMsg::LRESULT TFrmReportPrint::WMPrintClose()
{
    m_onCloseBound = false;
    if (m_state == State::Running) {
        m_errors.setCloseRequested();
        closeOpenWindows();
        return 0;
    }
    endProgram();
    return 0;
}

void TFrmReportPrint::closeOpenWindows()
{
    if (!m_lateWindowCloser) {
        // What the running routine still opens (the next record's preview, a success box) would wait for a
        // user who is gone: it closes at once as cancelled, and boxes answer as closed without showing.
        m_lateWindowCloser = new LateWindowCloser(this);
        qApp->installEventFilter(m_lateWindowCloser);
        MessageBoxHook::install([](int kind, const QString&, const QString&) { return closedBoxAnswer(kind); });
    }
    // Innermost first (a menu over a box over a dialog, a designer over its preview); bounded in case a
    // window refuses to go.
    for (int i = 0; i < 20; ++i) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            break;
        }
        closeAsCancelled(modal);
    }
}

void TFrmReportPrint::closeAsEnded()
{
    if (m_state == State::Running) {
        // The task routine finishes once its windows are gone; the timer's tail then closes the main form.
        // Nobody is left to answer a box.
        m_errors.setCloseRequested();
        closeOpenWindows();
        return;
    }
    if (m_state == State::EndingAtOnce || m_state == State::Closed) {
        return;
    }
    closeMainForm();
}

// --- closing ----------------------------------------------------------------------------------------

void TFrmReportPrint::closeMainForm()
{
    if (m_state == State::Closed) {
        return;
    }
    if (m_onCloseBound) {
        FormClose();
    }
    endProgram();
}

void TFrmReportPrint::FormClose()
{
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.FormClose"_s, u"FormClose报错："_s + message);
        },
        [&] {
            WinMsg::sendMessage(m_task.FCallerWnd,
                WinMsg::WM_PRINTCLOSE,
                WinMsg::WPARAM(m_templates.resultCode()),
                WinMsg::LPARAM(m_task.FDataID),
                PrintCloseTimeoutMs);
        });
}

void TFrmReportPrint::endProgram()
{
    m_state = State::Closed;
    tmrExec->stop();
    tmrSetFront->stop();
    QCoreApplication::exit(0);
}

void TFrmReportPrint::FormDestroy()
{
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.FormDestroy"_s, u"FormDestroy报错："_s + message);
        },
        [&] { m_window.reset(); });
    m_errors.setDatabase(nullptr);
    m_modules.Free();
}

// --- task data --------------------------------------------------------------------------------------

/**
 * Copies the parcel's items into the form's fields and the report module's data sets, then checks the
 * values that become path parts.
 * @return false after an error (recorded and shown); the task then does not run
 */
bool TFrmReportPrint::GetReportData()
{
    return guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"获取报表数据报错："_s + message); },
        [&] {
            m_task.FReportOperator = quint8(m_task.FParcel.getInteger(u"ReportOperator"_s) & 0xff);
            m_task.FProductName = m_task.FParcel.getText(u"ProductName"_s);
            m_task.FTotalCompany = m_task.FParcel.getText(u"TotalCompany"_s);
            m_task.FOperator = m_task.FParcel.getText(u"Operator"_s);
            m_task.FUseRange = m_task.FParcel.getText(u"UseRange"_s);
            m_task.FPrintType = m_task.FParcel.getText(u"PrintType"_s);
            // Copies beyond the service's rule would flood the printer: 1..99, otherwise one.
            m_task.FPrintNumber = TReportData::BoundPrintNumber(m_task.FParcel.getInteger(u"PrintNumber"_s));
            m_task.FPrinter = m_task.FParcel.getText(u"Printer"_s);
            m_task.FReportSetPrinter = m_task.FParcel.getText(u"ReportSetPrinter"_s);
            m_task.FExportExcel = m_task.FParcel.getBoolean(u"ExportExcel"_s);
            m_task.FPictureUploadParams = m_task.FParcel.getText(u"PictureUploadParams"_s);
            m_task.FReportFileList = m_task.FParcel.getText(u"ReportFileList"_s);

            const auto loadInto = [this](const QString& item, TClientDataSet& target) {
                for (const TQBParcel::Item& entry : m_task.FParcel.items()) {
                    if (entry.name.compare(item, Qt::CaseInsensitive) != 0) {
                        continue;
                    }
                    const QByteArray packet = entry.value.toByteArray();
                    if (entry.type != TQBParcel::ItemType::DataSet || packet.isEmpty()) {
                        return;
                    }
                    target.clear();
                    if (!target.loadPacket(packet)) {
                        // A packet that cannot be read leaves its set closed and without fields.
                        target.clear();
                    }
                    return;
                }
            };
            if (TDMPrint* module = m_modules.reportModule()) {
                for (int n = 1; n <= 10; ++n) {
                    loadInto(u"Dataset"_s + QString::number(n), *module->cds(n));
                }
                loadInto(u"PrintTypeList"_s, module->cdsBind);
            }

            const QString refused = PathParts::checkTask(
                m_task.FReportOperator, m_task.FProductName, m_task.FTotalCompany, m_task.FPrintType, m_task.FUseRange);
            if (!refused.isEmpty()) {
                throw EPlatformError(refused);
            }
        });
}

void TFrmReportPrint::BringAppToFront()
{
    // Errors are ignored: being in front is a courtesy, not part of the task.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            widget->raise();
            widget->activateWindow();
        }
    }
    if (QWidget* popup = QApplication::activeModalWidget()) {
        popup->raise();
        popup->activateWindow();
    }
}

void TFrmReportPrint::tmrSetFrontTimer()
{
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.tmrSetFrontTimer"_s, u"tmrSetFrontTimer报错："_s + message);
        },
        [&] {
            tmrSetFront->stop();
            BringAppToFront();
        });
}

// --- task execution ---------------------------------------------------------------------------------

/**
 * Runs the task once: data, front, server connection, version file, template refresh, the routine of the
 * kind, then closes the main form. A task that cannot run (no kind, a kind this build does not run) also
 * closes it, so the caller always hears WM_PRINTCLOSE.
 */
void TFrmReportPrint::tmrExecTimer()
{
    tmrExec->stop();
    if (m_state != State::TaskArmed) {
        return;
    }
    m_state = State::Running;
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"报表任务执行报错："_s + message); },
        [&] {
            if (!m_task.FParcel.contains(u"ReportOperator"_s) || !GetReportData()) {
                return;
            }
            BringAppToFront();
            tmrSetFront->start();
            const int kind = m_task.FReportOperator;
            const std::optional<KindSteps> steps = stepsOf(kind);
            if (!steps) {
                return;
            }
            if (steps->connect) {
                m_templates.ConnServer();
            }
            if (steps->versionFile) {
                m_templates.IniPrepare();
            }
            if (steps->refresh && !m_errors.closeRequested() && m_templates.WhetherUpgrade()) {
                m_templates.Down();
            }
            if (m_errors.closeRequested()) {
                return;
            }
            switch (kind) {
            case KindPrint:
                ReportPrint();
                break;
            case KindPreview:
                ReportPreview();
                break;
            case KindDesign:
                ReportDesign();
                break;
            case KindUpload:
                m_templates.Upload();
                break;
            case KindDown:
                m_templates.Down();
                break;
            case KindBindPrinter:
                BindPrinter();
                break;
            case KindCustomPrint:
                CustomPrint();
                break;
            case KindPictureUpload:
                PictureUpload();
                break;
            default:
                break;
            }
        });
    closeMainForm();
}

void TFrmReportPrint::ReportPrint()
{
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"报表打印报错："_s + message); },
        [&] {
            if (!m_templates.ReportPrepare()) {
                return;
            }
            TRMReport& report = m_modules.reportModule()->RMReport;
            QString error;
            const auto printOnce = [&] {
                if (!ReportOutput::printReport(report, &error)) {
                    throw EPlatformError(error);
                }
            };
            if (m_task.FPrintNumber <= 1) {
                printOnce();
                return;
            }
            for (int i = 1; i <= m_task.FPrintNumber; ++i) {
                // Numbering is a courtesy of the template: a failure here still prints the copy.
                try {
                    if (Report::MemoItem* memo = report.FindMemo(u"PrintNumber"_s)) {
                        memo->setText(QString::number(i));
                    }
                } catch (const std::exception&) {
                }
                printOnce();
            }
        });
}

void TFrmReportPrint::ReportPreview()
{
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"报表预览报错："_s + message); },
        [&] {
            if (!m_templates.ReportPrepare() || m_errors.closeRequested()) {
                return;
            }
            QString error;
            if (!ReportOutput::showReport(m_modules.reportModule()->RMReport, &error)) {
                throw EPlatformError(error);
            }
        });
}

void TFrmReportPrint::ReportDesign()
{
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"报表设计报错："_s + message); },
        [&] {
            if (!m_templates.ReportPrepare() || m_errors.closeRequested()) {
                return;
            }
            TRMReport& report = m_modules.reportModule()->RMReport;
            report.setPreviewButton(TRMReport::pbDesign, true);
            QString error;
            if (!ReportOutput::showReport(report, &error)) {
                throw EPlatformError(error);
            }
        });
}

// --- window tasks -----------------------------------------------------------------------------------

/// The printer-binding dialog over the task's print-type list, for its product and company.
void TFrmReportPrint::BindPrinter()
{
    guarded([&](const QString& message) { m_errors.report(u"报表"_s, u"绑定打印机报错："_s + message); },
        [&] {
            TDMPrint* module = m_modules.reportModule();
            if (!module) {
                throw EPlatformError(u"报表模块不存在"_s);
            }
            auto dialog = std::make_unique<TFrmBindPrinter>(m_modules.database());
            dialog->FSourceList = &module->cdsBind;
            dialog->FProductName = m_task.FProductName;
            dialog->FTotalCompany = m_task.FTotalCompany;
            showModal(*dialog);
        });
}

/// The report manager, owned by the main form.
void TFrmReportPrint::CustomPrint()
{
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.CustomPrint"_s, u"自定义打印报错："_s + message);
        },
        [&] {
            const auto connect = [this] {
                m_templates.ConnServer();
                return WindowTasks::customPrintValues(m_task).FServerDir;
            };
            const std::unique_ptr<QDialog> window =
                WindowTasks::createCustomPrint(this, WindowTasks::customPrintValues(m_task), m_modules, connect);
            showModal(*window);
        });
}

/// The picture-upload window, owned by the main form.
void TFrmReportPrint::PictureUpload()
{
    guarded(
        [&](const QString& message) {
            m_errors.report(u"TFrmReportPrint.PictureUpload"_s, u"图片上传报错："_s + message);
        },
        [&] {
            const std::unique_ptr<QDialog> window = WindowTasks::createPictureUpload(this, m_task.FPictureUploadParams);
            showModal(*window);
        });
}
