// The report manager's window, report list and printing; maintenance is in TFrmPrintMaintenance.cpp.
#include "executor/manager/TFrmPrint.h"

#include "executor/manager/ManagerScript.h"
#include "executor/manager/ReportNames.h"
#include "executor/manager/ReportRunner.h"
#include "executor/manager/ReportServerFiles.h"
#include "executor/print/TDMPrint.h"
#include "middleware/client/InterruptibleWait.h"
#include "platform/core/TestSeams.h"
#include "platform/process/ProcessStart.h"
#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ScreenFit.h"
#include "report/TRMReport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace
{

// Window and panel sizes in pixels. The window starts 305 high with the button panel folded, grows
// to 457 when unfolded and goes back to 316 when folded again.
constexpr int FormWidth = 294;
constexpr int FoldedPanelHeight = 80;
constexpr int UnfoldedPanelHeight = 220;
constexpr int UnfoldedHeight = 457;
constexpr int RefoldedHeight = 316;
constexpr int ButtonHeight = 29;
// Two rows fill the folded panel; the third starts right at its bottom edge, so none of it shows.
constexpr int ButtonTop = 8;
// (80 - 8) / 2 = 36, so the rows start at 8, 44, 80, 116, 152 and 188.
constexpr int ButtonRowPitch = (FoldedPanelHeight - ButtonTop) / 2;
// Checks that the sixth row fits the unfolded panel: 8 + 5 * 36 + 29 = 217, which is at most 220.
static_assert(ButtonTop + 5 * ButtonRowPitch + ButtonHeight <= UnfoldedPanelHeight);
// Every work panel is placed at (5, 5) with this size, so it covers the main controls inside the
// 294-wide window.
constexpr int WorkPanelWidth = 283;
constexpr int WorkPanelHeight = 387;

/// Adds the bare names of the files under @p folder (and its subfolders, depth first) ending in @p extension
/// (exact case) to @p names.
void FindReportFiles(const QString& folder, const QString& extension, QStringList& names)
{
    // A QDir over an empty path means the current directory, so a blank folder would list the
    // wrong place; nothing is searched instead.
    if (folder.trimmed().isEmpty()) {
        return;
    }
    const QDir dir(folder);
    // Symbolic links are not followed into: a folder is searched only where it lies.
    QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    // The order the reports' home file system lists them in: by name with letters compared as upper case.
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        // The sort is stable, so names that differ only in case keep the directory's order. Plain
        // comparison would put "B.rmf" before "a.rmf"; here "a.rmf" comes first.
        return a.fileName().toUpper() < b.fileName().toUpper();
    });
    for (const QFileInfo& entry : entries) {
        // Only the last four characters are compared, so the extension is expected to be four
        // characters long, such as ".rmf". The comparison is exact, so "X.RMF" is not matched by
        // ".rmf".
        if (entry.fileName().right(4) == extension) {
            names << entry.fileName();
        }
    }
    // This second pass lists all files of a folder before any file of its subfolders.
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            // The folder is joined without adding a separator, so the caller's folder must end in
            // '/', as FillReportList's does.
            FindReportFiles(folder + entry.fileName() + u'/', extension, names);
        }
    }
}

