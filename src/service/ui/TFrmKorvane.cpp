#include "service/ui/TFrmKorvane.h"

#include "platform/core/AppPaths.h"
#include "platform/messages/TMessageWindow.h"
#include "platform/process/ProcessStart.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"
#include "service/app/TSysManage.h"
#include "service/ui/ButtonPictures.h"
#include "service/ui/TLinkLabel.h"
#include "service/ui/TPictureButton.h"
#include "service/ui/TPortEdit.h"
#include "store/TdmDatabase.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;
using ButtonPictures::State;

const QString TFrmKorvane::Phone1 = u"0571-0000 0000"_s;
const QString TFrmKorvane::Phone2 = u"400-000-0000"_s;
const QString TFrmKorvane::WebAddress = u"https://www.lanhe-print.example/"_s;

namespace
{

const QString kPortRangeText = u"请输入正确的端口号，范围（1-65535）"_s;
const QColor kGrey(128, 128, 128);

// The window's fonts, falling back to an installed CJK font where the Windows ones are missing.
QFont windowFont(const QString& family, int pixelSize)
{
    QFont font;
    font.setFamilies({family,
        family == u"宋体"_s ? u"SimSun"_s : u"Microsoft YaHei"_s,
        u"WenQuanYi Micro Hei"_s,
        u"Noto Sans CJK SC"_s});
    font.setPixelSize(pixelSize);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    widget->setPalette(pal);
}

QLabel* makeLabel(const QString& name, const QString& text, const QPoint& at, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(windowFont(u"微软雅黑"_s, 14));
    setTextColor(label, kGrey);
    label->move(at);
    label->adjustSize();
    return label;
}

TLinkLabel* makeLink(const QString& name, const QString& text, const QString& hint, const QPoint& at, QWidget* parent)
{
    auto* label = new TLinkLabel(text, parent);
    label->setObjectName(name);
    label->setFont(windowFont(u"微软雅黑"_s, 14));
    label->setToolTip(hint);
    label->move(at);
    label->adjustSize();
    return label;
}

// A caption panel: its text is centred unless the panel is one of the left-aligned lines.
QLabel* makePanel(const QString& name,
    const QString& text,
    const QRect& geometry,
    QWidget* parent,
    Qt::Alignment horizontal = Qt::AlignHCenter)
{
    auto* panel = new QLabel(text, parent);
    panel->setObjectName(name);
    panel->setFont(windowFont(u"微软雅黑"_s, 14));
    panel->setAlignment(horizontal | Qt::AlignVCenter);
    panel->setGeometry(geometry);
    setTextColor(panel, kGrey);
    return panel;
}

std::array<QPixmap, 3> applyPictures()
{
    return {ButtonPictures::applyPicture(State::Normal),
        ButtonPictures::applyPicture(State::Hover),
        ButtonPictures::applyPicture(State::Pressed)};
}

std::array<QPixmap, 3> closePictures()
{
    return {ButtonPictures::closePicture(State::Normal),
        ButtonPictures::closePicture(State::Hover),
        ButtonPictures::closePicture(State::Pressed)};
}

} // namespace

