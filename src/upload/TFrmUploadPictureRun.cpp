// The upload run of the picture-upload window: uploads, bind, result panel, moving the sent files.
#include "data/json/JsonValue.h"
#include "data/json/JsonWriter.h"
#include "platform/core/TestSeams.h"
#include "platform/ui/MessageBox.h"
#include "upload/TFrmUploadPicture.h"
#include "upload/UploadFileModel.h"
#include "upload/UploadNames.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <system_error>

namespace
{

const QString kSuccess = QStringLiteral("SUCCESS");

// Colours the result panel's title through its palette's WindowText role: green for a successful
// bind, red for a failed one.
void setTitle(QLabel* title, const QString& text, const QColor& colour)
{
    title->setText(text);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, colour);
    title->setPalette(palette);
}

} // namespace

void TFrmUploadPicture::timerTaskTimer()
{
    // Stops first, so the automatic start fires once per opening.
    timerTask->stop();
    // Starts a run only when "自动上传图片" is checked and some file is listed; otherwise, under the log
    // seam, the window closes itself as idle.
    if (rckbAutoUpload->isChecked() && cdsFileList->rowCount() > 0) {
        rbbUploadClick();
    } else {
        closeWhenIdle();
    }
}

/**
 * One run over the listed rows, in listing order: every row that is not "上传成功" is sent, its answer
 * judged; then the uploaded rows are bound (after a question when some failed), the bind answer is shown,
 * the sent files are moved, and the window closes when so set. Runs never overlap.
 */
void TFrmUploadPicture::rbbUploadClick()
{
    // pause() runs a nested event loop, so a second click can arrive during a run; this guard
    // keeps runs from overlapping.
    if (m_running) {
        return;
    }
    if (redtOrderNoList->text().isEmpty()) {
        warn(QStringLiteral("订单编号列表！"));
        return;
    }
    const QString folder = redtPictureDir->text();
    if (folder.isEmpty()) {
        warn(QStringLiteral("请先设置图片文件夹！"));
        return;
    }
    if (cdsFileList->rowCount() == 0) {
        warn(QStringLiteral("本地无对应的图片！"));
        return;
    }
    // From here to the end of the function, m_running makes done() defer any close. The close is
    // carried out below, after the controls are enabled again.
    m_running = true;
    setRunControls(false);
    bool closeAfter = false;
    try {
        rpbUploadPicture->setValue(0);
        selectFirst();
        rpbUploadPicture->show();
        const int count = cdsFileList->rowCount();
        for (int i = 0; i < count; ++i) {
            // pause() lets events through between rows, so the window can be hidden in the middle
            // of the loop.
            if (!isVisible()) {
                // Hidden from outside (the caller ends Tessling): no further request, question or bind.
                break;
            }
            // Leaves room for the final step. For example, with count 4 the bar shows 20, 40, 60
            // and 80, and 100 only after the loop.
            rpbUploadPicture->setValue((i + 1) * 100 / (count + 1));
            showRow(i);
            if (cdsFileList->row(i).Status != UploadFileModel::StatusUploaded) {
                uploadRow(i, folder);
            }
            pause(m_rowPauseMs);
        }
        rpbUploadPicture->setValue(100);
        selectFirst();

        // Collects only the "上传成功" rows as a JSON array. The comma goes before every item except
        // the first, so two rows give [{…},{…}].
        QByteArray files = "[";
        int uploaded = 0;
        int failures = 0;
        for (const UploadFileModel::Row& row : cdsFileList->rows()) {
            if (row.Status != UploadFileModel::StatusUploaded) {
                ++failures;
                continue;
            }
            if (uploaded++ > 0) {
                files += ',';
            }
            files += JsonWriter::ObjectWriter()
                         .add("orderNo", row.OrderNo)
                         .add("name", row.FileName)
                         .add("url", row.FileUrl)
                         .finish();
        }
        files += ']';
        if (isVisible()) { // else ended from outside, see above
            // With failures, bind only when the question is not answered Yes; Yes skips the bind
            // so the failed rows can be sent again by another run.
            if (uploaded == 0) {
                warn(QStringLiteral("上传成功记录数为0，请重新上传！"));
            } else if (failures == 0
                || ShowMsgBox(QStringLiteral("上传图片失败数量：%1\r重新上传失败的文件吗？").arg(failures), 4)
                    != MsgBox::Yes) {
                closeAfter = bindUploaded(files);
            }
        }
    } catch (const std::exception& e) {
        warn(QStringLiteral("上传图片异常：") + QString::fromUtf8(e.what()));
    }
    // Runs on the error path too, so an exception never leaves the controls disabled or m_running
    // set.
    selectFirst();
    rpbUploadPicture->hide();
    m_running = false;
    setRunControls(true);
    logState("run");
    // A successful bind with auto-close closes as Accepted. Otherwise, a close requested during
    // the run is done now with the result done() stored.
    if (closeAfter || m_closePending) {
        m_closePending = false;
        QDialog::done(closeAfter ? QDialog::Accepted : m_pendingResult);
        return;
    }
    closeWhenIdle();
}

