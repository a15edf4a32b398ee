#pragma once

#include "platform/messages/WindowMessages.h"

#include <QWidget>
#include <memory>

class QLabel;
class QMenu;
class QAction;
class QSystemTrayIcon;
class QTimer;
class TLinkLabel;
class TMessageWindow;
class TPictureButton;
class TPortEdit;
class TSysManage;

/// Korvane's main form: the small borderless settings window behind the tray icon.
///
/// Created hidden. Its creation opens the local database and purges old error records, opens the service on
/// the port of Config.ini and saves it, writes the auto-start entry when it differs and shows the version; an
/// error in one of these steps is shown in the error box and skips the remaining ones. One second after
/// creation it starts the upgrade module once.
///
/// Its message window, titled like the application, answers WM_QXPRINT from other programs: 1 answers 2
/// (running test), 3 shows the window, 4 hides it, 5 quits, anything else answers 0. Once Quit() has been
/// called, 1 answers 0 and 3 shows nothing: a Korvane started while this one ends goes on.
/// Closing the window only hides it; Quit() (the tray menu's exit item, WM_QXPRINT 5, SIGTERM, SIGHUP, the session's
/// end asking the application to quit) ends the message loop. The tray icon is shown as soon as a tray exists, also one
/// that starts after Korvane; message boxes do not block it.
class TFrmKorvane : public QWidget
{
    Q_OBJECT

public:
    explicit TFrmKorvane(TSysManage& sysManage, QWidget* parent = nullptr);
    ~TFrmKorvane() override;

    /// @return the main form's window handle (0 when the message folder is unusable).
    WinMsg::HWND handle() const;

    /// Shows @p text in the message line and as its tooltip; an empty text clears the line.
    void ShowMsg(const QString& text);
    /// Shows the service state: "开启" in green with the port, or "关闭" in red without it.
    void ShowServiceState(bool active, int port);
    /// Checks the port box and opens the service on its port, then saves the port.
    /// @throws EPlatformError when the port can be neither opened nor reported, or cannot be saved
    void ApplyPort();
    /// Starts the upgrade module "Vantrel" beside the program with the window handle, "UpgradeInfo",
    /// "Korvane" and "Korvane". A failure is recorded (ErrType "升级") and shown in a warning box.
    /// @return true when it was started
    bool StartUpgrade();
    /// @return the program's file version ("1.0.0.19").
    static QString GetFileVersion();

    /// Ends Korvane: closing is no longer turned into hiding, the window closes and the message loop ends.
    void Quit();
    /// @return true once Quit() has been called.
    bool quitRequested() const;

    /// Copy of the customer-service numbers and the web address shown.
    static const QString Phone1;
    static const QString Phone2;
    static const QString WebAddress;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildTray();
    void FormCreate();
    WinMsg::LRESULT WMQXPrint(WinMsg::WPARAM wParam);
    void redtPortChange();
    void copyPhone(const QLabel* label);
    void lblURLClick();
    void miShowClick();
    void pmTrayIconPopup();
    void tmrUpgradeTimer();
    /// Runs a click handler; an error it raises is shown in the error box.
    template <typename F> void guarded(F handler);

    TSysManage& m_sysManage;
    std::unique_ptr<TMessageWindow> m_window;
    bool m_closeQuery = true;
    bool m_dragging = false;
    QPoint m_dragOffset;

    QLabel* rpnTitle = nullptr;
    TPictureButton* rpnClose = nullptr;
    TPortEdit* redtPort = nullptr;
    TPictureButton* rpnSave = nullptr;
    TLinkLabel* lblPhone1 = nullptr;
    TLinkLabel* lblPhone2 = nullptr;
    TLinkLabel* lblURL = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* rpnMsg = nullptr;
    QLabel* rpnServiceStatus = nullptr;
    QLabel* rpnPort = nullptr;
    QMenu* pmTrayIcon = nullptr;
    QAction* miShow = nullptr;
    QAction* miExit = nullptr;
    QSystemTrayIcon* RzTrayIcon = nullptr;
    QTimer* tmrUpgrade = nullptr;
};