TFrmKorvane::TFrmKorvane(TSysManage& sysManage, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , m_sysManage(sysManage)
    , m_window(std::make_unique<TMessageWindow>(TSysManage::Title()))
{
    setObjectName(u"TFrmKorvane"_s);
    setWindowTitle(TSysManage::Title());
    setWindowIcon(QIcon(ButtonPictures::programIcon()));
    setFixedSize(450, 259);
    setFont(windowFont(u"宋体"_s, 14));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    m_window->setMessageHandler([this](WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM) {
        return msg == WinMsg::WM_QXPRINT ? WMQXPrint(wParam) : 0;
    });

    buildControls();
    buildTray();
    // The end of the desktop session asks the application to quit, which the hiding close would refuse.
    qApp->installEventFilter(this);

    // The upgrade timer runs from the moment the window exists, whatever the creation steps do.
    tmrUpgrade = new QTimer(this);
    tmrUpgrade->setObjectName(u"tmrUpgrade"_s);
    tmrUpgrade->setInterval(1000);
    connect(tmrUpgrade, &QTimer::timeout, this, &TFrmKorvane::tmrUpgradeTimer);
    tmrUpgrade->start();

    FormCreate();
}

TFrmKorvane::~TFrmKorvane() = default;

void TFrmKorvane::buildControls()
{
    rpnTitle = new QLabel(u"  "_s + TSysManage::Title(), this);
    rpnTitle->setObjectName(u"rpnTitle"_s);
    rpnTitle->setGeometry(0, 0, 450, 42);
    rpnTitle->setAutoFillBackground(true);
    QPalette titlePal = rpnTitle->palette();
    titlePal.setColor(QPalette::Window, ButtonPictures::TitleColor);
    titlePal.setColor(QPalette::WindowText, Qt::white);
    rpnTitle->setPalette(titlePal);
    rpnTitle->setFont(windowFont(u"微软雅黑"_s, 19));
    rpnTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rpnTitle->installEventFilter(this);

    rpnClose = new TPictureButton(closePictures(), QRect(0, 0, 50, 42), QSize(50, 42), rpnTitle);
    rpnClose->setObjectName(u"rpnClose"_s);
    rpnClose->picture()->setObjectName(u"imgClose"_s);
    rpnClose->setGeometry(400, 0, 50, 42);
    connect(rpnClose, &TPictureButton::clicked, this, &QWidget::close);

    makeLabel(u"Label1"_s, u"服务端口："_s, QPoint(64, 91), this);
    auto* portFrame = new QLabel(this);
    portFrame->setObjectName(u"RzPanel1"_s);
    portFrame->setGeometry(140, 85, 147, 34);
    // The window is white by design: a dark desktop theme must not turn the port box dark either (a style sheet,
    // since the frame's style sheet makes the box's own palette count for nothing).
    portFrame->setStyleSheet(u"#RzPanel1 { background: white; border: 1px solid #c8c8c8; border-radius: 4px; }"
                             "#redtPort { background: white; color: black; }"_s);
    redtPort = new TPortEdit(portFrame);
    redtPort->setObjectName(u"redtPort"_s);
    redtPort->setGeometry(6, 4, 136, 28);
    redtPort->setFrame(false);
    // Neither a label nor a panel: the window's own font (set here, since the frame's style sheet hides it).
    redtPort->setFont(font());
    redtPort->setToolTip(u"范围（1-65535）"_s);
    redtPort->setText(u"8889"_s);

    connect(redtPort, &QLineEdit::textChanged, this, &TFrmKorvane::redtPortChange);

    auto* background = new QLabel(this);
    background->setObjectName(u"imgBackground"_s);
    background->setGeometry(309, 84, 98, 46);
    background->setPixmap(ButtonPictures::applyBackground());
    rpnSave = new TPictureButton(applyPictures(), QRect(0, 2, 70, 32), QSize(80, 40), this);
    rpnSave->setObjectName(u"rpnSave"_s);
    rpnSave->picture()->setObjectName(u"imgSave"_s);
    rpnSave->setGeometry(322, 84, 71, 34);
    connect(rpnSave, &TPictureButton::clicked, this, [this] { guarded([this] { ApplyPort(); }); });

    makeLabel(u"Label3"_s, u"客服电话："_s, QPoint(64, 136), this);
    lblPhone1 = makeLink(u"lblPhone1"_s, Phone1, u"点击复制号码"_s, QPoint(136, 136), this);
    lblPhone2 = makeLink(u"lblPhone2"_s, Phone2, u"点击复制号码"_s, QPoint(248, 136), this);
    connect(lblPhone1, &TLinkLabel::clicked, this, [this] { copyPhone(lblPhone1); });
    connect(lblPhone2, &TLinkLabel::clicked, this, [this] { copyPhone(lblPhone2); });
    makeLabel(u"Label4"_s, u"岚禾官网："_s, QPoint(64, 166), this);
    lblURL = makeLink(u"lblURL"_s, WebAddress, u"点击打开网址"_s, QPoint(136, 166), this);
    connect(lblURL, &TLinkLabel::clicked, this, [this] { guarded([this] { lblURLClick(); }); });
    lblVersion = makeLabel(u"lblVersion"_s, {}, QPoint(64, 194), this);
    lblVersion->resize(300, 20);

    // Status bar: message line on the left, " 服务状态：" with the state and the port on the right.
    auto* statusBar = new QWidget(this);
    statusBar->setObjectName(u"RzPanel2"_s);
    statusBar->setGeometry(0, 229, 450, 30);
    statusBar->setStyleSheet(u"#RzPanel2 { background: white; border-top: 2px groove #d8d8d8; }"_s);
    statusBar->setAttribute(Qt::WA_StyledBackground);
    rpnMsg = makePanel(u"rpnMsg"_s, {}, QRect(17, 2, 261, 28), statusBar, Qt::AlignLeft);
    QFont msgFont = windowFont(u"微软雅黑"_s, 12);
    msgFont.setItalic(true);
    rpnMsg->setFont(msgFont);
    setTextColor(rpnMsg, ButtonPictures::TitleColor);
    makePanel(u"RzPanel5"_s, u" 服务状态："_s, QRect(278, 2, 80, 28), statusBar);
    rpnServiceStatus = makePanel(u"rpnServiceStatus"_s, u"关闭"_s, QRect(358, 2, 38, 28), statusBar);
    setTextColor(rpnServiceStatus, QColor(255, 0, 0));
    rpnPort = makePanel(u"rpnPort"_s, {}, QRect(396, 2, 54, 28), statusBar);

    // The thin window border, drawn above the title and status bars.
    auto* border = new QFrame(this);
    border->setObjectName(u"windowBorder"_s);
    border->setGeometry(rect());
    border->setFrameShape(QFrame::Box);
    border->setStyleSheet(u"#windowBorder { border: 1px solid #a0a0a0; }"_s);
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    border->raise();

    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
}

void TFrmKorvane::buildTray()
{
    pmTrayIcon = new QMenu(this);
    pmTrayIcon->setObjectName(u"pmTrayIcon"_s);
    miShow = pmTrayIcon->addAction(u"设置"_s);
    miShow->setObjectName(u"miShow"_s);
    pmTrayIcon->addSeparator()->setObjectName(u"N2"_s);
    miExit = pmTrayIcon->addAction(u"退出"_s);
    miExit->setObjectName(u"miExit"_s);
    connect(miShow, &QAction::triggered, this, &TFrmKorvane::miShowClick);
    connect(miExit, &QAction::triggered, this, &TFrmKorvane::Quit);
    connect(pmTrayIcon, &QMenu::aboutToShow, this, &TFrmKorvane::pmTrayIconPopup);

    // Boxes must not block the tray: its menu (and "退出") stays usable while one waits for an answer.
    MsgBox::setApplicationModal(false);

    // On X11 the icon is shown whether or not a tray runs now: a tray host that starts later (an auto-started
    // Korvane often comes before the panel) or restarts gets it. Platforms that can have no tray at all
    // (offscreen) get no icon; another program then shows the window with WM_QXPRINT 3, as a second start of
    // Korvane does.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && QGuiApplication::platformName() != u"xcb"_s) {
        return;
    }
    RzTrayIcon = new QSystemTrayIcon(QIcon(ButtonPictures::programIcon()), this);
    RzTrayIcon->setObjectName(u"RzTrayIcon"_s);
    RzTrayIcon->setToolTip(u"打印助手"_s);
    RzTrayIcon->setContextMenu(pmTrayIcon);
    connect(RzTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            miShowClick();
        }
    });
    RzTrayIcon->show();
}