/// Makes row @p i of the list the grid's current row and scrolls to it (unless the grid's filter hides it).
void TFrmUploadPicture::showRow(int i)
{
    // Rows are addressed by their source position, so they are mapped through the proxy; a row
    // hidden by the filter maps to an invalid index and is skipped.
    const QModelIndex at = m_proxy->mapFromSource(cdsFileList->index(i, UploadFileModel::ColFileName));
    if (at.isValid()) {
        dbgeFileList->setCurrentIndex(at);
        dbgeFileList->scrollTo(at);
    }
}

void TFrmUploadPicture::uploadRow(int i, const QString& folder)
{
    UploadFileModel::Row row = cdsFileList->row(i);
    // Clears the old address first, so a failed resend does not keep the address from an earlier
    // upload.
    row.FileUrl.clear();
    TFileUploadResult result;
    const QString path = UploadNames::joinPath(folder, row.FileName);
    // A request that could not be made, or a ParamJson that is null, marks the row failed with its
    // reason in Details. Only a request that returns judges the answer text.
    if (ParamJson && m_requests.UploadPictureFile(*ParamJson, UploadFileLocation, path, row.FileName, result)) {
        row.Details = result.ResponseText;
        judgeUploadAnswer(result.ResponseText, row.Status, row.FileUrl);
    } else {
        row.Status = UploadFileModel::StatusFailed;
        row.Details = ParamJson ? result.ErrorText : QStringLiteral("参数不是JSON对象");
    }
    cdsFileList->setRow(i, row);
}

/**
 * Judges a file service's answer: the code says success (100 for variant 0, 0 otherwise) and an address is
 * present. An answer that is no JSON object fails the row without ending the run.
 */
void TFrmUploadPicture::judgeUploadAnswer(const QString& response, QString& status, QString& url) const
{
    JsonValue answer;
    if (!answer.parse(response) || !answer.isObject()) {
        status = UploadFileModel::StatusFailed;
        return;
    }
    // Takes its first value when UploadFileLocation equals VariantParamJson and the second
    // otherwise; VariantParamJson expects code 100, anything else expects code 0.
    const int successCode = UploadFileLocation == TPictureRequests::VariantParamJson ? 100 : 0;
    const JsonValue* code = answer.member(u"code");
    int value = 0;
    status = code && TPictureRequests::valueInt(*code, &value) && value == successCode ? UploadFileModel::StatusUploaded
                                                                                       : UploadFileModel::StatusFailed;
    // Each variant reads its address from a different key. Any other variant takes an empty
    // address, so it always ends as StatusEmptyUrl.
    std::optional<QString> address;
    if (UploadFileLocation == TPictureRequests::VariantParamJson) {
        if (const JsonValue* object = answer.member(u"resultObject")) {
            address = TPictureRequests::valueText(*object);
        }
    } else if (UploadFileLocation == TPictureRequests::VariantFields) {
        const JsonValue* list = answer.member(u"list");
        if (list && list->isArray() && !list->items().empty()) {
            address = TPictureRequests::valueText(list->items().front());
        }
    } else {
        address = QString();
    }
    // The address checks override the code check: a missing or empty address replaces the status
    // even when the code said success. An address is copied to url even when the code failed.
    if (!address) {
        status = UploadFileModel::StatusNoUrl;
    } else if (address->isEmpty()) {
        status = UploadFileModel::StatusEmptyUrl;
    } else {
        url = *address;
    }
}

