#pragma once

#include "upload/TPictureRequests.h"

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>

class JsonValue;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;
class UploadFileModel;

/// Tessling's picture-upload window ("上传图片"), for the task kind 10.
///
/// The creator writes the task's parameters (JSON text) into ParamText and shows the window modally. On
/// showing it reads its settings from Config.ini beside the program (section [图片上传配置]), lists the pictures of the
/// configured folder that belong to the image names, and, with "自动上传图片" checked, starts the upload run 200 ms
/// later. The run uploads every row that is not uploaded yet, one at a time, binds the uploaded pictures to their
/// orders, shows the bind answer, moves the uploaded files into <folder>/yyyyMMdd/hhmmsszzz and, with
/// "上传成功自动关闭" checked, closes the window.
///
/// The run works on the rows as listed (not on the grid's sort, filter or current row); during a run the
/// buttons "上传图片" and "图片文件夹" are disabled and a close waits for the run's end. A window hidden from
/// outside during a run (the caller ends Tessling) sends nothing more once its current request has ended. Messages go
/// through ShowMsgBox with the caption "系统提示"; errors of the opening go to ShowErrorBox. Main thread only.
///
/// Test seam (inert unless set): env TESSLING_UPLOAD_LOG=<file> makes the window append one JSON line
/// (UTF-8) with its lists, counts, rows and result panel after its opening and after each run, and close
/// itself once it is idle: after a run, or when the automatic start does not run. In-process tests find the
/// controls and the file list (`cdsFileList`, an UploadFileModel) by objectName.
class TFrmUploadPicture : public QDialog
{
    Q_OBJECT

public:
    explicit TFrmUploadPicture(QWidget* owner = nullptr);
    ~TFrmUploadPicture() override;

    /// Chooses a file in the folder choice dialog: (parent, title, preset path) -> chosen path, empty when
    /// cancelled.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    /// For tests: replaces the folder choice dialog until called with an empty chooser.
    static void setFolderChooserForTesting(FolderChooser chooser);

    /// The parameters as JSON text; written by the creator before the window is shown.
    QString ParamText;

    /// Moves one file (copy, then delete the source).
    /// @return "SUCCESS", or the message that says what failed
    static QString CutFile(const QString& src, const QString& dst, bool overwrite);

    /// @return true while an upload run is under way.
    bool isRunning() const;
    /// For tests: the two requests (their read time-out).
    TPictureRequests& requests();
    /// For tests: the pause between two rows of a run (100 ms).
    void setRowPause(int ms);

    void done(int result) override;
    /// Shown the first time fitted to the available screen and centred on it (not over its hidden owner), unless
    /// moved before.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- routines ---
    void LoadUploadConfig();
    void SaveUploadConfig();
    /// Fills the file list from @p folder for @p imgNames and shows the lists and counts.
    void LoadPictureList(const QString& folder, const QString& imgNames);
    void ShowCurrentPicture();
    void ShowUploadResult(const QString& text);
    void MoveUploadedPictures();

    // --- event handlers ---
    void rbbUploadClick();
    void rbbSetPictureDirClick();
    void timerTaskTimer();
    void Label2DblClick();
    /// Viewer moves: 0 first, 1 prior, 2 next, 3 last.
    void movePicture(int where);

    void buildUi();
    void FormShow();
    void UpdateCounts(const QString& imgNames, const QString& orderNos);
    void ShowListInfo(int pictureCount);
    void colourPictureCount();
    void layoutOverlays();
    void selectFirst();
    void showRow(int row);
    int currentSourceRow() const;
    /// Sends one row, judges the answer into its status and address.
    void uploadRow(int row, const QString& folder);
    void judgeUploadAnswer(const QString& response, QString& status, QString& url) const;
    /// The bind and what follows it. @return true when the window is to close by itself.
    bool bindUploaded(const QByteArray& filesJson);
    void pause(int ms);
    void setRunControls(bool enabled);
    void warn(const QString& text);
    QString configFile() const;
    void logState(const char* event) const;
    void closeWhenIdle();

    // --- state ---
    QString ImgNames;
    int ImgNamesCount = 0;
    QString OrderNos;
    int OrderNosCount = 0;
    int UploadFileLocation = 0;
    QString ResultText;
    std::unique_ptr<JsonValue> ParamJson;
    TPictureRequests m_requests;
    bool m_opened = false;
    bool m_running = false;
    bool m_bound = false; ///< a bind succeeded: "上传图片" stays disabled
    bool m_closePending = false;
    int m_pendingResult = QDialog::Rejected;
    int m_rowPauseMs = 100;

    // --- components ---
    QLabel* Label7 = nullptr;
    QLineEdit* redtImgNames = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* redtImgNamesCount = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* redtPictureDir = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* redtPictureCount = nullptr;
    QTableView* dbgeFileList = nullptr;
    QWidget* m_filterBar = nullptr;
    QList<QLineEdit*> m_filters;
    QLabel* Label2 = nullptr;
    QLineEdit* redtOrderNoList = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* redtOrderCount = nullptr;
    QCheckBox* rckbAutoUpload = nullptr;
    QCheckBox* rckbUploadSuccessAutoClose = nullptr;
    QWidget* pnlButton = nullptr;
    QPushButton* rbbUpload = nullptr;
    QPushButton* rbbSetPictureDir = nullptr;
    QPushButton* rbbClose = nullptr;
    QProgressBar* rpbUploadPicture = nullptr;
    QFrame* pnlShowPicture = nullptr;
    QLabel* imgUploadPicture = nullptr;
    QLabel* lblRecordNo = nullptr;
    QLineEdit* redtOrderNoShow = nullptr;
    QLineEdit* redtFileNameShow = nullptr;
    QLineEdit* redtStatusShow = nullptr;
    QPushButton* rbbFirstPicture = nullptr;
    QPushButton* rbbPriorPicture = nullptr;
    QPushButton* rbbNextPicture = nullptr;
    QPushButton* rbbLastPicture = nullptr;
    QPushButton* rbbReturn = nullptr;
    QFrame* pnlShowResult = nullptr;
    QLabel* lblUploadResultTitle = nullptr;
    QPlainTextEdit* memoResultInfo = nullptr;
    QToolButton* sbCopyPnlShowResult = nullptr;
    QToolButton* sbClosePnlShowResult = nullptr;
    QLineEdit* redtFocus = nullptr;
    QTimer* timerTask = nullptr;
    UploadFileModel* cdsFileList = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QPixmap m_pixmap; ///< the picture shown in the viewer, scaled to its box when drawn
};
