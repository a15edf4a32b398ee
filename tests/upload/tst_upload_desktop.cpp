// The picture-upload window on an office desktop: screens of the sizes office staff use (the offscreen
// platform is given a 1024x600 netbook screen, a 1366x768 office screen and an 800x600 one) and a Chinese
// desktop with Qt's texts installed as Tessling installs them.
#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtTranslations.h"
#include "upload/TFrmUploadPicture.h"
#include "util/TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

class TestUploadDesktop : public QObject
{
    Q_OBJECT

public:
    /// Runs before the application object, which reads both: the screens come from the platform's
    /// configuration file, the language from the environment.
    static void initMain()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + TestUtil::fixture(u"upload/screens.json"_s).toLocal8Bit());
        qputenv("LANG", "zh_CN.UTF-8");
        qputenv("LC_ALL", "zh_CN.UTF-8");
        qputenv("LANGUAGE", "zh_CN");
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void folderChooserReadsChinese();

private:
    std::unique_ptr<QTemporaryDir> m_program;
    QStringList m_boxes;
};

void TestUploadDesktop::initTestCase()
{
    QVERIFY2(QtTranslations::install(*qApp), "qtbase_zh_CN.qm not found: is qt6-translations-l10n installed?");
}

void TestUploadDesktop::init()
{
    m_program = std::make_unique<QTemporaryDir>();
    QVERIFY(m_program->isValid());
    AppPaths::setProgramDirForTesting(m_program->path());
    TIniFile ini(m_program->filePath(u"Config.ini"_s));
    QVERIFY(ini.writeString(u"图片上传配置"_s, u"图片文件夹"_s, m_program->path() + u'/'));
    m_boxes.clear();
    MessageBoxHook::install([this](int kind, const QString&, const QString& text) {
        m_boxes.append(text);
        return MsgBox::defaultButton(kind);
    });
}

void TestUploadDesktop::cleanup()
{
    MessageBoxHook::clear();
    AppPaths::setProgramDirForTesting({});
    m_program.reset();
}

void TestUploadDesktop::windowFitsTheScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("screenSize");
    QTest::addColumn<bool>("designSize"); // room for the window's own 902x624

    QTest::newRow("1024x600 netbook") << u"netbook"_s << QSize(1024, 600) << false;
    QTest::newRow("1366x768 office screen") << u"office"_s << QSize(1366, 768) << true;
    QTest::newRow("800x600") << u"small"_s << QSize(800, 600) << false;
}

void TestUploadDesktop::windowFitsTheScreen()
{
    QFETCH(QString, screen);
    QFETCH(QSize, screenSize);
    QFETCH(bool, designSize);
    QScreen* target = nullptr;
    for (QScreen* each : QGuiApplication::screens()) {
        if (each->name() == screen) {
            target = each;
        }
    }
    QVERIFY2(target, "the offscreen platform did not read tests/fixtures/upload/screens.json");
    QCOMPARE(target->size(), screenSize);
    const QRect area = target->availableGeometry();

    // Owned by a hidden main form, as Tessling creates it.
    QWidget owner;
    owner.setScreen(target);
    TFrmUploadPicture window(&owner);
    window.setScreen(target);
    window.ParamText = u"{\"imgNames\":\"\",\"uploadFileLocation\":0}"_s;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));

    const QRect frame = window.frameGeometry();
    QVERIFY2(area.contains(frame),
        qPrintable(u"frame %1,%2 %3x%4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    if (designSize) {
        QCOMPARE(window.size(), QSize(902, 624));
    }
    // Everything at the bottom is on the screen, the progress bar's place included.
    for (const char* name : {"rbbUpload",
             "rbbSetPictureDir",
             "rbbClose",
             "rckbAutoUpload",
             "rckbUploadSuccessAutoClose",
             "rpbUploadPicture"}) {
        const QWidget* control = window.findChild<QWidget*>(QLatin1String(name));
        QVERIFY2(control, name);
        if (control->isHidden()) {
            control = control->parentWidget(); // the bar, hidden between runs, keeps its place
        }
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        QVERIFY2(area.contains(onScreen), name);
        QVERIFY2(window.rect().contains(QRect(control->mapTo(&window, QPoint(0, 0)), control->size())), name);
    }
    window.close();
}

void TestUploadDesktop::folderChooserReadsChinese()
{
    // "图片文件夹" opens Qt's own file dialog: its type column names a folder in Chinese.
    QVERIFY(QDir(m_program->path()).mkdir(u"已上传"_s));
    TFrmUploadPicture window;
    window.ParamText = u"{\"imgNames\":\"\",\"uploadFileLocation\":0}"_s;
    window.show();
    QString title;
    QString folderType;
    int polls = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        const auto* model = dialog->findChild<QFileSystemModel*>();
        const QModelIndex folder = model ? model->index(m_program->filePath(u"已上传"_s)) : QModelIndex();
        if (folder.isValid()) {
            title = dialog->windowTitle();
            folderType = folder.siblingAtColumn(2).data().toString();
        }
        if (!folderType.isEmpty() || ++polls > 400) { // 20 s: never left waiting on a modal dialog
            dialog->reject();
        }
    });
    poll.start(50);
    window.findChild<QPushButton*>(u"rbbSetPictureDir"_s)->click();
    poll.stop();
    QCOMPARE(title, u"设置图片文件夹"_s);
    QCOMPARE(folderType, u"文件夹"_s);
    // Cancelled: the folder stays.
    QCOMPARE(window.findChild<QLineEdit*>(u"redtPictureDir"_s)->text(), m_program->path() + u'/');
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u'\n')));
    window.close();
}

QTEST_MAIN(TestUploadDesktop)
#include "tst_upload_desktop.moc"
