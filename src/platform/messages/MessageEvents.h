#pragma once

#include "platform/messages/WindowMessages.h"

#include <QEvent>

// Events that carry messages to a window's owner thread.
namespace WinMsg::Detail
{

/// Tells a window's thread to handle its queued in-process sent messages.
class DrainEvent : public QEvent
{
public:
    DrainEvent();
    static QEvent::Type eventType();
};

/// A posted message.
class PostedMessageEvent : public QEvent
{
public:
    PostedMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam);
    static QEvent::Type eventType();

    const UINT msg;
    const WPARAM wParam;
    const LPARAM lParam;
};

} // namespace WinMsg::Detail
