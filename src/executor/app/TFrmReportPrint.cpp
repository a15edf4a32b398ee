#include "executor/app/TFrmReportPrint.h"

#include "executor/app/CommandLine.h"
#include "executor/app/ErrorGuard.h"
#include "executor/app/TestSeams.h"
#include "executor/print/TDMPrint.h"
#include "executor/task/PathParts.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"
#include "platform/messages/TMessageWindow.h"
#include "platform/ui/AppTitle.h"
#include "platform/ui/MessageBox.h"
#include "report/items/MemoItem.h"
#include "store/HexToStr.h"
#include "store/TdmDatabase.h"

#include <QApplication>
#include <QTimer>

using namespace Qt::StringLiterals;

TFrmReportPrint* FrmReportPrint = nullptr;

namespace
{

/// How long the closing WM_PRINTCLOSE waits for a caller that does not answer.
constexpr int PrintCloseTimeoutMs = 5000;

/// Kinds this build runs: print, preview, design, upload, download.
bool kindInTable(int kind)
{
    return kind >= 0 && kind <= 4;
}

} // namespace

TFrmReportPrint::TFrmReportPrint(const QStringList& arguments, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"FrmReportPrint"_s);
    FrmReportPrint = this;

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
    if (FrmReportPrint == this) {
        FrmReportPrint = nullptr;
    }
}

TFrmReportPrint::State TFrmReportPrint::state() const
{
    return m_state;
}

WinMsg::HWND TFrmReportPrint::windowHandle() const
{
    return m_window ? m_window->handle() : 0;
}

// --- errors -----------------------------------------------------------------------------------------

void TFrmReportPrint::recordError(const QString& errType, const QString& errInfo) const
{
    if (dmDatabase) {
        dmDatabase->WriteErrRecord(FProductName, FTotalCompany, FOperator, errType, errInfo);
    }
}

void TFrmReportPrint::reportError(const QString& errType, const QString& errInfo) const
{
    recordError(errType, errInfo);
    showMessage(errInfo);
}

