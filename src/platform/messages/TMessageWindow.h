#pragma once

#include "platform/messages/WindowMessages.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

/// A hidden message window. It belongs to the thread that creates it (do not move it to another thread) and is
/// served there, through the thread's event loop or while that thread waits in a blocking send.
///
/// Handling: override windowProc/copyData, or set handlers; without either, every message answers 0.
/// Destroying the window removes it from findWindow at once; messages still on their way then answer 0.
class TMessageWindow : public QObject
{
    Q_OBJECT

public:
    using MessageHandler =
        std::function<WinMsg::LRESULT(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam)>;
    using CopyDataHandler =
        std::function<WinMsg::LRESULT(WinMsg::HWND fromHwnd, quintptr dwData, const QByteArray& data)>;

    /// Creates the window; @p title (may be empty) makes it findable by WinMsg::findWindow.
    explicit TMessageWindow(const QString& title = QString(), QObject* parent = nullptr);
    ~TMessageWindow() override;

    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    /// @return the window's handle; 0 only when the window could not be created (see errorString()).
    WinMsg::HWND handle() const;
    /// @return false when the window could not be created (message folder unusable); it then receives nothing.
    bool isValid() const;
    QString errorString() const;

    QString title() const;
    void setTitle(const QString& title);

    void setMessageHandler(MessageHandler handler);
    void setCopyDataHandler(CopyDataHandler handler);

protected:
    /// Handles a sent or posted message (not copy data). The default calls the message handler, else answers 0.
    virtual WinMsg::LRESULT windowProc(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam);
    /// Handles copy data. The default calls the copy-data handler, else answers 0.
    virtual WinMsg::LRESULT copyData(WinMsg::HWND fromHwnd, quintptr dwData, const QByteArray& data);

    bool event(QEvent* e) override;

private:
    class Private;
    friend class Private;
    std::unique_ptr<Private> d;
};
