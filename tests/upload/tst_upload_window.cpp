// The picture-upload window driven offscreen: opening, lists, settings, folder choice, viewer, the upload
// run against a local HTTP server, the result panel and the moving of sent pictures.
#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ScreenFit.h"
#include "upload/TFrmUploadPicture.h"
#include "upload/UploadFileModel.h"
#include "upload/support/TestHttpServer.h"
#include "util/TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace Qt::StringLiterals;

namespace
{

// One message box as the hook saw it: the box kind, its caption and its text, in the order the
// window raised them.
struct Box {
    int kind = 0;
    QString caption;
    QString text;
};

// The INI section that holds the folder and both check-box settings; writeConfig and the checks on
// Config.ini read and write only this section.
const QString kSection = u"图片上传配置"_s;

} // namespace

// Each slot runs against a real TFrmUploadPicture that shows offscreen, with no real dialogs:
// message boxes go through a hook, the folder dialog through a chooser callback, and HTTP goes to
// a TestHttpServer on localhost whose answers each test scripts per path.
class TestUploadWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so each row gets fresh temporary
    // folders, an empty box log and no queued answers.
    void init();
    // Undoes the three global test hooks so that a later test or row never sees a box hook, folder
    // chooser or program folder left over from this one.
    void cleanup();

    // --- opening ---
    void opening_data();
    void opening();
    void openingErrors_data();
    void openingErrors();
    void settingsShownNotWritten();

    // --- settings, folder choice, viewer, diagnostic display ---
    void checkBoxesSave();
    void folderChoice();
    void undecodableNamesReported_data();
    void undecodableNamesReported();
    void viewer();
    void diagnosticDisplay();
    void layout();
    void tabLeavesTheGrid();
    void statusColours_data();
    void statusColours();

    // --- the run ---
    void runChecks_data();
    void runChecks();
    void answerJudging_data();
    void answerJudging();
    void partialFailure_data();
    void partialFailure();
    void allFail();
    void bindAnswers_data();
    void bindAnswers();
    void successMovesAndCloses();
    void progressAndControlsDuringRun();
    void currentRowFollowsRun();
    void closeWaitsForRun();
    void hiddenFromOutsideStopsRun();
    void automaticStart_data();
    void automaticStart();
    void pictureRemovedAfterListing();
    void cutFile();

    void screenshot();

private:
    // Writes the three settings under kSection into Config.ini in the program folder; the flags
    // become the stored yes/no texts.
    void writeConfig(const QString& folder, bool autoUpload = false, bool autoClose = false);
    // Creates @p name in the pictures folder and returns its full path: a real 64x48 image when @p
    // image is true, otherwise a few non-image bytes that the viewer cannot open.
    QString writePicture(const QString& name, bool image = false);
    /// Scripts the server to accept each upload @p delayMs after it arrived.
    void answerUploadsAfter(int delayMs);
    // Builds the window's JSON parameter text, with @p variant as "uploadFileLocation" and both
    // URLs on the local server.
    QString params(const QString& imgNames, int variant = 0) const;
    // Creates and shows the window; the caller owns it through the returned pointer.
    std::unique_ptr<TFrmUploadPicture> open(const QString& params);
    // Looks a child up by its object name; Qt's findChild returns null when no child has that
    // name, and the callers dereference the result without a check.
    template <typename T> T* child(const TFrmUploadPicture& w, const char* name) const
    {
        return w.findChild<T*>(QString::fromLatin1(name));
    }
    // Clicks a push button by name; QPushButton::click runs the same slots a mouse click would, so
    // a run started this way goes on until the slot returns.
    void click(const TFrmUploadPicture& w, const char* button) const
    {
        child<QPushButton>(w, button)->click();
    }
    // The window's list model, the data behind the grid, in the order the rows were listed,
    // whatever sort or filter the grid shows.
    UploadFileModel* fileList(const TFrmUploadPicture& w) const
    {
        return child<UploadFileModel>(w, "cdsFileList");
    }
    /// A double click on the grid's row @p row (as shown), or on its empty space with -1.
    void doubleClickGrid(const TFrmUploadPicture& w, int row) const;
    // One "FileName:Status" text per model row, in model order.
    QStringList statuses(const TFrmUploadPicture& w) const;
    // The texts of all boxes recorded since the last clear, in the order they came up.
    QStringList boxTexts() const;

    // Stands in as the program folder: Config.ini and the date-named parameter marker file are
    // looked up here.
    std::unique_ptr<QTemporaryDir> m_program;
    // The folder the pictures are written to and, in most tests, the configured picture folder;
    // moved pictures land in subfolders of it.
    std::unique_ptr<QTemporaryDir> m_pictures;
    // Started once and kept for the whole test run; init only clears what it recorded and the
    // answers scripted for it.
    TestHttpServer m_server;
    // Filled by the box hook installed in init.
    QList<Box> m_boxes;
    // Button results handed to boxes in order; once empty, each box gets its kind's default
    // button.
    QList<int> m_answers;
};

void TestUploadWindow::init()
{
    // Both folders are replaced here, so the previous row's folders and everything in them are
    // deleted when the old pointers go.
    m_program = std::make_unique<QTemporaryDir>();
    m_pictures = std::make_unique<QTemporaryDir>();
    QVERIFY(m_program->isValid() && m_pictures->isValid());
    AppPaths::setProgramDirForTesting(m_program->path());
    // The port is zero only before the first start, so the server is bound once and its URLs stay
    // the same for every test.
    if (!m_server.port()) {
        QVERIFY(m_server.start());
    }
    // Drops the requests recorded and the answers scripted by the previous test, so the counts in
    // each test start from zero.
    m_server.clear();
    m_boxes.clear();
    m_answers.clear();
    // Every box the window raises lands here instead of on screen: it is recorded, then answered
    // with the next queued result, or with the default button of its kind when the queue is empty.
    MessageBoxHook::install([this](int kind, const QString& caption, const QString& text) {
        m_boxes.append({kind, caption, text});
        return m_answers.isEmpty() ? MsgBox::defaultButton(kind) : m_answers.takeFirst();
    });
}

void TestUploadWindow::cleanup()
{
    MessageBoxHook::clear();
    // An empty chooser restores the ordinary folder dialog.
    TFrmUploadPicture::setFolderChooserForTesting({});
    AppPaths::setProgramDirForTesting({});
}

void TestUploadWindow::answerUploadsAfter(int delayMs)
{
    // A success answer in the shape variant 0 reads: code 100 with the address "u" in
    // "resultObject".
    ScriptedAnswer slow;
    slow.body = R"({"code":100,"resultObject":"u"})";
    slow.delayMs = delayMs;
    // As the only answer scripted for "/upload", it is the one that keeps serving, so each upload
    // of the test gets the same delayed success.
    m_server.answer("/upload", slow);
}

void TestUploadWindow::writeConfig(const QString& folder, bool autoUpload, bool autoClose)
{
    // TIniFile writes immediately, which is why each writeString result can be checked on its own.
    TIniFile ini(m_program->filePath(u"Config.ini"_s));
    QVERIFY(ini.writeString(kSection, u"图片文件夹"_s, folder));
    QVERIFY(ini.writeString(kSection, u"自动上传图片"_s, autoUpload ? u"是"_s : u"否"_s));
    QVERIFY(ini.writeString(kSection, u"上传成功自动关闭"_s, autoClose ? u"是"_s : u"否"_s));
}

QString TestUploadWindow::writePicture(const QString& name, bool image)
{
    const QString path = m_pictures->filePath(name);
    if (image) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        // The format follows the suffix of @p name, so "A-1.png" becomes a real PNG file and
        // "B-1.bmp" a BMP file.
        picture.save(path);
    } else {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            // The content starts with "bytes of " and then the name, which cutFile compares byte
            // for byte after the move.
            file.write("bytes of " + name.toUtf8());
        }
    }
    return path;
}

QString TestUploadWindow::params(const QString& imgNames, int variant) const
{
    // Example: params("A-1") gives imgNames "A-1", uploadFileLocation 0 and "u"/"p" as user and
    // password; the "uploadParam" object is sent along with each upload.
    return uR"({"imgNames":"%1","uploadFileLocation":%2,"userName":"u","userPass":"p","uploadUrl":"%3",)"
           uR"("bindImageUrl":"%4","imageType":"t","uploadParam":{"fileType":"business","tableName":"t",)"
           uR"("sourceId":"s","product":"p","sign":"s","timeStamp":"1"}})"_s.arg(imgNames)
               .arg(variant)
               .arg(m_server.url(u"/upload"_s), m_server.url(u"/bind"_s));
}

