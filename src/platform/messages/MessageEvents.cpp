/*
 * Registers each event class's type number with Qt once, in a function-local static, so every
 * instance of a class shares one type that no other event uses.
 */
#include "platform/messages/MessageEvents.h"

namespace WinMsg::Detail
{

DrainEvent::DrainEvent()
    : QEvent(eventType())
{
}

QEvent::Type DrainEvent::eventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

PostedMessageEvent::PostedMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
    : QEvent(eventType())
    , msg(msg)
    , wParam(wParam)
    , lParam(lParam)
{
}

QEvent::Type PostedMessageEvent::eventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace WinMsg::Detail
