// Template maintenance of the report manager: add, delete, rename, save as, upload and download.
#include "executor/manager/ReportNames.h"
#include "executor/manager/ReportRunner.h"
#include "executor/manager/ReportServerFiles.h"
#include "executor/manager/TFrmPrint.h"
#include "executor/print/ReportOutput.h"
#include "middleware/client/InterruptibleWait.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"
#include "report/TRMReport.h"
#include "report/items/MemoItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace
{

/// Copies @p from to @p to unless @p to exists. The copy is written beside the target and renamed into
/// place, so a failure never leaves a half-written report under the target's name. The new file gets the
/// permissions the user's umask gives, as a download does. The temporary name is short, so that a target
/// whose name is as long as the file system allows can be made.
bool copyNew(const QString& from, const QString& to)
{
    // The target is checked first so an existing report is never replaced. The add path checks
    // too, but a file that appears between that check and the copy still makes this return false.
    if (QFileInfo::exists(to)) {
        return false;
    }
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString folder = QFileInfo(to).absolutePath();
    QDir().mkpath(folder);
    // The temporary name is the target's folder plus "/.~", the first 12 of the 32 hex digits of a
    // fresh UUID, and ".part". That is 20 characters whatever the target's length, so a random
    // name rarely meets an existing file.
    QFile part(folder + u"/.~"_s + QUuid::createUuid().toString(QUuid::Id128).left(12) + u".part"_s);
    // NewOnly makes the open fail when a file of that name already exists, so an unrelated file is
    // never truncated.
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    // Success needs every byte of the source written and a successful flush. A short write, such
    // as on a full disk, counts as failure.
    const bool written = part.write(source.readAll()) == source.size() && part.flush();
    part.close();
    // rename() refuses an existing target, so a file that appeared meanwhile is kept.
    if (!written || !QFile::rename(part.fileName(), to)) {
        // On any failure the partial file is deleted, so the folder holds either the finished
        // target or nothing new.
        part.remove();
        return false;
    }
    return true;
}

/// @return why @p path cannot be opened for reading, in the user's words.
QString openFailure(const QString& path)
{
    // The checks run from the most specific to the least: folder, missing, unreadable, and then a
    // general text for any other open failure.
    const QFileInfo info(path);
    if (info.isDir()) {
        return u"这是一个文件夹，不是报表文件"_s;
    }
    if (!info.exists()) {
        return u"文件不存在"_s;
    }
    if (!info.isReadable()) {
        return u"没有读取权限"_s;
    }
    return u"无法读取文件"_s;
}

/// Switches the preview's design button on for one preview and off again on every way out.
class DesignButton
{
public:
    // Built on the stack around one showReport call, so the design button is on only for that
    // preview.
    explicit DesignButton(TRMReport& report)
        : m_report(report)
    {
        m_report.setPreviewButton(TRMReport::pbDesign, true);
    }
    ~DesignButton()
    {
        // The destructor also runs when a failed showReport throws, so later previews and prints
        // never keep the design button.
        m_report.setPreviewButton(TRMReport::pbDesign, false);
    }
    DesignButton(const DesignButton&) = delete;
    DesignButton& operator=(const DesignButton&) = delete;

private:
    TRMReport& m_report;
};

/// @return true when @p name may follow the server company folder (no root, drive, "..", control character).
bool safeServerName(const QString& relative)
{
    // With "." as the base, an empty result from pathInside means the name would resolve outside
    // the server company folder, so it is refused.
    return !ReportNames::pathInside(u"."_s, relative).isEmpty();
}

} // namespace