std::unique_ptr<TFrmUploadPicture> TestUploadWindow::open(const QString& params)
{
    auto window = std::make_unique<TFrmUploadPicture>();
    window->ParamText = params;
    // A zero row pause and a 3000 ms read timeout keep a run within test time; a delayed answer of
    // 300 ms still lies well inside the timeout.
    window->setRowPause(0);
    window->requests().setReadTimeout(3000);
    // Showing the window runs its opening: reading Config.ini, parsing ParamText, listing the
    // pictures and, with automatic upload on, starting the task timer.
    window->show();
    return window;
}

QStringList TestUploadWindow::statuses(const TFrmUploadPicture& w) const
{
    QStringList out;
    for (const UploadFileModel::Row& row : fileList(w)->rows()) {
        // Example: "A-1.jpg:上传成功" for a row whose upload succeeded.
        out.append(row.FileName + u':' + row.Status);
    }
    return out;
}

void TestUploadWindow::doubleClickGrid(const TFrmUploadPicture& w, int row) const
{
    auto* grid = child<QTableView>(w, "dbgeFileList");
    // With -1 the viewport's centre is used, which in an empty grid is empty space; otherwise the
    // centre of the file-name cell of the row as the view shows it after sorting.
    const QPoint at = row < 0 ? grid->viewport()->rect().center()
                              : grid->visualRect(grid->model()->index(row, UploadFileModel::ColFileName)).center();
    // A user's double click: the first click (which selects), then the double click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

QStringList TestUploadWindow::boxTexts() const
{
    QStringList out;
    for (const Box& box : m_boxes) {
        out.append(box.text);
    }
    return out;
}

// --- opening -------------------------------------------------------------------------------------

void TestUploadWindow::opening_data()
{
    // Inputs are imgNames, the files to create and whether the configured folder ends in a
    // separator; the rest is what the window should show.
    QTest::addColumn<QString>("imgNames");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("trailingSeparator");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("orderNos");
    QTest::addColumn<int>("namesCount");
    // Each expected row is "OrderNo:FileName", in the order the model lists them.
    QTest::addColumn<QStringList>("rows");
    // The colour of the picture count in these rows: green wherever at least as many rows are
    // listed as the name count, red where fewer.
    QTest::addColumn<QString>("countColour");

    const QString green = u"#008000"_s;
    const QString red = u"#ff0000"_s;
    // With no names given they come from the folder: A-1.jpg and A-2.PNG give names "A-1,A-2" and
    // the order number "A", the part before the dash; B-1.gif is left out of the names and the
    // list.
    QTest::newRow("names from the folder, gif listed only by name")
        << QString() << QStringList {u"A-1.jpg"_s, u"A-2.PNG"_s, u"B-1.gif"_s} << true << u"A-1,A-2"_s << u"A"_s << 2
        << QStringList {u"A:A-1.jpg"_s, u"A:A-2.PNG"_s} << green;
    // The names text keeps the full-width comma and counts as one name, yet both pictures are
    // listed and both order numbers found, so 2 rows against a count of 1 is green.
    QTest::newRow("full-width comma: both listed, both order numbers")
        << u"A-1，B-2"_s << QStringList {u"A-1.jpg"_s, u"B-2.jpg"_s} << true << u"A-1，B-2"_s << u"A,B"_s << 1
        << QStringList {u"A:A-1.jpg"_s, u"B:B-2.jpg"_s} << green;
    // "a-1" does not find "A-1.jpg", so nothing is listed and the count of 0 shows red.
    QTest::newRow("letter case counts") << u"a-1"_s << QStringList {u"A-1.jpg"_s} << true << u"a-1"_s << u"a"_s << 1
                                        << QStringList {} << red;
    // Named as "X", both the .png and the .gif are listed, sorted by file name, while the .txt is
    // skipped; a name without a dash is its own order number.
    QTest::newRow("two files of one name, gif included")
        << u"X"_s << QStringList {u"X.png"_s, u"X.gif"_s, u"X.txt"_s} << true << u"X"_s << u"X"_s << 1
        << QStringList {u"X:X.gif"_s, u"X:X.png"_s} << green;
    // Three names and one picture: one row, count 3, red; the order numbers still cover A and B
    // from the names.
    QTest::newRow("fewer pictures than names")
        << u"A-1,A-2,B-1"_s << QStringList {u"A-1.jpg"_s} << true << u"A-1,A-2,B-1"_s << u"A,B"_s << 3
        << QStringList {u"A:A-1.jpg"_s} << red;
    // The folder is shown exactly as configured, without a separator added, and the pictures are
    // still found in it.
    QTest::newRow("folder without its trailing separator")
        << u"A-1"_s << QStringList {u"A-1.bmp"_s} << false << u"A-1"_s << u"A"_s << 1 << QStringList {u"A:A-1.bmp"_s}
        << green;
}

void TestUploadWindow::opening()
{
    QFETCH(QString, imgNames);
    QFETCH(QStringList, files);
    QFETCH(bool, trailingSeparator);
    QFETCH(QString, names);
    QFETCH(QString, orderNos);
    QFETCH(int, namesCount);
    QFETCH(QStringList, rows);
    QFETCH(QString, countColour);
    for (const QString& file : files) {
        writePicture(file);
    }
    // The configured folder is written with or without "/" so that the data column decides which
    // form the window has to cope with.
    const QString folder = m_pictures->path() + (trailingSeparator ? u"/"_s : QString());
    writeConfig(folder);
    auto w = open(params(imgNames));
    QCOMPARE(child<QLineEdit>(*w, "redtImgNames")->text(), names);
    QCOMPARE(child<QLineEdit>(*w, "redtOrderNoList")->text(), orderNos);
    QCOMPARE(child<QLineEdit>(*w, "redtImgNamesCount")->text().toInt(), namesCount);
    QStringList listed;
    for (const UploadFileModel::Row& row : fileList(*w)->rows()) {
        listed.append(row.OrderNo + u':' + row.FileName);
        // Every listed row starts as not sent.
        QCOMPARE(row.Status, u"未上传"_s);
    }
    QCOMPARE(listed, rows);
    auto* count = child<QLineEdit>(*w, "redtPictureCount");
    // The count shown is the number of listed rows, not the number of names.
    QCOMPARE(count->text(), QString::number(rows.size()));
    QCOMPARE(count->palette().color(QPalette::Text).name(), countColour);
    // Read again after the list and count are checked, so filling the list has not overwritten the
    // fields shown earlier.
    QCOMPARE(child<QLineEdit>(*w, "redtImgNames")->text(), names);
    QCOMPARE(child<QLineEdit>(*w, "redtImgNamesCount")->text(), QString::number(namesCount));
    QCOMPARE(child<QLineEdit>(*w, "redtOrderNoList")->text(), orderNos);
    // The folder field shows the configured text exactly, separator or not.
    QCOMPARE(child<QLineEdit>(*w, "redtPictureDir")->text(), folder);
    // A normal opening raises no box at all.
    QVERIFY(m_boxes.isEmpty());
}

void TestUploadWindow::openingErrors_data()
{
    // Each row is a parameter text that must fail, and the start of the error box text it must
    // produce.
    QTest::addColumn<QString>("paramText");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a JSON object") << u"[1,2]"_s << u"参数不是JSON对象"_s;
    QTest::newRow("imgNames missing") << u"{\"uploadFileLocation\":0}"_s << u"参数缺少键\"imgNames\""_s;
    QTest::newRow("uploadFileLocation missing") << u"{\"imgNames\":\"A-1\"}"_s << u"参数缺少键\"uploadFileLocation\""_s;
    QTest::newRow("uploadFileLocation not a number")
        << u"{\"imgNames\":\"A-1\",\"uploadFileLocation\":\"x\"}"_s << u"参数\"uploadFileLocation\"不是整数"_s;
}

void TestUploadWindow::openingErrors()
{
    QFETCH(QString, paramText);
    QFETCH(QString, error);
    writePicture(u"A-1.jpg"_s);
    // Automatic upload is switched on here so the test can show that a parameter error keeps the
    // task timer from starting.
    writeConfig(m_pictures->path() + u'/', true);
    auto w = open(paramText);
    // Exactly one error box, and it comes up during show, since open does not return until the
    // opening is done.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, MsgBox::KindError);
    QVERIFY2(m_boxes[0].text.startsWith(error), qPrintable(m_boxes[0].text));
    // A failed opening lists nothing and leaves the count empty, but the window stays open.
    QCOMPARE(fileList(*w)->rowCount(), 0);
    QVERIFY(child<QLineEdit>(*w, "redtPictureCount")->text().isEmpty());
    QVERIFY(!child<QTimer>(*w, "timerTask")->isActive());
    QVERIFY(w->isVisible());
    // A folder choice afterwards fills the list when the parameters hold the image names.
    TFrmUploadPicture::setFolderChooserForTesting(
        [this](QWidget*, const QString&, const QString&) { return m_pictures->filePath(u"x"_s); });
    m_boxes.clear();
    click(*w, "rbbSetPictureDir");
    // Only the row without "imgNames" fails again, with the same message as the opening; every
    // other row lists the one picture A-1.jpg.
    if (qstrcmp(QTest::currentDataTag(), "imgNames missing") == 0) {
        QCOMPARE(boxTexts(), QStringList {u"参数缺少键\"imgNames\""_s});
        QCOMPARE(fileList(*w)->rowCount(), 0);
    } else {
        QCOMPARE(fileList(*w)->rowCount(), 1);
    }
    // Neither the opening nor the folder choice sends anything to the server.
    QVERIFY(m_server.requests().isEmpty());
}

void TestUploadWindow::settingsShownNotWritten()
{
    // Written as raw bytes with CRLF line ends so that the later byte comparison shows the file
    // was neither rewritten nor reformatted.
    const QByteArray config = "[图片上传配置]\r\n图片文件夹=" + m_pictures->path().toUtf8()
        + "\r\n自动上传图片=否\r\n上传成功自动关闭=是\r\n";
    QFile file(m_program->filePath(u"Config.ini"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    file.close();
    auto w = open(params(u"A-1"_s));
    QVERIFY(!child<QCheckBox>(*w, "rckbAutoUpload")->isChecked());
    QVERIFY(child<QCheckBox>(*w, "rckbUploadSuccessAutoClose")->isChecked());
    QCOMPARE(child<QLineEdit>(*w, "redtPictureDir")->text(), m_pictures->path());
    w->close();
    // Opening and closing the window leave Config.ini byte for byte as it was.
    QCOMPARE(TestUtil::readFile(m_program->filePath(u"Config.ini"_s)), config);

    // Without a file the defaults: automatic upload on, automatic close off; still nothing written.
    QVERIFY(QFile::remove(m_program->filePath(u"Config.ini"_s)));
    auto fresh = open(params(u"A-1"_s));
    QVERIFY(child<QCheckBox>(*fresh, "rckbAutoUpload")->isChecked());
    QVERIFY(!child<QCheckBox>(*fresh, "rckbUploadSuccessAutoClose")->isChecked());
    // Reading the defaults does not create the file either.
    QVERIFY(!QFile::exists(m_program->filePath(u"Config.ini"_s)));
}

// --- settings, folder choice, viewer, diagnostic display -------------------------------------------

void TestUploadWindow::checkBoxesSave()
{
    writeConfig(m_pictures->path(), false, false);
    auto w = open(params(u"A-1"_s));
    // Each click saves its box at once; no close is needed before the INI file is read back.
    child<QCheckBox>(*w, "rckbAutoUpload")->click();
    child<QCheckBox>(*w, "rckbUploadSuccessAutoClose")->click();
    const TIniFile ini(m_program->filePath(u"Config.ini"_s));
    QCOMPARE(ini.readString(kSection, u"自动上传图片"_s), u"是"_s);
    QCOMPARE(ini.readString(kSection, u"上传成功自动关闭"_s), u"是"_s);
    // Saving one box leaves the folder setting as it was.
    QCOMPARE(ini.readString(kSection, u"图片文件夹"_s), m_pictures->path());
}

void TestUploadWindow::folderChoice()
{
    QTemporaryDir other;
    // Empty files are enough here: only names count for listing.
    for (const char* name : {"C-1.jpg", "C-2.png", "D-1.bmp"}) {
        QFile file(other.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    writePicture(u"A-1.jpg"_s);
    writeConfig(m_pictures->path() + u'/');
    // With no names given, the one picture in the configured folder supplies them.
    auto w = open(params(QString()));
    QCOMPARE(child<QLineEdit>(*w, "redtImgNames")->text(), u"A-1"_s);

    QString title;
    QString preset;
    QString answer;
    // Records the dialog's title and preset path and returns whatever answer holds at the time of
    // the click; an empty answer stands for cancelling.
    TFrmUploadPicture::setFolderChooserForTesting([&](QWidget*, const QString& t, const QString& p) {
        title = t;
        preset = p;
        return answer;
    });
    // Cancelled: nothing changes.
    click(*w, "rbbSetPictureDir");
    QCOMPARE(title, u"设置图片文件夹"_s);
    // The preset is a file name inside the current folder, with the separator the configured
    // folder already ends in not doubled.
    QCOMPARE(preset, m_pictures->path() + u"/设置为当前文件夹"_s);
    QCOMPARE(fileList(*w)->rowCount(), 1);

    // The chosen path is a file inside the other folder; the window uses its parent folder.
    answer = other.filePath(u"设置为当前文件夹"_s);
    click(*w, "rbbSetPictureDir");
    // The new folder is shown and saved with a trailing separator added.
    QCOMPARE(child<QLineEdit>(*w, "redtPictureDir")->text(), other.path() + u'/');
    QCOMPARE(TIniFile(m_program->filePath(u"Config.ini"_s)).readString(kSection, u"图片文件夹"_s), other.path() + u'/');
    // The folder change lists the new folder's pictures again and takes the names from it,
    // replacing "A-1": C-1, C-2 and D-1 give two order numbers, C and D.
    QCOMPARE(child<QLineEdit>(*w, "redtImgNames")->text(), u"C-1,C-2,D-1"_s);
    QCOMPARE(child<QLineEdit>(*w, "redtOrderNoList")->text(), u"C,D"_s);
    QCOMPARE(child<QLineEdit>(*w, "redtOrderCount")->text(), u"2"_s);
    QCOMPARE(statuses(*w), QStringList({u"C-1.jpg:未上传"_s, u"C-2.png:未上传"_s, u"D-1.bmp:未上传"_s}));
    // Three rows against three names, so the count is green.
    QCOMPARE(child<QLineEdit>(*w, "redtPictureCount")->palette().color(QPalette::Text).name(), u"#008000"_s);
}

void TestUploadWindow::undecodableNamesReported_data()
{
    QTest::addColumn<QString>("imgNames");
    QTest::newRow("names given") << u"A-1,A-2"_s;
    QTest::newRow("names from the folder") << QString();
}

void TestUploadWindow::undecodableNamesReported()
{
    // A file name that is not UTF-8 cannot be listed: one box names every such picture, nothing else.
    QFETCH(QString, imgNames);
    writePicture(u"A-1.jpg"_s);
    // encodeName gives the folder's bytes as the file system sees them, so raw bytes can be
    // appended to make names Qt cannot decode.
    const std::string folder = QFile::encodeName(m_pictures->path()).toStdString();
    // Two pictures and one text file with undecodable names, besides the decodable A-1.jpg.
    const std::string files[] = {folder + "/A\xff-2.jpg", folder + "/B\xc3-1.PNG", folder + "/notes\xfe.txt"};
    // A directory whose name ends in ".jpg", to show that folders are never taken for pictures.
    const std::string subfolder = folder + "/sub\xff.jpg";
    // Qt cannot name these entries, so removing the temporary folder would leave them (and the folder) behind.
    const auto removeUndecodable = qScopeGuard([&] {
        std::error_code ignored;
        for (const std::string& file : files) {
            std::filesystem::remove(file, ignored);
        }
        std::filesystem::remove(subfolder, ignored);
    });
    for (const std::string& file : files) {
        // The ofstream is a temporary, so each file is closed at the end of its statement, before
        // the window lists the folder.
        std::ofstream(file) << "x";
    }
    QVERIFY(std::filesystem::create_directory(subfolder));
    writeConfig(m_pictures->path());
    auto w = open(params(imgNames));
    // Only the decodable picture is listed, whether the names are given or taken from the folder.
    QCOMPARE(statuses(*w), QStringList {u"A-1.jpg:未上传"_s});
    // The box names the two undecodable pictures, showing each bad byte as U+FFFD, and leaves out
    // the text file and the directory.
    QCOMPARE(boxTexts(),
        QStringList {u"以下图片的文件名不是UTF-8编码，无法列出和上传，请改名后重新选择图片文件夹：\n"
                     u"A\uFFFD-2.jpg\nB\uFFFD-1.PNG"_s});
}

void TestUploadWindow::viewer()
{
    writeConfig(m_pictures->path());
    // The window lists no picture, since none has been written yet.
    auto empty = open(params(u"A-1"_s));
    // With nothing listed, a double click on the grid and the Next button raise the same box and
    // do not open the viewer panel.
    doubleClickGrid(*empty, -1);
    click(*empty, "rbbNextPicture");
    QCOMPARE(boxTexts(), QStringList({u"订单编号无对应的图片！"_s, u"订单编号无对应的图片！"_s}));
    QVERIFY(!child<QWidget>(*empty, "pnlShowPicture")->isVisible());

    m_boxes.clear();
    writePicture(u"A-1.png"_s, true);
    // The content is not image data even though the suffix is .jpg.
    writePicture(u"A-2.jpg"_s, false); // not a picture at all
    writePicture(u"B-1.bmp"_s, true);
    // A second window on the same folder; the first one stays open with its empty list.
    auto w = open(params(u"A-1,A-2,B-1"_s));
    auto* panel = child<QWidget>(*w, "pnlShowPicture");
    auto* record = child<QLabel>(*w, "lblRecordNo");
    doubleClickGrid(*w, 0);
    QVERIFY(panel->isVisible());
    // The viewer panel covers the whole window.
    QCOMPARE(panel->geometry(), w->rect());
    // Position "1/3": the first of three rows, so First and Prior are disabled and Next is
    // enabled.
    QCOMPARE(record->text(), u"1/3"_s);
    QCOMPARE(child<QLineEdit>(*w, "redtFileNameShow")->text(), u"A-1.png"_s);
    QCOMPARE(child<QLineEdit>(*w, "redtOrderNoShow")->text(), u"A"_s);
    QCOMPARE(child<QLineEdit>(*w, "redtStatusShow")->text(), u"未上传"_s);
    QVERIFY(!child<QPushButton>(*w, "rbbFirstPicture")->isEnabled());
    QVERIFY(!child<QPushButton>(*w, "rbbPriorPicture")->isEnabled());
    QVERIFY(child<QPushButton>(*w, "rbbNextPicture")->isEnabled());
    QVERIFY(child<QLabel>(*w, "imgUploadPicture")->pixmap().width() > 0);
    QVERIFY(m_boxes.isEmpty());

    // Moving onto A-2.jpg, which cannot be decoded, raises an error box and clears the picture,
    // but the panel stays open so the user can move on.
    child<QPushButton>(*w, "rbbNextPicture")->click();
    QCOMPARE(record->text(), u"2/3"_s);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].text.startsWith(u"打开图片异常："_s), qPrintable(m_boxes[0].text));
    QVERIFY(child<QLabel>(*w, "imgUploadPicture")->pixmap().isNull());
    QVERIFY(panel->isVisible());

    child<QPushButton>(*w, "rbbLastPicture")->click();
    QCOMPARE(record->text(), u"3/3"_s);
    QVERIFY(!child<QPushButton>(*w, "rbbNextPicture")->isEnabled());
    QVERIFY(!child<QPushButton>(*w, "rbbLastPicture")->isEnabled());
    QVERIFY(child<QPushButton>(*w, "rbbPriorPicture")->isEnabled());
    child<QPushButton>(*w, "rbbFirstPicture")->click();
    QCOMPARE(record->text(), u"1/3"_s);

    // The viewer follows the grid's sort: descending file names put B-1 first.
    child<QTableView>(*w, "dbgeFileList")->sortByColumn(UploadFileModel::ColFileName, Qt::DescendingOrder);
    click(*w, "rbbReturn");
    QVERIFY(!panel->isVisible());
    // Row 0 of the view is now B-1.bmp, so the viewer starts at the row the user sees, not at the
    // first model row.
    doubleClickGrid(*w, 0);
    QCOMPARE(child<QLineEdit>(*w, "redtFileNameShow")->text(), u"B-1.bmp"_s);
    child<QPushButton>(*w, "rbbReturn")->click();
    QVERIFY(!panel->isVisible());
}

void TestUploadWindow::diagnosticDisplay()
{
    writeConfig(m_pictures->path());
    const QString text = params(u"A-1"_s);
    auto w = open(text);
    // Label7's double click shows the parameter text only when a marker file exists.
    auto* label = child<QLabel>(*w, "Label7");
    QTest::mouseDClick(label, Qt::LeftButton);
    // No marker file yet, so nothing happens.
    QVERIFY(m_boxes.isEmpty());
    // The marker's name is today's date as yyyy-MM-dd followed by "param.txt", in the program
    // folder; an empty file is enough.
    QFile marker(m_program->filePath(QDate::currentDate().toString(u"yyyy-MM-dd"_s) + u"param.txt"_s));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QTest::mouseDClick(label, Qt::LeftButton);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].kind, 1);
    QCOMPARE(m_boxes[0].caption, u"传入参数【Ctrl+C复制】"_s);
    // The box text is the parameter text exactly as it was passed.
    QCOMPARE(m_boxes[0].text, text);
}

void TestUploadWindow::layout()
{
    writePicture(u"A-1.jpg"_s);
    writeConfig(m_pictures->path());
    // A successful upload but a bind answer with code 300, so clicking Upload ends with the result
    // panel on screen for the centring checks.
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u"})");
    m_server.answerJson("/bind", R"({"code":300})"); // the result panel shows the answer
    auto w = open(params(u"A-1"_s));
    // 902x624 where the screen has room for it (the test screen is 800x600): fitted to the screen.
    const QRect area = w->screen()->availableGeometry();
    // Example: 902x624 does not fit an 800x600 screen, so the window gets the smaller of each
    // dimension after the frame allowance is taken off the available area.
    QCOMPARE(w->size(), QSize(902, 624).boundedTo(area.size() - ScreenFit::FrameAllowance));
    QVERIFY(area.contains(w->frameGeometry()));
    QCOMPARE(w->windowTitle(), u"上传图片"_s);
    auto* grid = child<QTableView>(*w, "dbgeFileList");
    // The same checks at the fitted size and after growing to 1200x700, so the layout follows a
    // resize.
    for (const QSize size : {QSize(902, 624), QSize(1200, 700)}) {
        w->resize(size);
        QApplication::processEvents();
        // The details column takes whatever the grid's width leaves after 340 pixels, so it grows
        // and shrinks with the window; the order number column stays hidden.
        QCOMPARE(grid->columnWidth(UploadFileModel::ColDetails), grid->width() - 340);
        QVERIFY(grid->isColumnHidden(UploadFileModel::ColOrderNo));
        const QWidget* buttons = child<QWidget>(*w, "pnlButton");
        // The button panel stays centred within 2 pixels.
        QVERIFY(qAbs(buttons->geometry().center().x() - w->width() / 2) <= 2);
        if (size == QSize(902, 624)) {
            // A single run, at the first size, brings up the result panel; the second pass checks
            // that it is centred again after the resize.
            click(*w, "rbbUpload");
        }
        const QWidget* result = child<QWidget>(*w, "pnlShowResult");
        // The result panel is centred on the window's frame size, not on its client size.
        QCOMPARE(result->x(), (w->frameGeometry().width() - result->width()) / 2);
        QCOMPARE(result->y(), (w->frameGeometry().height() - result->height()) / 2);
    }
    QVERIFY(child<QWidget>(*w, "pnlShowResult")->isVisible());
    QVERIFY(!child<QLabel>(*w, "Label2")->isVisible());
    QVERIFY(!child<QProgressBar>(*w, "rpbUploadPicture")->isVisible());
    QCOMPARE(child<QProgressBar>(*w, "rpbUploadPicture")->height(), 4);
    QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 22);
    // Focus starts on redtFocus, not on the grid.
    QCOMPARE(w->focusWidget(), child<QLineEdit>(*w, "redtFocus"));

    // Coloured button texts; a disabled button shows the style's grey, so that it looks disabled.
    for (const auto& [name, colour] : {std::pair {"rbbUpload", QColor(0, 128, 0)}, {"rbbClose", QColor(255, 0, 0)}}) {
        const QPalette palette = child<QPushButton>(*w, name)->palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::ButtonText), colour);
        QVERIFY2(palette.color(QPalette::Disabled, QPalette::ButtonText) != colour, name);
    }

    // Centred on the screen, not over its owner; a window larger than the screen is shrunk into it.
    QWidget owner;
    owner.setGeometry(0, 0, 100, 100);
    const QRect screen = w->screen()->availableGeometry();
    // One window smaller than the screen, one 100x24 larger; both must end up centred on the
    // screen and wholly inside it.
    for (const QSize size : {QSize(400, 300), screen.size() + QSize(100, 24)}) {
        // Created with an owner at the screen's corner to show that the owner's position plays no
        // part.
        TFrmUploadPicture centred(&owner);
        centred.ParamText = params(u"A-1"_s);
        centred.resize(size);
        centred.show();
        const QRect frame = centred.frameGeometry();
        // The frame's own margins are known only once it is shown.
        const QPoint off = frame.center() - screen.center();
        // A tolerance of 3 pixels per axis allows for rounding of frame margins.
        QVERIFY2(qAbs(off.x()) <= 3 && qAbs(off.y()) <= 3, qPrintable(u"%1,%2"_s.arg(frame.x()).arg(frame.y())));
        QVERIFY(screen.contains(frame));
        centred.close();
    }
}