bool TFrmUploadPicture::bindUploaded(const QByteArray& filesJson)
{
    TFileUploadResult result;
    // Dereferences ParamJson without a check.
    if (!m_requests.BindPictures(*ParamJson, OrderNos, filesJson, result)) {
        warn(QStringLiteral("绑定图片失败：") + result.ErrorText);
        return false;
    }
    JsonValue answer;
    QString error;
    const JsonValue* code = nullptr;
    int value = 0;
    // Checks in order: the answer is a JSON object, "code" is present, "code" is an integer, and
    // with code 100 "message" is present. The first failure is shown and the bind counts as
    // failed.
    if (!answer.parse(result.ResponseText, &error) || !answer.isObject()) {
        error = QStringLiteral("回复不是JSON对象：") + (error.isEmpty() ? result.ResponseText : error);
    } else if (!(code = answer.member(u"code"))) {
        error = TPictureRequests::missingKeyText(u"code");
    } else if (!TPictureRequests::valueInt(*code, &value)) {
        error = QStringLiteral("\"code\"不是整数：") + code->text();
    } else if (value == 100 && !answer.member(u"message")) {
        error = TPictureRequests::missingKeyText(u"message");
    }
    if (!error.isEmpty()) {
        warn(QStringLiteral("绑定图片解析结果异常：") + error);
        return false;
    }
    bool closeAfter = false;
    // Only code 100 counts as a bound result. Any other integer code shows the whole answer as
    // JSON under "上传失败" and leaves the files in place.
    if (value == 100) {
        ResultText = TPictureRequests::valueText(*answer.member(u"message"));
        ShowUploadResult(ResultText);
        setTitle(lblUploadResultTitle, QStringLiteral("上传成功"), QColor(0, 128, 0));
        // Keeps "上传图片" disabled for the rest of the window's life through setRunControls.
        m_bound = true;
        MoveUploadedPictures();
        closeAfter = rckbUploadSuccessAutoClose->isChecked();
    } else {
        ResultText = answer.toJson();
        ShowUploadResult(ResultText);
        setTitle(lblUploadResultTitle, QStringLiteral("上传失败"), QColor(255, 0, 0));
    }
    // Lets the result panel paint before the run goes on to close or finish.
    pause(0);
    return closeAfter;
}

void TFrmUploadPicture::ShowUploadResult(const QString& text)
{
    memoResultInfo->setPlainText(text);
    layoutOverlays();
    pnlShowResult->raise();
    pnlShowResult->show();
}

/**
 * Moves every "上传成功" row's file into <folder>/yyyyMMdd/hhmmsszzz; each failure is shown and the next
 * file is moved. The rows stay listed.
 */
void TFrmUploadPicture::MoveUploadedPictures()
{
    if (cdsFileList->rowCount() == 0) {
        return;
    }
    // Turns off repainting of the grid while files are moved, and turns it back on at the end of
    // the function.
    dbgeFileList->setUpdatesEnabled(false);
    const QString folder = redtPictureDir->text();
    // Both path parts come from one timestamp, so all files of a run share one folder. The
    // milliseconds keep two runs in the same second apart.
    const QDateTime now = QDateTime::currentDateTime();
    QString target = UploadNames::joinPath(folder, now.toString(QStringLiteral("yyyyMMdd")));
    QDir().mkpath(target);
    target += QLatin1Char('/') + now.toString(QStringLiteral("hhmmsszzz"));
    QDir().mkpath(target);
    for (const UploadFileModel::Row& row : cdsFileList->rows()) {
        if (row.Status != UploadFileModel::StatusUploaded) {
            continue;
        }
        // Overwrites any file of the same name in the target. A failed move is warned about and
        // the loop goes on to the next file.
        const QString answer =
            CutFile(UploadNames::joinPath(folder, row.FileName), target + QLatin1Char('/') + row.FileName, true);
        if (answer != kSuccess) {
            warn(answer);
        }
    }
    dbgeFileList->setUpdatesEnabled(true);
}