void TFrmReportPrint::showMessage(const QString& text) const
{
    if (!m_closeRequested) {
        ShowMessage(text);
    }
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
    FCallerWnd = line->callerWnd;
    FDataID = line->dataId;
    FTaskID = line->taskId;
    m_state = State::NoTask;

    guarded(
        [&](const QString& message) {
            m_state = State::NoTask;
            reportError(u"TFrmReportPrint.FormCreate"_s, u"FormCreate报错："_s + message);
        },
        [&] {
            dmDatabase = new TdmDatabase();
            if (!dmDatabase->isOpen()) {
                // The module reports an unusable database itself; start-up goes on.
                ShowErrorBox(dmDatabase->openError());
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

            if (FDataID != 0) {
                // A caller that cannot take WM_TASKSTART will never send the task: end as without one.
                m_state = WinMsg::postMessage(FCallerWnd, WinMsg::WM_TASKSTART, m_window->handle(), FDataID)
                    ? State::WaitingForTask
                    : State::NoTask;
            }
            FParcel.clear();
            FLocalReportRoot = AppPaths::programDir() + u"/Report/"_s;
            if (FTaskID >= 1) {
                GetPrintData(FTaskID);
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
    if (dmDatabase->LoadPrintTask(taskId, FParcel)) {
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
            recordError(u"TFrmReportPrint.WMCopyData"_s,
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
            FParcel.loadFromBytes(bytes);
            step = 5;
            if (FParcel.getInteger(u"DataID"_s) != FDataID) {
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
        m_closeRequested = true;
        // Innermost first (a designer over its preview); bounded in case a window refuses to go.
        for (int i = 0; i < 10; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                break;
            }
            modal->close();
            if (QApplication::activeModalWidget() == modal) {
                modal->hide();
            }
        }
        return 0;
    }
    endProgram();
    return 0;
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
        [&](const QString& message) { reportError(u"TFrmReportPrint.FormClose"_s, u"FormClose报错："_s + message); },
        [&] {
            WinMsg::sendMessage(FCallerWnd,
                WinMsg::WM_PRINTCLOSE,
                WinMsg::WPARAM(FResultCode),
                WinMsg::LPARAM(FDataID),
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
            reportError(u"TFrmReportPrint.FormDestroy"_s, u"FormDestroy报错："_s + message);
        },
        [&] {
            m_window.reset();
            delete dmQBServer;
            dmQBServer = nullptr;
        });
    delete dmDatabase;
    dmDatabase = nullptr;
}

// --- task data --------------------------------------------------------------------------------------

/**
 * Copies the parcel's items into the form's fields and the report module's data sets, then checks the
 * values that become path parts.
 * @return false after an error (recorded and shown); the task then does not run
 */
bool TFrmReportPrint::GetReportData()
{
    return guarded([&](const QString& message) { reportError(u"报表"_s, u"获取报表数据报错："_s + message); },
        [&] {
            FReportOperator = quint8(FParcel.getInteger(u"ReportOperator"_s) & 0xff);
            FProductName = FParcel.getText(u"ProductName"_s);
            FTotalCompany = FParcel.getText(u"TotalCompany"_s);
            FOperator = FParcel.getText(u"Operator"_s);
            FUseRange = FParcel.getText(u"UseRange"_s);
            FPrintType = FParcel.getText(u"PrintType"_s);
            FPrintNumber = qint32(FParcel.getInteger(u"PrintNumber"_s));
            FPrinter = FParcel.getText(u"Printer"_s);
            FReportSetPrinter = FParcel.getText(u"ReportSetPrinter"_s);
            FExportExcel = FParcel.getBoolean(u"ExportExcel"_s);
            FPictureUploadParams = FParcel.getText(u"PictureUploadParams"_s);
            FReportFileList = FParcel.getText(u"ReportFileList"_s);

            const auto loadInto = [this](const QString& item, TClientDataSet& target) {
                for (const TQBParcel::Item& entry : FParcel.items()) {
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
            if (DMPrint) {
                for (int n = 1; n <= 10; ++n) {
                    loadInto(u"Dataset"_s + QString::number(n), *DMPrint->cds(n));
                }
                loadInto(u"PrintTypeList"_s, DMPrint->cdsBind);
            }

            const QString refused =
                PathParts::checkTask(FReportOperator, FProductName, FTotalCompany, FPrintType, FUseRange);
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
            reportError(u"TFrmReportPrint.tmrSetFrontTimer"_s, u"tmrSetFrontTimer报错："_s + message);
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
    guarded([&](const QString& message) { reportError(u"报表"_s, u"报表任务执行报错："_s + message); },
        [&] {
            if (!FParcel.contains(u"ReportOperator"_s) || !GetReportData()) {
                return;
            }
            BringAppToFront();
            tmrSetFront->start();
            const int kind = FReportOperator;
            if (!kindInTable(kind)) {
                return;
            }
            ConnServer();
            IniPrepare();
            if (kind < 3 && !m_closeRequested && WhetherUpgrade()) {
                Down();
            }
            if (m_closeRequested) {
                return;
            }
            switch (kind) {
            case 0:
                ReportPrint();
                break;
            case 1:
                ReportPreview();
                break;
            case 2:
                ReportDesign();
                break;
            case 3:
                Upload();
                break;
            case 4:
                Down();
                break;
            default:
                break;
            }
        });
    closeMainForm();
}

void TFrmReportPrint::ReportPrint()
{
    guarded([&](const QString& message) { reportError(u"报表"_s, u"报表打印报错："_s + message); },
        [&] {
            if (!ReportPrepare()) {
                return;
            }
            TRMReport& report = DMPrint->RMReport;
            QString error;
            const auto printOnce = [&] {
                if (!TestSeams::printReport(report, &error)) {
                    throw EPlatformError(error);
                }
            };
            if (FPrintNumber <= 1) {
                printOnce();
                return;
            }
            for (int i = 1; i <= FPrintNumber; ++i) {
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
    guarded([&](const QString& message) { reportError(u"报表"_s, u"报表预览报错："_s + message); },
        [&] {
            if (!ReportPrepare() || m_closeRequested) {
                return;
            }
            QString error;
            if (!TestSeams::showReport(DMPrint->RMReport, &error)) {
                throw EPlatformError(error);
            }
        });
}

void TFrmReportPrint::ReportDesign()
{
    guarded([&](const QString& message) { reportError(u"报表"_s, u"报表设计报错："_s + message); },
        [&] {
            if (!ReportPrepare() || m_closeRequested) {
                return;
            }
            TRMReport& report = DMPrint->RMReport;
            report.setPreviewButton(TRMReport::pbDesign, true);
            QString error;
            if (!TestSeams::showReport(report, &error)) {
                throw EPlatformError(error);
            }
        });
}