void TestUploadWindow::tabLeavesTheGrid()
{
    // A long list: Tab passes the grid in one press, on to the buttons; the arrow keys move inside it.
    QStringList names;
    // Forty rows, more than the grid shows at once.
    for (int i = 1; i <= 40; ++i) {
        names.append(u"A-%1"_s.arg(i));
        writePicture(names.last() + u".jpg"_s);
    }
    writeConfig(m_pictures->path() + u'/');
    auto w = open(params(names.join(u',')));
    auto* grid = child<QTableView>(*w, "dbgeFileList");
    QCOMPARE(grid->model()->rowCount(), 40);
    QCOMPARE(w->focusWidget(), child<QLineEdit>(*w, "redtFocus"));
    QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
    QCOMPARE(w->focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    // Two Down presses from row 0 land on row 2.
    QCOMPARE(grid->currentIndex().row(), 2);
    QTest::keyClick(grid, Qt::Key_Right);
    // Right moves within the row only.
    QCOMPARE(grid->currentIndex().row(), 2);
    QTest::keyClick(grid, Qt::Key_Tab);
    // Tab leaves the grid in one press instead of walking its cells.
    QCOMPARE(w->focusWidget(), child<QPushButton>(*w, "rbbUpload"));
    QTest::keyClick(w->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(w->focusWidget(), grid);
    // Coming back with Backtab keeps the row the grid had.
    QCOMPARE(grid->currentIndex().row(), 2);

    // Round the whole window: the three buttons next, every stop a control of its own, back in a few presses.
    QList<QWidget*> stops;
    do {
        QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        QVERIFY2(!stops.contains(w->focusWidget()), qPrintable(w->focusWidget()->objectName()));
        stops.append(w->focusWidget());
    } while (w->focusWidget() != grid && stops.size() < 30);
    QCOMPARE(stops.last(), grid);
    // A full circle of fewer than 20 stops.
    QVERIFY2(stops.size() < 20, qPrintable(QString::number(stops.size())));
    QCOMPARE(stops.mid(0, 3),
        (QList<QWidget*> {child<QPushButton>(*w, "rbbUpload"),
            child<QPushButton>(*w, "rbbSetPictureDir"),
            child<QPushButton>(*w, "rbbClose")}));
    QCOMPARE(grid->currentIndex().row(), 2);
    QVERIFY(m_boxes.isEmpty());
}

void TestUploadWindow::statusColours_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("foreground");
    QTest::newRow("not sent") << u"未上传"_s << QString() << QString();
    QTest::newRow("uploaded") << u"上传成功"_s << u"#feffe1"_s << u"#008000"_s;
    QTest::newRow("failed") << u"上传失败"_s << u"#feffe1"_s << u"#ff0000"_s;
    QTest::newRow("no address") << u"已上传/获取地址失败"_s << u"#feffe1"_s << u"#ff0000"_s;
    QTest::newRow("empty address") << u"已上传/图片地址为空"_s << QString() << QString();
}

void TestUploadWindow::statusColours()
{
    QFETCH(QString, status);
    QFETCH(QString, background);
    QFETCH(QString, foreground);
    UploadFileModel model;
    // The details are 600 characters of one CJK character.
    model.appendRow({u"A"_s, u"A-1.jpg"_s, status, QString(600, u'详'), {}});
    for (int column = 0; column < UploadFileModel::ColumnCount; ++column) {
        const QModelIndex index = model.index(0, column);
        const QVariant bg = index.data(Qt::BackgroundRole);
        const QVariant fg = index.data(Qt::ForegroundRole);
        // An invalid role value stands for no colour set, which the data gives as an empty string.
        QCOMPARE(bg.isValid() ? bg.value<QBrush>().color().name() : QString(), background);
        QCOMPARE(fg.isValid() ? fg.value<QBrush>().color().name() : QString(), foreground);
    }
    // The details are kept whole and cut to 2000 bytes for display only.
    QCOMPARE(model.row(0).Details.size(), 600);
    // 600 characters are 1200 bytes in UTF-16, under 2000, so the display text is whole.
    QCOMPARE(model.index(0, UploadFileModel::ColDetails).data().toString().size(), 600);
    model.setRow(0, {u"A"_s, u"A-1.jpg"_s, status, QString(1500, u'详'), {}});
    // 1500 characters are 3000 bytes in UTF-16; the display text stops at 1000 characters, 2000
    // bytes, while the row keeps all 1500.
    QCOMPARE(model.index(0, UploadFileModel::ColDetails).data().toString().size(), 1000);
    QCOMPARE(model.row(0).Details.size(), 1500);
}

// --- the run -------------------------------------------------------------------------------------

void TestUploadWindow::runChecks_data()
{
    // Each row misses one precondition of a run, and gives the box text that must stop it.
    QTest::addColumn<bool>("folderSet");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("no folder") << false << true << u"请先设置图片文件夹！"_s;
    QTest::newRow("no picture") << true << false << u"本地无对应的图片！"_s;
}

void TestUploadWindow::runChecks()
{
    QFETCH(bool, folderSet);
    QFETCH(bool, withFile);
    QFETCH(QString, message);
    if (withFile) {
        writePicture(u"A-1.jpg"_s);
    }
    // An empty folder setting stands for no folder chosen.
    writeConfig(folderSet ? m_pictures->path() : QString());
    auto w = open(params(u"A-1"_s));
    click(*w, "rbbUpload");
    QCOMPARE(boxTexts(), QStringList {message});
    QCOMPARE(m_boxes[0].caption, u"系统提示"_s);
    QCOMPARE(m_boxes[0].kind, 1);
    // Neither check lets a request through to the server.
    QVERIFY(m_server.requests().isEmpty());
}

void TestUploadWindow::answerJudging_data()
{
    // The variant is passed as uploadFileLocation and decides where the answer's address is read
    // from.
    QTest::addColumn<int>("variant");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("url");

    // Variant 0: code 100 counts as success, with the address read from "resultObject".
    QTest::newRow("0: code 100 with address")
        << 0 << QByteArray(R"({"code":100,"resultObject":"http://f/1.jpg"})") << u"上传成功"_s << u"http://f/1.jpg"_s;
    // A code given as text holding a number is read like the number.
    QTest::newRow("0: code as numeric text")
        << 0 << QByteArray(R"({"code":"100","resultObject":"u"})") << u"上传成功"_s << u"u"_s;
    // Code 100 with the address key absent marks the picture as sent without an address.
    QTest::newRow("0: code 100 without address")
        << 0 << QByteArray(R"({"code":100})") << u"已上传/获取地址失败"_s << QString();
    // An empty address gives the empty-address status even though the code is a failure.
    QTest::newRow("0: code 500, empty address")
        << 0 << QByteArray(R"({"code":500,"resultObject":""})") << u"已上传/图片地址为空"_s << QString();
    // A failing code with an address is a failure, and the address is still kept in the row.
    QTest::newRow("0: code 500 with address")
        << 0 << QByteArray(R"({"code":500,"resultObject":"u"})") << u"上传失败"_s << u"u"_s;
    QTest::newRow("0: code not a number")
        << 0 << QByteArray(R"({"code":"ok","resultObject":"u"})") << u"上传失败"_s << u"u"_s;
    QTest::newRow("0: code 0 means failure")
        << 0 << QByteArray(R"({"code":0,"resultObject":"u"})") << u"上传失败"_s << u"u"_s;
    QTest::newRow("0: null address counts as empty")
        << 0 << QByteArray(R"({"code":100,"resultObject":null})") << u"已上传/图片地址为空"_s << QString();
    // Variant 1: code 0 counts as success and the address is the first entry of "list".
    QTest::newRow("1: code 0 with list") << 1 << QByteArray(R"({"code":0,"list":["http://f/2.jpg","x"]})")
                                         << u"上传成功"_s << u"http://f/2.jpg"_s;
    // An empty list or a "list" that is not an array gives the status for an address that could
    // not be read.
    QTest::newRow("1: empty list") << 1 << QByteArray(R"({"code":0,"list":[]})") << u"已上传/获取地址失败"_s
                                   << QString();
    QTest::newRow("1: list not an array")
        << 1 << QByteArray(R"({"code":0,"list":"u"})") << u"已上传/获取地址失败"_s << QString();
    QTest::newRow("1: code 100 means failure")
        << 1 << QByteArray(R"({"code":100,"list":["u"]})") << u"上传失败"_s << u"u"_s;
    // Variant 2 finds no address in this answer and gives the empty-address status.
    QTest::newRow("2: no address at all") << 2 << QByteArray(R"({"code":0})") << u"已上传/图片地址为空"_s << QString();
    // An answer that is not JSON fails the row with no address kept.
    QTest::newRow("answer not JSON") << 0 << QByteArray("<html>busy</html>") << u"上传失败"_s << QString();
}

void TestUploadWindow::answerJudging()
{
    QFETCH(int, variant);
    QFETCH(QByteArray, answer);
    QFETCH(QString, status);
    QFETCH(QString, url);
    writePicture(u"A-1.jpg"_s);
    writePicture(u"A-2.jpg"_s);
    writeConfig(m_pictures->path());
    // One answer scripted per path: both uploads get the same upload answer.
    m_server.answerJson("/upload", answer);
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    // One queued Yes is there should the run raise a question box.
    m_answers = {MsgBox::Yes};
    auto w = open(params(u"A-1,A-2"_s, variant));
    click(*w, "rbbUpload");
    // Both rows were sent: an answer that cannot be read does not end the run.
    QCOMPARE(m_server.requestsTo("/upload").size(), 2);
    for (const UploadFileModel::Row& row : fileList(*w)->rows()) {
        QCOMPARE(row.Status, status);
        // The row's details hold the server's answer byte for byte, whether or not it could be
        // read.
        QCOMPARE(row.Details, QString::fromUtf8(answer));
        QCOMPARE(row.FileUrl, url);
    }
    // Only a successful row is bound; every other status leaves the run with no successes, so
    // there is no bind and one box asks to upload again.
    if (status == u"上传成功"_s) {
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(m_server.requestsTo("/bind").size(), 1);
    } else {
        QCOMPARE(boxTexts(), QStringList {u"上传成功记录数为0，请重新上传！"_s});
        QVERIFY(m_server.requestsTo("/bind").isEmpty());
    }
}

void TestUploadWindow::partialFailure_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes: upload the failed ones again") << int(MsgBox::Yes);
    QTest::newRow("no: bind the uploaded ones") << int(MsgBox::No);
}

void TestUploadWindow::partialFailure()
{
    QFETCH(int, answer);
    // Five pictures over three order numbers; the answers below fail the second and the fifth.
    for (const char* name : {"A-1.jpg", "A-2.jpg", "B-1.jpg", "B-2.jpg", "C-1.jpg"}) {
        writePicture(QString::fromLatin1(name));
    }
    writeConfig(m_pictures->path());
    // The first four uploads get these answers in turn: success, a code 500 failure, success,
    // success.
    const QList<QByteArray> answers = {R"({"code":100,"resultObject":"u1"})",
        R"({"code":500,"resultObject":"x"})",
        R"({"code":100,"resultObject":"u3"})",
        R"({"code":100,"resultObject":"u4"})"};
    for (const QByteArray& body : answers) {
        m_server.answerJson("/upload", body);
    }
    ScriptedAnswer refused;
    refused.status = 503;
    // Example: C-1, the fifth picture, is refused with HTTP 503, and A-2 and C-1 together make the
    // failure count of 2 shown in the box.
    m_server.answer("/upload", refused); // the fifth, and every later one
    m_server.answerJson("/bind", R"({"code":100,"message":"已绑定"})");
    m_answers = {answer};
    auto w = open(params(u"A-1,A-2,B-1,B-2,C-1"_s));
    click(*w, "rbbUpload");
    QCOMPARE(m_boxes.size(), 1);
    // The question box that decides whether the failed pictures are sent again.
    QCOMPARE(m_boxes[0].kind, 4);
    QCOMPARE(m_boxes[0].text, u"上传图片失败数量：2\r重新上传失败的文件吗？"_s);
    QCOMPARE(statuses(*w),
        QStringList({u"A-1.jpg:上传成功"_s,
            u"A-2.jpg:上传失败"_s,
            u"B-1.jpg:上传成功"_s,
            u"B-2.jpg:上传成功"_s,
            u"C-1.jpg:上传失败"_s}));
    // A refused request puts its HTTP status at the end of the row's details.
    QVERIFY(fileList(*w)->row(4).Details.endsWith(u"(HTTP状态码:503)"_s));
    if (answer == MsgBox::Yes) {
        // Answering Yes sends nothing to "/bind".
        QVERIFY(m_server.requestsTo("/bind").isEmpty());
        // A new run sends only the rows that are not uploaded.
        m_boxes.clear();
        m_answers = {MsgBox::Yes};
        click(*w, "rbbUpload");
        // The second run adds two requests to the first five, and both meet the repeating 503
        // answer, so bind is skipped again.
        QCOMPARE(m_server.requestsTo("/upload").size(), 7);
        // The multipart's second part names the picture by its full local path, which tells which
        // picture each request carried.
        QCOMPARE(m_server.requests().at(5).parts[1].fileName, m_pictures->filePath(u"A-2.jpg"_s).toUtf8());
        QCOMPARE(m_server.requests().at(6).parts[1].fileName, m_pictures->filePath(u"C-1.jpg"_s).toUtf8());
        QVERIFY(m_server.requestsTo("/bind").isEmpty());
        return;
    }
    // Answering No binds what was uploaded.
    const QList<ReceivedRequest> binds = m_server.requestsTo("/bind");
    QCOMPARE(binds.size(), 1);
    // The bind body holds the user, every order number from the names, C included though C-1
    // failed, and one entry per uploaded picture with its order number, name and address.
    QCOMPARE(QString::fromUtf8(binds[0].parts[0].data),
        uR"({"userName":"u","userPass":"p","content":{"orderNos":"A,B,C","files":[)"
        uR"({"orderNo":"A","name":"A-1.jpg","url":"u1"},{"orderNo":"B","name":"B-1.jpg","url":"u3"},)"
        uR"({"orderNo":"B","name":"B-2.jpg","url":"u4"}],"imageType":"t"}})"_s);
    // Only bound pictures are moved; the failed ones stay in the folder.
    QVERIFY(QFile::exists(m_pictures->filePath(u"A-2.jpg"_s)));
    QVERIFY(QFile::exists(m_pictures->filePath(u"C-1.jpg"_s)));
    QVERIFY(!QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
    // The moved pictures keep their rows in the list.
    QCOMPARE(fileList(*w)->rowCount(), 5);
}

void TestUploadWindow::allFail()
{
    writePicture(u"A-1.jpg"_s);
    writeConfig(m_pictures->path());
    ScriptedAnswer failure;
    failure.status = 500;
    // The only upload answer, so every upload fails with HTTP 500.
    m_server.answer("/upload", failure);
    auto w = open(params(u"A-1"_s));
    click(*w, "rbbUpload");
    QCOMPARE(boxTexts(), QStringList {u"上传成功记录数为0，请重新上传！"_s});
    QVERIFY(m_server.requestsTo("/bind").isEmpty());
    // After a failed run the Upload button is enabled again, so the user can retry.
    QVERIFY(child<QPushButton>(*w, "rbbUpload")->isEnabled());
}

void TestUploadWindow::bindAnswers_data()
{
    QTest::addColumn<ScriptedAnswer>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("memo");
    // A code that is neither a success nor malformed: the result panel shows the answer's JSON,
    // compacted, under a red title, and no box comes up.
    ScriptedAnswer other;
    other.body = R"({"code":200, "message":"订单不存在","data":null})";
    QTest::newRow("another code: the answer's JSON under a red title")
        << other << QString() << u"上传失败"_s << uR"({"code":200,"message":"订单不存在","data":null})"_s;
    ScriptedAnswer httpError;
    httpError.status = 500;
    // HTTP errors and unreadable answers raise a box and leave the result panel hidden.
    QTest::newRow("HTTP error") << httpError << u"绑定图片失败："_s << QString() << QString();
    ScriptedAnswer notJson;
    notJson.body = "oops";
    QTest::newRow("not JSON") << notJson << u"绑定图片解析结果异常："_s << QString() << QString();
    ScriptedAnswer noMessage;
    noMessage.body = R"({"code":100})";
    QTest::newRow("100 without message") << noMessage << u"绑定图片解析结果异常："_s << QString() << QString();
    ScriptedAnswer noCode;
    noCode.body = R"({"message":"x"})";
    QTest::newRow("no code") << noCode << u"绑定图片解析结果异常："_s << QString() << QString();
}

void TestUploadWindow::bindAnswers()
{
    QFETCH(ScriptedAnswer, answer);
    QFETCH(QString, box);
    QFETCH(QString, title);
    QFETCH(QString, memo);
    writePicture(u"A-1.jpg"_s);
    // Automatic close is on, to show that a failed bind does not close the window.
    writeConfig(m_pictures->path(), false, true);
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u"})");
    m_server.answer("/bind", answer);
    auto w = open(params(u"A-1"_s));
    click(*w, "rbbUpload");
    if (box.isEmpty()) {
        QVERIFY(m_boxes.isEmpty());
    } else {
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY2(m_boxes[0].text.startsWith(box), qPrintable(m_boxes[0].text));
    }
    // The result panel is visible only for the rows that give a title.
    QCOMPARE(child<QWidget>(*w, "pnlShowResult")->isVisible(), !title.isEmpty());
    if (!title.isEmpty()) {
        QCOMPARE(child<QLabel>(*w, "lblUploadResultTitle")->text(), title);
        QCOMPARE(child<QLabel>(*w, "lblUploadResultTitle")->palette().color(QPalette::WindowText).name(), u"#ff0000"_s);
        QCOMPARE(child<QPlainTextEdit>(*w, "memoResultInfo")->toPlainText(), memo);
        // The copy button puts the memo text on the clipboard; the close button hides the panel.
        w->findChild<QToolButton*>(u"sbCopyPnlShowResult"_s)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), memo);
        w->findChild<QToolButton*>(u"sbClosePnlShowResult"_s)->click();
        QVERIFY(!child<QWidget>(*w, "pnlShowResult")->isVisible());
    }
    // Nothing moved, the window stays open and can upload again.
    QVERIFY(QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
    // Pictures are moved only after a successful bind, so no dated folder has been created.
    QCOMPARE(QDir(m_pictures->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(w->isVisible());
    QVERIFY(child<QPushButton>(*w, "rbbUpload")->isEnabled());
}

void TestUploadWindow::successMovesAndCloses()
{
    const QString a = writePicture(u"A-1.jpg"_s);
    writePicture(u"B-1.png"_s);
    // Stored without a separator, so the check at the end compares against the same text.
    writeConfig(m_pictures->path(), false, true); // no trailing separator
    // Kept to compare with the moved copy byte for byte.
    const QByteArray bytesA = TestUtil::readFile(a);
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u"})");
    m_server.answerJson("/bind", R"({"code":100,"message":"绑定成功 2 张"})");
    auto w = open(params(u"A-1,B-1"_s));
    // Records finished emissions; with automatic close, a successful run must end the dialog once,
    // as accepted.
    QSignalSpy finished(w.get(), &QDialog::finished);
    // Taken before the run, as the name of the folder the moved pictures go into.
    const QString day = QDate::currentDate().toString(u"yyyyMMdd"_s);
    click(*w, "rbbUpload");
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(child<QLabel>(*w, "lblUploadResultTitle")->text(), u"上传成功"_s);
    QCOMPARE(child<QLabel>(*w, "lblUploadResultTitle")->palette().color(QPalette::WindowText).name(), u"#008000"_s);
    QCOMPARE(child<QPlainTextEdit>(*w, "memoResultInfo")->toPlainText(), u"绑定成功 2 张"_s);
    // After success the Upload button stays disabled, so the same pictures cannot be sent again.
    QVERIFY(!child<QPushButton>(*w, "rbbUpload")->isEnabled());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
    QVERIFY(!w->isVisible());

    // Inside the day folder there is exactly one subfolder, whose name is nine digits, holding
    // this run's pictures.
    const QStringList times = QDir(m_pictures->filePath(day)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(times.size(), 1);
    QVERIFY2(QRegularExpression(u"^\\d{9}$"_s).match(times[0]).hasMatch(), qPrintable(times[0]));
    const QDir moved(m_pictures->filePath(day + u'/' + times[0]));
    // Both pictures moved with their names unchanged and their content intact, and gone from the
    // picture folder.
    QCOMPARE(moved.entryList(QDir::Files, QDir::Name), QStringList({u"A-1.jpg"_s, u"B-1.png"_s}));
    QCOMPARE(TestUtil::readFile(moved.filePath(u"A-1.jpg"_s)), bytesA);
    QVERIFY(!QFile::exists(a));
    // The rows stay listed as uploaded after the move.
    QCOMPARE(statuses(*w), QStringList({u"A-1.jpg:上传成功"_s, u"B-1.png:上传成功"_s}));
    // The run changes no setting.
    QCOMPARE(TIniFile(m_program->filePath(u"Config.ini"_s)).readString(kSection, u"图片文件夹"_s), m_pictures->path());
}

void TestUploadWindow::progressAndControlsDuringRun()
{
    for (const char* name : {"A-1.jpg", "A-2.jpg", "A-3.jpg"}) {
        writePicture(QString::fromLatin1(name));
    }
    writeConfig(m_pictures->path());
    // 150 ms per upload gives the progress signal time to show the controls' state during the run.
    answerUploadsAfter(150);
    // Code 300 keeps the window open after the bind.
    m_server.answerJson("/bind", R"({"code":300})");
    auto w = open(params(u"A-1,A-2,A-3"_s));
    auto* bar = child<QProgressBar>(*w, "rpbUploadPicture");
    auto* upload = child<QPushButton>(*w, "rbbUpload");
    auto* folder = child<QPushButton>(*w, "rbbSetPictureDir");
    QList<int> values;
    QList<bool> enabled;
    QList<bool> shown;
    // At each progress step, records the value, whether either run-blocking button was enabled and
    // whether the bar was visible.
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        values.append(value);
        enabled.append(upload->isEnabled() || folder->isEnabled());
        shown.append(bar->isVisible());
    });
    // The grid's sort and filter do not change what the run sends.
    child<QTableView>(*w, "dbgeFileList")->sortByColumn(UploadFileModel::ColFileName, Qt::DescendingOrder);
    // The filter leaves one of three rows in sight, yet all three are sent.
    w->findChild<QLineEdit*>(u"filterEdit1"_s)->setText(u"A-3"_s);
    QCOMPARE(child<QTableView>(*w, "dbgeFileList")->model()->rowCount(), 1);
    click(*w, "rbbUpload");
    // Three pictures give five values in steps of 25; at 0 the bar is still hidden and it shows
    // from the first step on.
    QCOMPARE(values, QList<int>({0, 25, 50, 75, 100}));
    // Upload and folder choice stay disabled for the whole run.
    QCOMPARE(enabled, QList<bool>({false, false, false, false, false}));
    QCOMPARE(shown, QList<bool>({false, true, true, true, true}));
    // When the run ends, the bar is hidden again and both buttons are enabled.
    QVERIFY(!bar->isVisible());
    QVERIFY(upload->isEnabled());
    QVERIFY(folder->isEnabled());
    QCOMPARE(m_server.requestsTo("/upload").size(), 3);
    // The first upload carries A-1.jpg, the first model row, despite the descending sort on the
    // grid.
    QCOMPARE(m_server.requests().at(0).parts[1].fileName, m_pictures->filePath(u"A-1.jpg"_s).toUtf8());
}

void TestUploadWindow::currentRowFollowsRun()
{
    // Many more rows than the grid shows: while each picture is sent, its row is the current one, in sight.
    QStringList names;
    for (int i = 1; i <= 60; ++i) {
        // Zero-padded to three digits, "A-001" to "A-060", so file-name order matches number
        // order.
        names << u"A-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
        writePicture(names.last() + u".jpg"_s);
    }
    writeConfig(m_pictures->path());
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u"})");
    m_server.answerJson("/bind", R"({"code":300})");
    auto w = open(params(names.join(u',')));
    auto* grid = child<QTableView>(*w, "dbgeFileList");
    // Fewer than fifty rows fit at first, so following the run needs scrolling.
    QVERIFY(grid->rowAt(grid->viewport()->height() - 1) < 50); // most rows out of sight at first
    QStringList sent;
    QStringList current;
    int outOfSight = 0;
    // The server calls this as each request arrives while the window's run waits for its answer,
    // so the grid's current row can be read at the moment each picture is sent.
    m_server.onRequest = [&](const ReceivedRequest& request) {
        if (request.path != "/upload") {
            return;
        }
        // The "param" part carries the upload's JSON, whose "filename" names the picture being
        // sent.
        const QJsonObject param = QJsonDocument::fromJson(request.part("param")->data).object();
        sent << param.value(u"filename"_s).toString();
        const QModelIndex at = grid->currentIndex();
        current << at.siblingAtColumn(UploadFileModel::ColFileName).data().toString();
        // Counts sends whose current row was not fully inside the viewport.
        if (!grid->viewport()->rect().contains(grid->visualRect(at))) {
            ++outOfSight;
        }
    };
    click(*w, "rbbUpload");
    QCOMPARE(sent.size(), 60);
    // For each of the 60 uploads, the current row was the picture being sent.
    QCOMPARE(current, sent);
    QCOMPARE(outOfSight, 0);
    QCOMPARE(grid->currentIndex().row(), 0); // back on the first row at the end
}