/// Opens @p folder in the desktop's file manager. The desktop's opener only reports whether a program took the
/// folder when it ends, so its verdict is awaited for a moment: an opener still running then is showing the folder.
/// @return false when no program could open the folder
bool openFolder(const QString& folder)
{
    const QString opener = QStandardPaths::findExecutable(u"xdg-open"_s);
    // When TestSeams::openLog() is not empty, or there is no xdg-open, the platform's default
    // opener is used and its answer returned directly.
    if (!TestSeams::openLog().isEmpty() || opener.isEmpty()) {
        return ProcessStart::OpenWithDefaultProgram(folder);
    }
    // The temporary folder is removed when this function returns, so a verdict written later has
    // no folder to land in.
    QTemporaryDir verdictDir;
    const QString verdict = verdictDir.filePath(u"verdict"_s);
    // The verdict is written whole (renamed into place); once this function has returned it goes nowhere.
    const QString script =
        u"{ \"$0\" \"$1\"; echo $? > \"$2.part\" && mv \"$2.part\" \"$2\"; } </dev/null >/dev/null 2>&1"_s;
    if (!verdictDir.isValid()
        || ProcessStart::StartProgram(u"/bin/sh"_s, {u"-c"_s, script, opener, folder, verdict})
            != ProcessStart::Started) {
        return ProcessStart::OpenWithDefaultProgram(folder);
    }
    // The wait lasts at most 3000 ms, checking every 20 ms. Only non-input events are processed,
    // so the window repaints but no click can start another action meanwhile.
    const QDeadlineTimer deadline(3000);
    while (!QFile::exists(verdict) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(20);
    }
    QFile answer(verdict);
    // No verdict within the deadline means the opener is still running, which counts as the folder
    // being shown.
    if (!answer.open(QIODevice::ReadOnly)) {
        return true;
    }
    // Exit status 0 means a program took the folder; any other status makes the caller warn.
    return answer.readAll().trimmed() == "0";
}

} // namespace