/// Marks a server operation: a busy cursor and the controls disabled until the answer came, while the window's
/// events turn (InterruptibleWait), so that it paints and a close gives the call up at once.
class TFrmPrint::ServerBusy
{
public:
    // Only the outermost ServerBusy changes state. A nested one finds m_busy already true and does
    // nothing in its constructor or destructor, so the inner end cannot re-enable the controls
    // while the outer operation still runs.
    explicit ServerBusy(TFrmPrint& form)
        : m_form(form)
        , m_outer(!form.m_busy)
    {
        if (m_outer) {
            m_form.m_busy = true;
            // Publishing the wait lets a close during the server call interrupt it.
            m_form.m_serverWait = &m_wait;
            // A window closed before this operation began, for example during an earlier step of
            // the same handler, has its wait interrupted in advance, so the call returns at once.
            if (m_form.m_closed) {
                m_wait.interrupt();
            }
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_form.updateAccess();
            // Excluding user input lets the disabled controls and the busy cursor paint before the
            // call, without running any queued clicks.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    ~ServerBusy()
    {
        if (m_outer) {
            // Clicks and keys queued while the answer came reach the window still disabled, and are dropped;
            // a close among them ends the operation quietly.
            QCoreApplication::processEvents();
            QApplication::restoreOverrideCursor();
            // The wait pointer is cleared before m_wait is destroyed, so a later close never
            // interrupts a dead wait.
            m_form.m_serverWait = nullptr;
            m_form.m_busy = false;
            // m_busy is cleared before this refresh, so the controls that are shown are enabled
            // again.
            m_form.updateAccess();
        }
    }
    ServerBusy(const ServerBusy&) = delete;
    ServerBusy& operator=(const ServerBusy&) = delete;

private:
    TFrmPrint& m_form;
    bool m_outer;
    // This is the object a close interrupts through m_serverWait.
    InterruptibleWait m_wait; ///< the thread's calls wait turning events until the answer or the window's close
};

// --- report list edits ------------------------------------------------------------------------------

void TFrmPrint::UpdateReportFileList(const QString& action, const QString& oldRemark, const QString& newName)
{
    using ReportNames::ListEdit;
    // Any action other than "add" or "delete" counts as an edit. The callers here pass "add",
    // "delete" or "edit".
    const ListEdit edit = action == u"add"_s ? ListEdit::Add
        : action == u"delete"_s              ? ListEdit::Delete
                                             : ListEdit::Edit;
    QString error;
    const QString list = ReportNames::editList(FReportFileList, edit, oldRemark, newName, &error);
    // A null result marks a failed edit. FReportFileList keeps its old text, and that text is
    // shown with the reason.
    if (list.isNull()) {
        ShowMsgBox(u"系统异常："_s + FReportFileList + u'\r' + error, Warning);
        return;
    }
    FReportFileList = list;
    // Re-showing refills the combo from the edited JSON, so it lists the new remarks.
    ShowReportFileList(FReportFileList);
}

// Refreshes the templates and rescans the folder, then selects @p name exactly. When the name is
// absent the first entry is selected, and an empty combo keeps no selection.
void TFrmPrint::refillAndSelect(const QString& name)
{
    RefreshTemplateList();
    // The folder is passed with a trailing "/", and the print type is read from edtReportType.
    FillReportList(FLocalDir + u'/', edtReportType->text(), u".rmf"_s);
    const int index = cbReportList->findText(name, Qt::MatchExactly);
    if (index >= 0) {
        cbReportList->setCurrentIndex(index);
    } else if (cbReportList->count() > 0) {
        cbReportList->setCurrentIndex(0);
    }
}

// --- add --------------------------------------------------------------------------------------------

void TFrmPrint::btnAddReportClick()
{
    showPanel(pnlCreateReport);
}

void TFrmPrint::btnAddNewReportClick()
{
    // The checks run in order (templates, selection, name, path, existing file), and each returns
    // before anything on disk changes.
    if (flbReportTemp->count() == 0) {
        ShowMsgBox(u"无报表模版,不能新建报表！"_s, Warning);
        return;
    }
    QListWidgetItem* chosen = flbReportTemp->currentItem();
    // A current item can remain while nothing is selected, so both conditions are needed.
    if (!chosen || !chosen->isSelected()) {
        ShowMsgBox(u"请先选择相应的报表模版！"_s, Warning);
        return;
    }
    const QString name = Text::trim(edtNewReportName->text());
    if (name.isEmpty()) {
        ShowMsgBox(u"新的报表名称不能为空！"_s, Error);
        edtNewReportName->setFocus();
        return;
    }
    // An empty path means the typed name is not one plain file name, for example one holding a
    // folder separator.
    const QString path = newReportPath(name);
    if (path.isEmpty()) {
        ShowMsgBox(u"添加报表失败！"_s, Error);
        return;
    }
    // This check gives the specific "exists" message. copyNew still refuses a file that appears
    // afterwards.
    if (QFileInfo::exists(path)) {
        ShowMsgBox(u"新的报表名称【"_s + name + u"】已经存在了！"_s, Error);
        return;
    }
    m_runner->ApplySortFromName(name);
    try {
        // The template file is the chosen item's text inside FTemplateDir.
        if (!copyNew(FTemplateDir + u'/' + chosen->text(), path)) {
            // Every failure inside the try throws, and all of them end in the one add-failure
            // message at the catch.
            throw EPlatformError(u"copy"_s);
        }
        TRMReport& rm = m_runner->report();
        QString loadError;
        if (!rm.LoadFromFile(path, &loadError)) {
            throw EPlatformError(loadError);
        }
        // Templates without a Memo_Title memo are loaded as they are. Otherwise the title shows
        // the new report's name.
        if (Report::MemoItem* title = rm.FindMemo(u"Memo_Title"_s)) {
            title->setText(name);
        }
        {
            // The inner scope turns the design button off again before the list is refilled.
            const DesignButton designButton(rm);
            QString error;
            if (!ReportOutput::showReport(rm, &error)) {
                throw EPlatformError(error);
            }
        }
        refillAndSelect(name);
        ShowMsgBox(u"添加报表成功！"_s, Information);
        if (listMode()) {
            // In list mode this re-shows the combo from the JSON with the new element added.
            UpdateReportFileList(u"add"_s, QString(), name);
        }
        // The panel closes only on success, so after a failure the user can correct the name in
        // place.
        hidePanel(pnlCreateReport);
    } catch (const std::exception&) {
        ShowMsgBox(u"添加报表失败！"_s, Error);
    }
}

// --- delete -----------------------------------------------------------------------------------------

void TFrmPrint::btnDeleteReportClick()
{
    QString path;
    QString name;
    // chosenReport shows its own message ending in the text passed here when the combo is empty or
    // the file is missing.
    if (!chosenReport(u"不存在！"_s, &path, &name)) {
        return;
    }
    if (ShowMsgBox(u"确实要删除报表【"_s + name + u"】吗？"_s, QuestionNoDefault) != MsgBox::Yes) {
        return;
    }
    // The file is removed before the list is edited, so a failed removal leaves both the file and
    // the list unchanged.
    if (!QFile::remove(path)) {
        ShowMsgBox(u"删除失败！"_s, Error);
        return;
    }
    try {
        ShowMsgBox(u"删除成功！"_s, Information);
        if (listMode()) {
            // List mode removes the element by the remark shown in the combo. Plain mode rescans
            // the folder instead.
            UpdateReportFileList(u"delete"_s, cbReportList->currentText(), QString());
        } else {
            FillReportList(FLocalDir + u'/', edtReportType->text(), u".rmf"_s);
        }
    } catch (const std::exception&) {
        ShowMsgBox(u"删除失败！"_s, Error);
    }
}

// --- rename and save as -----------------------------------------------------------------------------

void TFrmPrint::btnEditReportNameMainClick()
{
    if (cbReportList->currentText().isEmpty()) {
        ShowMsgBox(u"报表名称为空，不能修改报表名称！"_s, Warning);
        cbReportList->setFocus();
        return;
    }
    // One panel serves both rename and save as. The button caption set here is what
    // btnEditReportNameClick reads to choose the mode.
    lblEditCaption->setText(u"修改报表名称"_s);
    btnEditReportName->setText(u"修改"_s);
    edtOldReportName_Edit->setText(cbReportList->currentText());
    edtNewReportName_Edit->clear();
    // The two list-mode notes are visible only in list mode.
    rlbEditInfo1->setVisible(listMode());
    rlbEditInfo2->setVisible(listMode());
    showPanel(pnlEditReportName);
    edtNewReportName_Edit->setFocus();
}

void TFrmPrint::RzBitBtn2Click()
{
    if (cbReportList->currentText().isEmpty()) {
        ShowMsgBox(u"报表名称为空，不能另存报表！"_s, Warning);
        cbReportList->setFocus();
        return;
    }
    lblEditCaption->setText(u"另存报表"_s);
    btnEditReportName->setText(u"另存"_s);
    edtOldReportName_Edit->setText(cbReportList->currentText());
    edtNewReportName_Edit->clear();
    showPanel(pnlEditReportName);
    edtNewReportName_Edit->setFocus();
}

void TFrmPrint::btnEditReportNameClick()
{
    // The mode is taken from the button caption: "修改" means rename, and anything else means save
    // as.
    const bool rename = btnEditReportName->text() == u"修改"_s;
    const QString failed = rename ? u"修改报表名称失败！"_s : u"另存报表失败！"_s;
    const QString oldName = Text::trim(edtOldReportName_Edit->text());
    const QString newName = Text::trim(edtNewReportName_Edit->text());
    if (newName.isEmpty()) {
        ShowMsgBox(u"新报表名称不能为空！"_s, Error);
        edtNewReportName_Edit->setFocus();
        return;
    }
    // In list mode the old shown name resolves through the list's file name. An empty path means
    // it would leave FLocalDir.
    const QString oldPath = reportPath(oldName);
    const QString newPath = newReportPath(newName);
    if (oldPath.isEmpty() || newPath.isEmpty()) {
        ShowMsgBox(failed, Error);
        return;
    }
    if (QFileInfo::exists(newPath)) {
        ShowMsgBox(u"新报表名称【"_s + newName + u"】已经存在了！"_s, Error);
        if (rename) {
            edtNewReportName_Edit->setFocus();
        }
        return;
    }
    try {
        // A rename is a copy followed by removing the old file, so the old file is removed only
        // after the new one is fully in place.
        if (!copyNew(oldPath, newPath) || (rename && !QFile::remove(oldPath))) {
            throw EPlatformError(failed);
        }
        ShowMsgBox(rename ? u"修改报表名称成功！"_s : u"另存报表成功！"_s, Information);
        if (listMode()) {
            // Rename edits the element from oldName to newName, while save as adds a new element.
            if (rename) {
                UpdateReportFileList(u"edit"_s, oldName, newName);
            } else {
                UpdateReportFileList(u"add"_s, QString(), newName);
            }
        } else {
            refillAndSelect(newName);
        }
        hidePanel(pnlEditReportName);
    } catch (const std::exception&) {
        ShowMsgBox(failed, Error);
    }
}

// --- upload and download ----------------------------------------------------------------------------

void TFrmPrint::connectServer()
{
    if (!m_connect) {
        return;
    }
    // The connector is taken out before it runs, so a second call, including one made during the
    // wait, does nothing.
    const ServerConnector connect = std::exchange(m_connect, {});
    ServerLink link;
    {
        const ServerBusy busy(*this);
        link = connect();
    }
    FServerDir = link.FServerDir;
    // m_serverFiles is rebuilt with the link's server and folder. A nullptr server makes later
    // server operations fail with their own texts.
    m_serverFiles = std::make_unique<ReportServerFiles>(link.server, FServerDir, FPrintType);
}

bool TFrmPrint::listServerReports(QListWidget* box, QString* reason)
{
    QStringList names;
    QString cause;
    {
        const ServerBusy busy(*this);
        // On failure the box keeps its old items, and the busy state ends through the destructor.
        if (!m_serverFiles->list(&names, &cause)) {
            *reason = u"不能读取服务器上的报表列表："_s + cause;
            return false;
        }
    }
    // The box is refilled only after the busy state has ended and the listing succeeded.
    box->clear();
    box->addItems(names);
    return true;
}

void TFrmPrint::btnUploadReportClick()
{
    if (cbReportList->currentText().isEmpty()) {
        ShowMsgBox(u"报表名称为空，不能上传报表！"_s, Warning);
        cbReportList->setFocus();
        return;
    }
    QString reason;
    const bool listed = listServerReports(lstUploadReportList, &reason);
    // A close during the listing ends the handler without a message. Each server step below is
    // followed by the same check.
    if (m_closed) {
        return;
    }
    if (!listed) {
        ShowMsgBox(u"上传失败！\r\n"_s + reason, Warning);
        return;
    }
    // The upload name defaults to the report chosen in the combo.
    edtUploadReportName->setText(cbReportList->currentText());
    showPanel(pnlUploadReport);
    edtUploadReportName->setFocus();
}

void TFrmPrint::lstUploadReportListClick()
{
    if (QListWidgetItem* item = lstUploadReportList->currentItem()) {
        // Clicking a server name copies it into the name field, so the upload targets that server
        // report.
        edtUploadReportName->setText(item->text());
    }
}

void TFrmPrint::btnUploadClick()
{
    const QString name = Text::trim(edtUploadReportName->text());
    if (name.isEmpty()) {
        ShowMsgBox(u"报表名称不能为空！"_s, Warning);
        return;
    }
    QString fileName;
    QString shownPath;
    // An empty localPath with a non-empty fileName means the name leads outside FLocalDir.
    QString localPath = reportPath(name, &fileName, &shownPath);
    // For example, print type "A" and name "Bill" give "A-Bill.rmf". This name is used here only
    // for the path check.
    const QString serverName = FPrintType + u'-' + name + u".rmf"_s;
    if ((localPath.isEmpty() && !fileName.isEmpty()) || !ReportNames::isPlainName(name)
        || !safeServerName(serverName)) {
        ShowMsgBox(u"上传失败！"_s, Warning);
        return;
    }
    if (localPath.isEmpty()) {
        // A name the list does not hold names the folder itself, which cannot be opened as a report.
        localPath = shownPath;
    }
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly)) {
        // The thrown error reaches handle(), which shows it in the error box while the window
        // stays open.
        throw EPlatformError(
            u"无法打开文件“%1”：%2"_s.arg(QDir::toNativeSeparators(localPath), openFailure(localPath)));
    }
    const qint64 size = local.size();
    local.close();
    // The size limit is checked locally, before any server call.
    if (size > ReportServerFiles::MaxUploadSize) {
        ShowMsgBox(u"报表文件不能大于5M！"_s, Warning);
        return;
    }
    // The server itself says whether the report is there: the list may be old, or from a server that did not
    // answer, and a report replaced without the question is lost.
    QDateTime remoteTime;
    QString reason;
    ReportServerFiles::Presence presence = ReportServerFiles::Presence::Unknown;
    {
        const ServerBusy busy(*this);
        presence = m_serverFiles->presence(name, &remoteTime, &reason);
    }
    if (m_closed) {
        return;
    }
    if (presence == ReportServerFiles::Presence::Unknown) {
        ShowMsgBox(u"上传失败！\r\n不能确定服务器上是否已有该报表："_s + reason, Warning);
        return;
    }
    // The prompt takes the time of the copy that would be replaced before the incoming one's, the
    // same order the download prompt uses.
    if (presence == ReportServerFiles::Presence::Present
        && ShowMsgBox(
               ReportNames::replacePrompt(name, remoteTime, ReportServerFiles::GetLocalFileTime(localPath)), Question)
            != MsgBox::Yes) {
        return;
    }
    bool sent = false;
    {
        const ServerBusy busy(*this);
        sent = m_serverFiles->upload(localPath, name);
    }
    if (m_closed) {
        return;
    }
    if (!sent) {
        ShowMsgBox(u"上传失败！"_s, Warning);
        return;
    }
    ShowMsgBox(u"上传成功！"_s, Warning);
    hidePanel(pnlUploadReport);
}