void TestUploadWindow::closeWaitsForRun()
{
    writePicture(u"A-1.jpg"_s);
    writeConfig(m_pictures->path());
    // A 300 ms upload answer leaves room for the close request at 50 ms to come in mid-run.
    answerUploadsAfter(300);
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    auto w = open(params(u"A-1"_s));
    QSignalSpy finished(w.get(), &QDialog::finished);
    bool visibleAfterClose = false;
    // Fires while the click is still inside the run; the window must report it is running and
    // refuse to disappear on close.
    QTimer::singleShot(50, w.get(), [&]() {
        QVERIFY(w->isRunning());
        w->close();
        visibleAfterClose = w->isVisible();
    });
    click(*w, "rbbUpload");
    QVERIFY(visibleAfterClose);
    // The run went on to bind even after the close request.
    QCOMPARE(m_server.requestsTo("/bind").size(), 1);
    // The window ends once, after the run, and is then hidden.
    QCOMPARE(finished.size(), 1);
    QVERIFY(!w->isVisible());
}

void TestUploadWindow::hiddenFromOutsideStopsRun()
{
    writePicture(u"A-1.jpg"_s);
    writePicture(u"A-2.jpg"_s);
    writeConfig(m_pictures->path());
    answerUploadsAfter(300);
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    auto w = open(params(u"A-1,A-2"_s));
    // Hiding the window at 50 ms, while the first upload waits on its 300 ms answer, stops the run
    // once that upload returns.
    QTimer::singleShot(50, w.get(), [&]() { w->hide(); });
    click(*w, "rbbUpload");
    // The hidden window finished its first row but sent no second upload and no bind, and raised
    // no box.
    QVERIFY(!w->isRunning());
    QCOMPARE(m_server.requestsTo("/upload").size(), 1);
    QVERIFY(m_server.requestsTo("/bind").isEmpty());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(fileList(*w)->row(0).Status, u"上传成功"_s);
    // With no bind, the uploaded picture is not moved.
    QVERIFY(QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
}

void TestUploadWindow::automaticStart_data()
{
    QTest::addColumn<bool>("autoUpload");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestUploadWindow::automaticStart()
{
    QFETCH(bool, autoUpload);
    writePicture(u"A-1.jpg"_s);
    writeConfig(m_pictures->path(), autoUpload);
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u"})");
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    auto w = open(params(u"A-1"_s));
    auto* timer = child<QTimer>(*w, "timerTask");
    // The task timer runs right after show whether or not automatic upload is on; its setting only
    // decides whether a run starts when it fires.
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 200);
    // Waits, with QTRY's default timeout, for the timer to fire and any run it started to end.
    QTRY_VERIFY(!timer->isActive());
    QTRY_VERIFY(!w->isRunning());
    QCOMPARE(m_server.requestsTo("/upload").size(), autoUpload ? 1 : 0);
    QCOMPARE(m_server.requestsTo("/bind").size(), autoUpload ? 1 : 0);
}