// Runs a handler and shows an EPlatformError or std::exception in the error box, so these never
// escape a Qt slot.
template <typename Handler> void TFrmPrint::handle(Handler&& handler)
{
    try {
        handler();
    } catch (const EPlatformError& e) {
        ShowErrorBox(e.message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    }
}

// The runner and the server-file helper are built over the module and settings before FormCreate
// builds the widgets that use them.
TFrmPrint::TFrmPrint(TDMPrint& module, const Settings& settings, TdmQBServer* server, QWidget* owner)
    : QDialog(owner)
    , FExportExcel(settings.FExportExcel)
    , FLocalDir(settings.FLocalDir)
    , FServerDir(settings.FServerDir)
    , FPrintType(settings.FPrintType)
    , FTemplateDir(settings.FTemplateDir)
    , FReportFileList(settings.FReportFileList)
    , m_runner(std::make_unique<ReportRunner>(module))
    , m_serverFiles(std::make_unique<ReportServerFiles>(server, settings.FServerDir, settings.FPrintType))
{
    FormCreate();
}

// Starts with no middleware module. The connector is kept, and showEvent calls connectServer after
// the window first appears.
TFrmPrint::TFrmPrint(TDMPrint& module, const Settings& settings, ServerConnector connect, QWidget* owner)
    : TFrmPrint(module, settings, static_cast<TdmQBServer*>(nullptr), owner)
{
    m_connect = std::move(connect);
}

// FormDestroy: the backup sets go with the runner.
TFrmPrint::~TFrmPrint() = default;

QString TFrmPrint::reportFileList() const
{
    return FReportFileList;
}

void TFrmPrint::onClick(QPushButton* button, void (TFrmPrint::*handler)())
{
    // Every button wired this way runs its handler through handle, so a thrown error becomes an
    // error box rather than leaving the slot.
    connect(button, &QPushButton::clicked, this, [this, handler] { handle([&] { (this->*handler)(); }); });
}

void TFrmPrint::FormCreate()
{
    setObjectName(u"FrmPrint"_s);
    setWindowTitle(u"报表打印"_s);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    buildMainControls();
    buildWorkPanels();
    // At 305 high the folded 80-high panel's top is at 305 - 80 = 225, which is where the next
    // line puts it.
    setFixedSize(FormWidth, 305);
    rzpMain->setGeometry(0, height() - FoldedPanelHeight, FormWidth, FoldedPanelHeight);
    updateAccess();
    // A dialog whose owner is hidden would open at the desktop's corner.
    ScreenFit::fitWindow(this, size());
}

void TFrmPrint::buildMainControls()
{
    rpnlTitle = new QFrame(this);
    rpnlTitle->setObjectName(u"rpnlTitle"_s);
    rpnlTitle->setGeometry(0, 0, FormWidth, 40);
    rpnlTitle->setFrameShape(QFrame::StyledPanel);
    rpnlTitle->setAutoFillBackground(true);
    rpnlTitle->setBackgroundRole(QPalette::Mid);
    auto* title = new QLabel(u"报表打印"_s, rpnlTitle);
    title->setObjectName(u"titleLabel"_s);
    title->setGeometry(rpnlTitle->rect());
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    // The label lets mouse events through, so a double-click on the title reaches rpnlTitle, where
    // the event filter catches it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    rpnlTitle->installEventFilter(this);

    // The print-type panel lies over the title bar and stays hidden until the title is
    // double-clicked.
    pnlPrintInfo = new QFrame(rpnlTitle);
    pnlPrintInfo->setObjectName(u"pnlPrintInfo"_s);
    pnlPrintInfo->setAutoFillBackground(true);
    auto* infoLayout = new QHBoxLayout(pnlPrintInfo);
    infoLayout->setContentsMargins(6, 6, 6, 6);
    edtPrintInfo = new QLineEdit(pnlPrintInfo);
    edtPrintInfo->setObjectName(u"edtPrintInfo"_s);
    edtPrintInfo->setReadOnly(true);
    btnCopy = new QPushButton(u"复制"_s, pnlPrintInfo);
    btnCopy->setObjectName(u"btnCopy"_s);
    infoLayout->addWidget(edtPrintInfo, 1);
    infoLayout->addWidget(btnCopy);
    pnlPrintInfo->hide();

    auto* reportLabel = new QLabel(u"报表名称："_s, this);
    reportLabel->setGeometry(12, 56, 270, 20);
    cbReportList = new QComboBox(this);
    cbReportList->setObjectName(u"cbReportList"_s);
    cbReportList->setEditable(false);
    cbReportList->setGeometry(12, 78, 270, 28);
    edtReportType = new QLineEdit(this);
    edtReportType->setObjectName(u"edtReportType"_s);
    edtReportType->setReadOnly(true);
    // Hidden holder of the print type, which FormShow passes to FillReportList.
    edtReportType->hide();
    ckb_WGPX = new QCheckBox(u"显示打印对话框"_s, this);
    ckb_WGPX->setObjectName(u"ckb_WGPX"_s);
    ckb_WGPX->setGeometry(12, 116, 270, 24);
    ckb_WGPX->setChecked(true);

    rzpMain = new QFrame(this);
    rzpMain->setObjectName(u"rzpMain"_s);
    rzpMain->setFrameShape(QFrame::StyledPanel);
    const auto button = [this](const QString& name, const QString& caption, int row, int column) {
        auto* b = new QPushButton(caption, rzpMain);
        b->setObjectName(name);
        b->setAutoDefault(false);
        // Column 0 sits at x 12 and column 1 at x 152. Rows from 2 down start at y 80 or lower,
        // outside the folded 80-high panel, which clips them.
        b->setGeometry(column == 0 ? 12 : 152, ButtonTop + row * ButtonRowPitch, 130, ButtonHeight);
        return b;
    };
    btnPrint = button(u"btnPrint"_s, u"直接打印"_s, 0, 0);
    btnPreviewReport = button(u"btnPreviewReport"_s, u"预览打印"_s, 0, 1);
    rbbMore = button(u"rbbMore"_s, u"更多功能"_s, 1, 0);
    btnClose = button(u"btnClose"_s, u" 关闭"_s, 1, 1);
    btnAddReport = button(u"btnAddReport"_s, u"添加报表"_s, 2, 0);
    btnDeleteReport = button(u"btnDeleteReport"_s, u"删除报表"_s, 2, 1);
    btnDesignReport = button(u"btnDesignReport"_s, u"设计报表"_s, 3, 0);
    btnEditReportNameMain = button(u"btnEditReportNameMain"_s, u"修改报表名称"_s, 3, 1);
    btnUploadReport = button(u"btnUploadReport"_s, u"上传报表"_s, 4, 0);
    btnDownloadReport = button(u"btnDownloadReport"_s, u"下载报表"_s, 4, 1);
    RzBitBtn2 = button(u"RzBitBtn2"_s, u"另存报表"_s, 5, 0);
    rbbOpenReportDir = button(u"rbbOpenReportDir"_s, u"打开报表文件夹"_s, 5, 1);
    const QList<QWidget*> order {btnPrint,
        btnPreviewReport,
        rbbMore,
        btnClose,
        btnAddReport,
        btnDeleteReport,
        btnDesignReport,
        btnEditReportNameMain,
        btnUploadReport,
        btnDownloadReport,
        RzBitBtn2,
        rbbOpenReportDir};
    // The tab order follows the rows left to right, top to bottom.
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    onClick(btnPrint, &TFrmPrint::btnPrintClick);
    onClick(btnPreviewReport, &TFrmPrint::btnPreviewReportClick);
    onClick(rbbMore, &TFrmPrint::rbbMoreClick);
    onClick(btnClose, &TFrmPrint::btnCloseClick);
    onClick(btnAddReport, &TFrmPrint::btnAddReportClick);
    onClick(btnDeleteReport, &TFrmPrint::btnDeleteReportClick);
    onClick(btnDesignReport, &TFrmPrint::btnDesignReportClick);
    onClick(btnEditReportNameMain, &TFrmPrint::btnEditReportNameMainClick);
    onClick(btnUploadReport, &TFrmPrint::btnUploadReportClick);
    onClick(btnDownloadReport, &TFrmPrint::btnDownloadReportClick);
    onClick(RzBitBtn2, &TFrmPrint::RzBitBtn2Click);
    onClick(rbbOpenReportDir, &TFrmPrint::rbbOpenReportDirClick);
    onClick(btnCopy, &TFrmPrint::btnCopyClick);
    // toggled also fires when cbReportListChange sets the box from code, so choosing a report also
    // updates the report's print-dialog setting.
    connect(ckb_WGPX, &QCheckBox::toggled, this, [this] { handle([&] { ckb_WGPXClick(); }); });
    // activated fires only on the user's choice, not when setCurrentIndex is called from code; the
    // box is therefore adjusted only when the user picks a report.
    connect(cbReportList, &QComboBox::activated, this, [this] { handle([&] { cbReportListChange(); }); });
}

QFrame* TFrmPrint::workPanel(const QString& objectName, const QString& title)
{
    auto* panel = new QFrame(this);
    panel->setObjectName(objectName);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    panel->setGeometry(5, 5, WorkPanelWidth, WorkPanelHeight);
    auto* layout = new QVBoxLayout(panel);
    auto* label = new QLabel(title, panel);
    // The title label's name is the panel's name plus "Title", so buildWorkPanels can find it by
    // that name.
    label->setObjectName(objectName + u"Title"_s);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    panel->hide();
    return panel;
}

void TFrmPrint::buildWorkPanels()
{
    const auto lineEdit = [](QWidget* parent, const QString& name) {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(name);
        return edit;
    };
    const auto listBox = [](QWidget* parent, const QString& name) {
        auto* box = new QListWidget(parent);
        box->setObjectName(name);
        return box;
    };
    const auto buttons = [](QFrame* panel,
                             QPushButton*& action,
                             const QString& actionName,
                             const QString& caption,
                             QPushButton*& close,
                             const QString& closeName) {
        auto* row = new QHBoxLayout();
        action = new QPushButton(caption, panel);
        action->setObjectName(actionName);
        action->setAutoDefault(false);
        close = new QPushButton(u"关闭"_s, panel);
        close->setObjectName(closeName);
        close->setAutoDefault(false);
        row->addWidget(action);
        row->addWidget(close);
        // This cast relies on the panel's layout being the QVBoxLayout that workPanel gave it.
        qobject_cast<QVBoxLayout*>(panel->layout())->addLayout(row);
    };
    const auto caption = [](QFrame* panel, const QString& text) {
        panel->layout()->addWidget(new QLabel(text, panel));
    };
    // A list to choose from and the name to use, each under its caption.
    const auto choice = [&](QFrame* panel,
                            const QString& listCaption,
                            QListWidget*& list,
                            const QString& listName,
                            const QString& editCaption,
                            QLineEdit*& edit,
                            const QString& editName) {
        caption(panel, listCaption);
        list = listBox(panel, listName);
        panel->layout()->addWidget(list);
        caption(panel, editCaption);
        edit = lineEdit(panel, editName);
        panel->layout()->addWidget(edit);
    };

    pnlCreateReport = workPanel(u"pnlCreateReport"_s, u"添加报表"_s);
    choice(pnlCreateReport,
        u"步骤【1】：点击需要的模版"_s,
        flbReportTemp,
        u"flbReportTemp"_s,
        u"步骤【2】：输入新的报表名称"_s,
        edtNewReportName,
        u"edtNewReportName"_s);
    buttons(pnlCreateReport,
        btnAddNewReport,
        u"btnAddNewReport"_s,
        u"添加"_s,
        btnCloseCreateReport,
        u"btnCloseCreateReport"_s);

    pnlEditReportName = workPanel(u"pnlEditReportName"_s, u"修改报表名称"_s);
    // The title label is looked up by its name from workPanel before being renamed; after the
    // rename that lookup no longer finds it.
    lblEditCaption = pnlEditReportName->findChild<QLabel*>(u"pnlEditReportNameTitle"_s);
    lblEditCaption->setObjectName(u"lblEditCaption"_s);
    caption(pnlEditReportName, u"原报表名称"_s);
    edtOldReportName_Edit = lineEdit(pnlEditReportName, u"edtOldReportName_Edit"_s);
    edtOldReportName_Edit->setReadOnly(true);
    pnlEditReportName->layout()->addWidget(edtOldReportName_Edit);
    auto* newNameRow = new QHBoxLayout();
    newNameRow->addWidget(new QLabel(u"新报表名称"_s, pnlEditReportName));
    rlbEditInfo1 = new QLabel(u"*"_s, pnlEditReportName);
    rlbEditInfo1->setObjectName(u"rlbEditInfo1"_s);
    rlbEditInfo1->setStyleSheet(u"color: red"_s);
    newNameRow->addWidget(rlbEditInfo1);
    newNameRow->addStretch();
    qobject_cast<QVBoxLayout*>(pnlEditReportName->layout())->addLayout(newNameRow);
    edtNewReportName_Edit = lineEdit(pnlEditReportName, u"edtNewReportName_Edit"_s);
    pnlEditReportName->layout()->addWidget(edtNewReportName_Edit);
    rlbEditInfo2 = new QLabel(u"新报表名称不用带.rmf"_s, pnlEditReportName);
    rlbEditInfo2->setObjectName(u"rlbEditInfo2"_s);
    rlbEditInfo2->setStyleSheet(u"color: red"_s);
    pnlEditReportName->layout()->addWidget(rlbEditInfo2);
    rlbEditInfo1->hide();
    rlbEditInfo2->hide();
    qobject_cast<QVBoxLayout*>(pnlEditReportName->layout())->addStretch();
    buttons(pnlEditReportName,
        btnEditReportName,
        u"btnEditReportName"_s,
        u"修改"_s,
        btnCloseEditReportName,
        u"btnCloseEditReportName"_s);

    pnlUploadReport = workPanel(u"pnlUploadReport"_s, u"上传报表"_s);
    choice(pnlUploadReport,
        u"已有文件列表(同名文件可覆盖)"_s,
        lstUploadReportList,
        u"lstUploadReportList"_s,
        u"上传报表名称"_s,
        edtUploadReportName,
        u"edtUploadReportName"_s);
    buttons(pnlUploadReport, btnUpload, u"btnUpload"_s, u"上传"_s, btnCloseUpload, u"btnCloseUpload"_s);

    pnlDownloadReport = workPanel(u"pnlDownloadReport"_s, u"下载报表"_s);
    choice(pnlDownloadReport,
        u"选择要下载的报表"_s,
        lstDownloadReportList,
        u"lstDownloadReportList"_s,
        u"下载报表名称"_s,
        edtDownloadReportName,
        u"edtDownloadReportName"_s);
    buttons(pnlDownloadReport, btnDownload, u"btnDownload"_s, u"下载"_s, btnCloseDownload, u"btnCloseDownload"_s);

    onClick(btnAddNewReport, &TFrmPrint::btnAddNewReportClick);
    onClick(btnEditReportName, &TFrmPrint::btnEditReportNameClick);
    onClick(btnUpload, &TFrmPrint::btnUploadClick);
    onClick(btnDownload, &TFrmPrint::btnDownloadClick);
    // The close buttons call hidePanel directly, without handle.
    connect(btnCloseCreateReport, &QPushButton::clicked, this, [this] { hidePanel(pnlCreateReport); });
    connect(btnCloseEditReportName, &QPushButton::clicked, this, [this] { hidePanel(pnlEditReportName); });
    connect(btnCloseUpload, &QPushButton::clicked, this, [this] { hidePanel(pnlUploadReport); });
    connect(btnCloseDownload, &QPushButton::clicked, this, [this] { hidePanel(pnlDownloadReport); });
    connect(lstUploadReportList, &QListWidget::itemClicked, this, [this] { lstUploadReportListClick(); });
    connect(lstDownloadReportList, &QListWidget::itemClicked, this, [this] { lstDownloadReportListClick(); });
}

// --- show and close ---------------------------------------------------------------------------------

void TFrmPrint::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent runs on every show; m_shown limits the setup below to the first.
    if (!m_shown) {
        m_shown = true;
        handle([&] { FormShow(); });
        const QString script = ManagerScript::scriptFile();
        if (m_connect || !script.isEmpty()) {
            // Once the window is on the screen; the script's steps need the connection made.
            QTimer::singleShot(0, this, [this, script] {
                handle([&] { connectServer(); });
                if (!script.isEmpty() && !m_closed) {
                    ManagerScript::play(*this, script);
                }
            });
        }
    }
}