QString TFrmUploadPicture::CutFile(const QString& src, const QString& dst, bool overwrite)
{
    try {
        // Checks for a regular file, so a folder or a missing path is refused before any copy.
        if (!QFileInfo(src).isFile()) {
            return QStringLiteral("错误：源文件 \"%1\" 不存在！").arg(src);
        }
        const QString dstDir = QFileInfo(dst).absolutePath();
        if (!QDir().mkpath(dstDir)) {
            return QStringLiteral("错误：无法创建目标文件夹 \"%1\"！").arg(dstDir);
        }
        // The standard copy, for the system's own error number when it fails.
        std::error_code error;
        // Paths go through QFile::encodeName, the local file-name encoding. Without overwrite, an
        // existing target makes the copy fail with an error code.
        std::filesystem::copy_file(std::filesystem::path(QFile::encodeName(src).toStdString()),
            std::filesystem::path(QFile::encodeName(dst).toStdString()),
            overwrite ? std::filesystem::copy_options::overwrite_existing : std::filesystem::copy_options::none,
            error);
        if (error) {
            return QStringLiteral("文件复制失败！错误码：%1").arg(error.value());
        }
        // The source is removed only after a successful copy, so a failed copy never loses the
        // file.
        if (!QFile::remove(src)) {
            return QStringLiteral("文件复制成功，但原文件 \"%1\" 删除失败！").arg(src);
        }
        return kSuccess;
    } catch (const std::exception& e) {
        return QStringLiteral("剪切图片文件操作出错：") + QString::fromUtf8(e.what());
    }
}

void TFrmUploadPicture::pause(int ms)
{
    // Waits without blocking the window: events, clicks and hides are handled during the wait.
    // With 0 ms it quits once the pending events have been handled.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void TFrmUploadPicture::setRunControls(bool enabled)
{
    // Enabling the controls never re-enables upload after a successful bind; the folder button
    // follows enabled alone.
    rbbUpload->setEnabled(enabled && !m_bound);
    rbbSetPictureDir->setEnabled(enabled);
}

void TFrmUploadPicture::done(int result)
{
    // Stores the request instead of closing under a running loop; rbbUploadClick carries it out at
    // the end of the run.
    if (m_running) {
        m_closePending = true;
        m_pendingResult = result;
        return;
    }
    QDialog::done(result);
}

void TFrmUploadPicture::logState(const char* event) const
{
    const QString logFile = TestSeams::uploadLog();
    if (logFile.isEmpty()) {
        return;
    }
    QByteArray rows = "[";
    for (const UploadFileModel::Row& row : cdsFileList->rows()) {
        // The array starts as the single character "[", so a size above 1 means an item is already
        // written and a comma is needed.
        if (rows.size() > 1) {
            rows += ',';
        }
        rows += JsonWriter::ObjectWriter()
                    .add("orderNo", row.OrderNo)
                    .add("fileName", row.FileName)
                    .add("status", row.Status)
                    .add("details", row.Details)
                    .add("fileUrl", row.FileUrl)
                    .finish();
    }
    rows += ']';
    const QByteArray line = JsonWriter::ObjectWriter()
                                .add("event", QString::fromLatin1(event))
                                .add("imgNames", redtImgNames->text())
                                .add("imgNamesCount", redtImgNamesCount->text())
                                .add("orderNos", redtOrderNoList->text())
                                .add("orderCount", redtOrderCount->text())
                                .add("pictureDir", redtPictureDir->text())
                                .add("pictureCount", redtPictureCount->text())
                                .add("pictureCountColor", redtPictureCount->palette().color(QPalette::Text).name())
                                .addRaw("rows", rows)
                                .add("resultShown", pnlShowResult->isVisible())
                                .add("resultTitle", lblUploadResultTitle->text())
                                .add("resultText", memoResultInfo->toPlainText())
                                .add("uploadEnabled", rbbUpload->isEnabled())
                                .finish()
        + '\n';
    // Appends one line per event; if the log file cannot be opened, the line is dropped without a
    // message.
    QFile file(logFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line);
    }
}

void TFrmUploadPicture::closeWhenIdle()
{
    // Active only under the log seam. The zero-delay timer closes after the current handler has
    // returned, not inside it.
    if (!TestSeams::uploadLog().isEmpty()) {
        QTimer::singleShot(0, this, &QDialog::close);
    }
}