void TestUploadWindow::pictureRemovedAfterListing()
{
    const QString path = writePicture(u"A-1.jpg"_s);
    writeConfig(m_pictures->path());
    auto w = open(params(u"A-1"_s));
    // The picture is deleted after it was listed, so the run finds it gone.
    QVERIFY(QFile::remove(path));
    click(*w, "rbbUpload");
    QCOMPARE(fileList(*w)->row(0).Status, u"上传失败"_s);
    // The row fails with the missing path in its details, and nothing reaches the server.
    QCOMPARE(fileList(*w)->row(0).Details, u"本地文件不存在: "_s + path);
    QVERIFY(m_server.requests().isEmpty());
}

void TestUploadWindow::cutFile()
{
    const QString src = writePicture(u"A-1.jpg"_s);
    const QString missing = m_pictures->filePath(u"none.jpg"_s);
    // CutFile returns a text: "SUCCESS" or an error message naming the path; a missing source is
    // reported first.
    QCOMPARE(TFrmUploadPicture::CutFile(missing, m_pictures->filePath(u"x/none.jpg"_s), true),
        u"错误：源文件 \""_s + missing + u"\" 不存在！"_s);
    // A plain file named "blocker", so a folder below it cannot be created.
    const QString blocker = writePicture(u"blocker"_s);
    QCOMPARE(TFrmUploadPicture::CutFile(src, blocker + u"/sub/A-1.jpg"_s, true),
        u"错误：无法创建目标文件夹 \""_s + blocker + u"/sub\"！"_s);
    // An existing target, to make a copy without overwrite fail.
    const QString dst = m_pictures->filePath(u"out/A-1.jpg"_s);
    QVERIFY(QDir().mkpath(m_pictures->filePath(u"out"_s)));
    QFile old(dst);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The system's own error number of the failed copy.
    QCOMPARE(TFrmUploadPicture::CutFile(src, dst, false), u"文件复制失败！错误码："_s + QString::number(EEXIST));
    // The failed copy leaves the source in place.
    QVERIFY(QFile::exists(src));
    // With overwrite allowed, the old target is replaced, the content matches the source and the
    // source is removed.
    QCOMPARE(TFrmUploadPicture::CutFile(src, dst, true), u"SUCCESS"_s);
    QCOMPARE(TestUtil::readFile(dst), QByteArray("bytes of A-1.jpg"));
    QVERIFY(!QFile::exists(src));
}