void TFrmPrint::FormShow()
{
    // An empty list text is treated as "[]", which listMode reads as having no report list.
    if (FReportFileList.isEmpty()) {
        FReportFileList = u"[]"_s;
    }
    m_runner->report().setPreviewButton(TRMReport::pbSaveToXLS, FExportExcel);
    // The panels are raised in this order, so pnlCreateReport ends up on top of the others.
    for (QFrame* panel : {pnlDownloadReport, pnlUploadReport, pnlEditReportName, pnlCreateReport}) {
        panel->move(5, 5);
        panel->raise();
    }
    RefreshTemplateList();
    edtPrintInfo->setText(FPrintType);
    edtReportType->setText(FPrintType);
    FillReportList(FLocalDir + u'/', edtReportType->text(), u".rmf"_s);
    // Without an open first data set, a message is shown and m_canPrint is cleared.
    if (!m_runner->dataSet(1).active()) {
        ShowMsgBox(u"获取不到数据集1！\r请先查询！"_s, Error);
        m_canPrint = false;
    }
    raise();
    activateWindow();
    // The backup is taken here, so each run later starts from the data the sets hold at this
    // point.
    m_runner->BackupDatasets();
    // In list mode this replaces the folder-based items that FillReportList has just added.
    ShowReportFileList(FReportFileList);
    updateAccess();
}