void TFrmPrint::btnDownloadReportClick()
{
    QString reason;
    const bool listed = listServerReports(lstDownloadReportList, &reason);
    if (m_closed) {
        return;
    }
    if (!listed) {
        ShowMsgBox(u"下载失败！\r\n"_s + reason, Warning);
        return;
    }
    // An empty server listing leaves the panel closed.
    if (lstDownloadReportList->count() == 0) {
        ShowMsgBox(u"没有可下载的报表！"_s, Warning);
        return;
    }
    showPanel(pnlDownloadReport);
    lstDownloadReportList->setFocus();
}

void TFrmPrint::lstDownloadReportListClick()
{
    if (QListWidgetItem* item = lstDownloadReportList->currentItem()) {
        edtDownloadReportName->setText(item->text());
    }
}

void TFrmPrint::btnDownloadClick()
{
    QListWidgetItem* selected = lstDownloadReportList->currentItem();
    // Without a selected server item the click does nothing and shows no message.
    if (!selected || !selected->isSelected()) {
        return;
    }
    const QString name = Text::trim(edtDownloadReportName->text());
    if (name.isEmpty()) {
        ShowMsgBox(u"下载报表名称不能为空！"_s, Warning);
        return;
    }
    const QString remoteName = selected->text();
    const QString serverName = FPrintType + u'-' + remoteName + u".rmf"_s;
    // The local name comes from the edit field, so a report can be saved under a name other than
    // its server name.
    const QString localPath = newReportPath(name);
    if (localPath.isEmpty() || !safeServerName(serverName)) {
        ShowMsgBox(u"下载失败！"_s, Warning);
        return;
    }
    // The remote time is fetched and the question asked only when a local file would be replaced.
    if (QFileInfo::exists(localPath)) {
        QDateTime remoteTime;
        {
            const ServerBusy busy(*this);
            remoteTime = m_serverFiles->remoteTime(remoteName);
        }
        // A close during the time query skips the prompt.
        if (m_closed
            || ShowMsgBox(ReportNames::replacePrompt(name, ReportServerFiles::GetLocalFileTime(localPath), remoteTime),
                   Question)
                != MsgBox::Yes) {
            return;
        }
    }
    // The local folder is created before the download writes into it.
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    bool fetched = false;
    {
        const ServerBusy busy(*this);
        fetched = m_serverFiles->download(remoteName, localPath);
    }
    if (m_closed) {
        return;
    }
    if (!fetched) {
        ShowMsgBox(u"下载失败！"_s, Warning);
        return;
    }
    ShowMsgBox(u"下载成功！"_s, Warning);
    hidePanel(pnlDownloadReport);
    if (listMode()) {
        // List mode adds an element for the local name, while plain mode rescans the folder.
        UpdateReportFileList(u"add"_s, QString(), name);
    } else {
        FillReportList(FLocalDir + u'/', edtReportType->text(), u".rmf"_s);
    }
}