/// The creation steps, in order; an error shows in the error box and skips the steps after it.
void TFrmKorvane::FormCreate()
{
    try {
        const QPointer<TFrmKorvane> self(this);
        m_sysManage.SetStateCallback([self](bool active, int port) {
            if (self) {
                self->ShowServiceState(active, port);
            }
        });
        m_sysManage.OnShowMsg = [self](const QString& text) {
            if (self) {
                self->ShowMsg(text);
            }
        };

        // Shown before the steps that may fail, so that "应用" after a failed start opens the user's port.
        redtPort->setText(QString::number(m_sysManage.LoadPort()));
        QString databaseError;
        if (!m_sysManage.OpenDatabase(&databaseError)) {
            throw EPlatformError(databaseError);
        }
        m_sysManage.database()->ClearErrRecord(30);

        redtPort->setText(QString::number(m_sysManage.LoadPort()));
        ApplyPort();
        // The message line alone goes unseen at the start, while another user's Korvane serves this user's pages.
        if (const QString warning = m_sysManage.OtherUsersPortWarning(); !warning.isEmpty()) {
            ShowMsgBoxKorvane(warning, 1);
        }

        if (!m_sysManage.IsAutoRun()) {
            m_sysManage.SetAutoRun(true);
        }

        lblVersion->setText(u"版本号："_s + GetFileVersion());
    } catch (const EPlatformError& e) {
        ShowErrorBox(e.message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    }
}

template <typename F> void TFrmKorvane::guarded(F handler)
{
    try {
        handler();
    } catch (const EPlatformError& e) {
        ShowErrorBox(e.message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    }
}

WinMsg::HWND TFrmKorvane::handle() const
{
    return m_window->handle();
}

WinMsg::LRESULT TFrmKorvane::WMQXPrint(WinMsg::WPARAM wParam)
{
    switch (wParam) {
    case 1:
        // A Korvane that is ending is no longer running: one started now (as after an upgrade) must go on. Its
        // service is closed first thing at the end of the run, before the workers are waited for.
        return quitRequested() ? 0 : 2;
    case 3:
        if (!quitRequested()) { // an ending Korvane does not come back on screen
            show();
            raise();
            activateWindow();
        }
        return 0;
    case 4:
        hide();
        return 0;
    case 5:
        // Answer the sender first, then quit from the event loop.
        QMetaObject::invokeMethod(this, &TFrmKorvane::Quit, Qt::QueuedConnection);
        return 0;
    default:
        return 0;
    }
}

void TFrmKorvane::ShowMsg(const QString& text)
{
    rpnMsg->setText(text);
    rpnMsg->setToolTip(text);
}

void TFrmKorvane::ShowServiceState(bool active, int port)
{
    rpnServiceStatus->setText(active ? u"开启"_s : u"关闭"_s);
    setTextColor(rpnServiceStatus, active ? QColor(0, 128, 0) : QColor(255, 0, 0));
    rpnPort->setText(active ? QString::number(port) : QString());
}

void TFrmKorvane::ApplyPort()
{
    ShowMsg({});
    qint64 port = 0;
    if (!Text::parseInteger(redtPort->text(), &port) || port < 1 || port > 65535) {
        ShowMsg(kPortRangeText);
        return;
    }
    m_sysManage.StartService(int(port));
    // Saved also when the port was in use or refused.
    m_sysManage.SavePort(int(port));
}

void TFrmKorvane::redtPortChange()
{
    ShowMsg({});
    qint64 value = 0;
    if (!redtPort->text().isEmpty() && !Text::parseInteger(redtPort->text(), &value)) {
        redtPort->clear();
    }
}

void TFrmKorvane::copyPhone(const QLabel* label)
{
    ShowMsg({});
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(label->text());
    ShowMsg(u"已复制："_s + clipboard->text());
}

void TFrmKorvane::lblURLClick()
{
    ShowMsg({});
    ProcessStart::OpenWithDefaultProgram(lblURL->text());
}

void TFrmKorvane::miShowClick()
{
    if (isHidden()) {
        show();
        raise();
        activateWindow();
    }
}

void TFrmKorvane::pmTrayIconPopup()
{
    miShow->setEnabled(isHidden());
}

void TFrmKorvane::tmrUpgradeTimer()
{
    tmrUpgrade->stop();
    StartUpgrade();
}

QString TFrmKorvane::GetFileVersion()
{
    return QStringLiteral(KORVANE_VERSION);
}

bool TFrmKorvane::StartUpgrade()
{
    auto fail = [this](const QString& info, const QString& text) {
        if (TdmDatabase* database = m_sysManage.database()) {
            database->WriteErrRecord({}, {}, {}, u"升级"_s, info);
        }
        ShowMsgBoxKorvane(text, 1);
        return false;
    };
    const QString path = AppPaths::programFile(u"Vantrel"_s);
    if (!QFileInfo(path).isFile()) {
        const QString text = u"找不到升级模块，请联系系统管理人员解决！"_s;
        return fail(text, text);
    }
    try {
        // An argument vector: a program folder with blanks stays one path.
        const QStringList arguments {WinMsg::handleToString(handle()), u"UpgradeInfo"_s, u"Korvane"_s, u"Korvane"_s};
        if (ProcessStart::StartProgram(path, arguments) > 31) {
            return true;
        }
        const QString text = u"调用升级模块时返回值异常，请联系系统管理人员解决！"_s;
        return fail(text, text);
    } catch (const std::exception& e) {
        return fail(u"调用升级模块时报错："_s + QString::fromUtf8(e.what()),
            u"调用升级模块时发生异常，请联系系统管理人员解决！"_s);
    }
}

void TFrmKorvane::Quit()
{
    m_closeQuery = false;
    // The end of the run still serves timers while the service's workers finish: the upgrade must not start then.
    tmrUpgrade->stop();
    close();
    // Before the message loop runs (a box of the creation steps is open) this does nothing; the main routine
    // then sees quitRequested() and does not start the loop.
    QCoreApplication::quit();
}

bool TFrmKorvane::quitRequested() const
{
    return !m_closeQuery;
}

void TFrmKorvane::closeEvent(QCloseEvent* event)
{
    if (m_closeQuery) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
}

bool TFrmKorvane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::Quit && m_closeQuery) {
        Quit(); // the session's end: the same clean quit as "退出"
        return true;
    }
    if (watched != rpnTitle) {
        return QWidget::eventFilter(watched, event);
    }
    // The title bar drags the window: the window system moves it where it can, otherwise the mouse does.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_dragging = !(windowHandle() && windowHandle()->startSystemMove());
        m_dragOffset = mouse->globalPosition().toPoint() - pos();
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