void TFrmPrint::done(int result)
{
    // A server operation still waiting for its answer gives the call up and drops its remaining steps.
    m_closed = true;
    // m_closed is set before the interrupt, so a server operation that returns can see the window
    // is closing.
    if (m_serverWait) {
        m_serverWait->interrupt();
    }
    handle([&] { FormClose(); });
    QDialog::done(result);
}

void TFrmPrint::FormClose()
{
    m_runner->report().Clear();
}

void TFrmPrint::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape is handled. Accepting it keeps QDialog from also rejecting the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // While the server works, Escape ends the window as 关闭 does, however many panels are open.
        if (!m_openPanels.isEmpty() && !m_busy) {
            hidePanel(m_openPanels.last());
        } else {
            btnCloseClick();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFrmPrint::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the double-click, so it goes no further.
    if (watched == rpnlTitle && event->type() == QEvent::MouseButtonDblClick) {
        handle([&] { rpnlTitleDblClick(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmPrint::btnCloseClick()
{
    close();
}

void TFrmPrint::rbbMoreClick()
{
    // The fold state is read from the panel's height. From folded, the window becomes 457 high
    // with the panel at 457 - 220 = 237; from unfolded, it becomes 316 high with the panel at 316
    // - 80 = 236.
    const bool folded = rzpMain->height() == FoldedPanelHeight;
    const int panelHeight = folded ? UnfoldedPanelHeight : FoldedPanelHeight;
    setFixedSize(FormWidth, folded ? UnfoldedHeight : RefoldedHeight);
    rzpMain->setGeometry(0, height() - panelHeight, FormWidth, panelHeight);
    updateAccess();
}

void TFrmPrint::rpnlTitleDblClick()
{
    pnlPrintInfo->setGeometry(rpnlTitle->rect());
    pnlPrintInfo->raise();
    pnlPrintInfo->show();
}

void TFrmPrint::btnCopyClick()
{
    // Selecting everything first makes selectedText return the whole print type. The button keeps
    // its success caption from then on.
    edtPrintInfo->selectAll();
    QApplication::clipboard()->setText(edtPrintInfo->selectedText());
    btnCopy->setText(u"复制成功"_s);
}

void TFrmPrint::rbbOpenReportDirClick()
{
    // The wait cursor covers openFolder's wait of up to 3 seconds.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool opened = openFolder(FLocalDir);
    QApplication::restoreOverrideCursor();
    if (!opened) {
        ShowMsgBox(
            u"打开报表文件夹失败：没有能打开文件夹“"_s + QDir::toNativeSeparators(FLocalDir) + u"”的程序！"_s, Warning);
    }
}

void TFrmPrint::ckb_WGPXClick()
{
    m_runner->report().setShowPrintDialog(ckb_WGPX->isChecked());
}

void TFrmPrint::cbReportListChange()
{
    const QString name = cbReportList->currentText();
    // A name containing either loop marker unchecks the box; any other name checks it. The toggled
    // connection passes the change on to the report.
    ckb_WGPX->setChecked(!name.contains(u"-按主项循环"_s) && !name.contains(u"-按明细循环"_s));
}

// --- report list ------------------------------------------------------------------------------------

bool TFrmPrint::listMode() const
{
    // "[]" stands for no report list: names come from the folder instead.
    return FReportFileList != u"[]"_s;
}

void TFrmPrint::FillReportList(const QString& folder, const QString& printType, const QString& extension)
{
    // The folder is created first, so a missing folder gives an empty list rather than an error.
    QDir().mkpath(folder);
    QStringList names;
    FindReportFiles(folder, extension, names);
    cbReportList->clear();
    const QString prefix = printType + u'-';
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(prefix)) {
            // The print-type prefix and the four-character extension are cut off. For example,
            // with print type "A", the file "A-x.rmf" gives mid(2, 7 - 2 - 4 = 1) = "x".
            cbReportList->addItem(name.mid(prefix.size(), name.size() - prefix.size() - 4));
        }
    }
    if (cbReportList->count() > 0) {
        cbReportList->setCurrentIndex(0);
    }
}

void TFrmPrint::ShowReportFileList(const QString& listText)
{
    if (listText == u"[]"_s) {
        return;
    }
    // In list mode, design and close take the places of print and preview, and print, preview and
    // "more" are hidden.
    btnDesignReport->setGeometry(btnPrint->geometry());
    btnClose->setGeometry(btnPreviewReport->geometry());
    btnPrint->hide();
    btnPreviewReport->hide();
    rbbMore->hide();
    updateAccess();
    QList<ReportNames::ListEntry> entries;
    if (!ReportNames::parseList(listText, &entries)) {
        ShowMsgBox(u"报表文件列表参数错误："_s + listText, Warning);
        return;
    }
    // An empty parsed list leaves the folder-based items in place.
    if (entries.isEmpty()) {
        return;
    }
    cbReportList->clear();
    for (const ReportNames::ListEntry& entry : std::as_const(entries)) {
        // The combo shows each entry's remark; GetReportFileName maps the chosen remark back to
        // its file name.
        cbReportList->addItem(entry.remark);
    }
    cbReportList->setCurrentIndex(0);
}

void TFrmPrint::RefreshTemplateList()
{
    QDir().mkpath(FTemplateDir);
    flbReportTemp->clear();
    // Only .rmf files directly in the template folder are listed, sorted by name.
    flbReportTemp->addItems(QDir(FTemplateDir).entryList({u"*.rmf"_s}, QDir::Files, QDir::Name));
}

QString TFrmPrint::GetReportFileName(const QString& listText, const QString& shownName)
{
    if (listText == u"[]"_s) {
        // Without a list, the shown name is the file name itself; a list text that does not parse
        // gives an empty name after the message.
        return shownName;
    }
    QList<ReportNames::ListEntry> entries;
    if (!ReportNames::parseList(listText, &entries)) {
        ShowMsgBox(u"报表文件列表参数错误："_s + listText, Warning);
        return {};
    }
    return ReportNames::fileNameOf(entries, shownName);
}

QString TFrmPrint::reportPath(const QString& shownName, QString* fileName, QString* shownPath)
{
    const QString name = GetReportFileName(FReportFileList, shownName);
    // In list mode the list's file name is used as it stands. Otherwise the name is built from the
    // print type: type "A" and shown name "x" give "A-x.rmf".
    const QString relative = listMode() ? name : QString(FPrintType + u'-' + name + u".rmf"_s);
    if (fileName) {
        *fileName = name;
    }
    if (shownPath) {
        *shownPath = FLocalDir + u'/' + relative;
    }
    // shownPath is only for messages; the returned path comes from ReportNames::pathInside, and
    // chosenReport treats an empty result as a missing file.
    return ReportNames::pathInside(FLocalDir, relative);
}

QString TFrmPrint::newReportPath(const QString& name) const
{
    // A typed name is one file's name: a separator would make a subfolder the list never shows.
    if (!ReportNames::isPlainName(name)) {
        // An empty path tells the caller that the name cannot be used.
        return {};
    }
    const QString relative = listMode() ? QString(name + u".rmf"_s) : QString(FPrintType + u'-' + name + u".rmf"_s);
    return ReportNames::pathInside(FLocalDir, relative);
}

// --- print, preview, design -------------------------------------------------------------------------

bool TFrmPrint::chosenReport(const QString& missingEnding, QString* path, QString* fileName)
{
    if (cbReportList->currentText().isEmpty()) {
        ShowMsgBox(u"请选择报表！"_s, Warning);
        cbReportList->setFocus();
        return false;
    }
    QString shownPath;
    *path = reportPath(cbReportList->currentText(), fileName, &shownPath);
    // An empty path or anything other than an existing file ends the action with the caller's
    // ending added to the message.
    if (path->isEmpty() || !QFileInfo(*path).isFile()) {
        ShowMsgBox(u"报表文件("_s + shownPath + u')' + missingEnding, Warning);
        return false;
    }
    return true;
}

void TFrmPrint::btnPrintClick()
{
    // true prints; runReport(false) from the preview button previews.
    runReport(true);
}

void TFrmPrint::btnPreviewReportClick()
{
    runReport(false);
}

void TFrmPrint::btnDesignReportClick()
{
    QString path;
    QString name;
    if (chosenReport(u"不存在，不能设计！"_s, &path, &name)) {
        m_runner->design(path, name, this);
    }
}

void TFrmPrint::runReport(bool print)
{
    QString path;
    QString name;
    if (chosenReport(u"不存在，不能打印！"_s, &path, &name)) {
        m_runner->run(path, name, print);
    }
}