// --- panels -----------------------------------------------------------------------------------------

void TFrmPrint::showPanel(QFrame* panel)
{
    // removeAll before append moves an already open panel to the top, so the list holds no
    // duplicates and its last entry is the topmost panel.
    m_openPanels.removeAll(panel);
    m_openPanels.append(panel);
    // Raising the panel makes it paint above any panel opened earlier.
    panel->raise();
    panel->show();
    updateAccess();
}

void TFrmPrint::hidePanel(QFrame* panel)
{
    // A panel can be hidden from any position in the list, and the one below becomes the top.
    m_openPanels.removeAll(panel);
    panel->hide();
    updateAccess();
}

void TFrmPrint::updateAccess()
{
    // Only the topmost panel counts as covering controls.
    QFrame* top = m_openPanels.isEmpty() ? nullptr : m_openPanels.last();
    const QRect covered = top ? top->geometry() : QRect();
    // Shown: not hidden, inside the button panel's visible part (folded rows are not), not under a panel.
    const auto shown = [&](QWidget* control) {
        if (control->isHidden()) {
            return false;
        }
        QRect area(control->mapTo(this, QPoint(0, 0)), control->size());
        // Buttons of rzpMain are clipped to its geometry, so rows folded past its visible height
        // give an empty area and count as not shown.
        if (control->parentWidget() == rzpMain) {
            area = area.intersected(rzpMain->geometry());
        }
        // A control counts as covered only when it lies wholly inside the top panel, so a partly
        // covered one stays shown.
        return !area.isEmpty() && !covered.contains(area);
    };
    for (QPushButton* button : rzpMain->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        const bool visible = shown(button);
        const bool printing = button == btnPrint || button == btnPreviewReport;
        // For example, during a server call only a shown btnClose stays enabled, and print and
        // preview stay disabled whenever m_canPrint is false.
        button->setEnabled(visible && (!m_busy || button == btnClose) && (!printing || m_canPrint));
        // Hidden buttons leave the tab order. Busy but shown buttons keep their focus policy.
        button->setFocusPolicy(visible ? Qt::StrongFocus : Qt::NoFocus);
    }
    for (QWidget* control : std::initializer_list<QWidget*> {cbReportList, ckb_WGPX}) {
        control->setEnabled(shown(control) && !m_busy);
    }
    for (QFrame* panel : {pnlCreateReport, pnlEditReportName, pnlUploadReport, pnlDownloadReport}) {
        // Only the topmost panel is enabled, so controls of the panels beneath it cannot be
        // reached.
        panel->setEnabled(panel == top);
    }
    // Each panel's own close button is not in this list, so it stays usable while a server call
    // runs.
    for (QWidget* action : std::initializer_list<QWidget*> {
             btnAddNewReport, btnEditReportName, lstUploadReportList, btnUpload, lstDownloadReportList, btnDownload}) {
        action->setEnabled(!m_busy);
    }
}