void TestUploadWindow::screenshot()
{
    writePicture(u"A-1.jpg"_s);
    writePicture(u"A-2.jpg"_s);
    writePicture(u"B-1.png"_s);
    writePicture(u"C-1.bmp"_s);
    writeConfig(m_pictures->path() + u'/');
    // The four pictures get these answers in turn: success with an address, sent without an
    // address, a failing code, and an empty address; D-1 has no picture and so no request.
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"https://files.example/p/A-1.jpg"})");
    m_server.answerJson("/upload", R"({"code":100})");
    m_server.answerJson("/upload", R"({"code":500,"message":"签名错误"})");
    m_server.answerJson("/upload", R"({"code":100,"resultObject":""})");
    // The bind answer with code 300 shows its message in the result panel, which the screenshot
    // captures.
    m_server.answerJson("/bind", R"({"code":300,"message":"订单C已关闭，无法绑定"})");
    // No answers the failure question, so the run goes on to bind the one success.
    m_answers = {MsgBox::No};
    auto w = open(params(u"A-1,A-2,B-1,C-1,D-1"_s));
    click(*w, "rbbUpload");
    QCOMPARE(m_server.requestsTo("/bind").size(), 1);
    child<QTableView>(*w, "dbgeFileList")->clearSelection(); // the status colours show on every row
    const QImage image = w->grab().toImage();
    QVERIFY(!image.isNull());
    // The image is saved only when UPLOAD_SCREENSHOT names a target file; otherwise grabbing is
    // only checked to work.
    const QString target = qEnvironmentVariable("UPLOAD_SCREENSHOT");
    if (!target.isEmpty()) {
        QVERIFY(image.save(target));
    }
}

QTEST_MAIN(TestUploadWindow)
#include "tst_upload_window.moc"
