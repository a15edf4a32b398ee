#pragma once

#include <functional>

/// Catches the loss of the X display (the X session ended without a session manager telling Korvane). Qt
/// then ends the process with code 1 right after its warning "The X11 connection broke", from inside the
/// event loop; this calls the handler first, on the main thread, so that Korvane can end as after a quit.
/// No event loop can run in the handler any more, and it does not return to Qt: it must end the process.
/// One instance per process; Qt's previous message handler is restored when it goes away.
class DisplayLossWatch
{
public:
    explicit DisplayLossWatch(std::function<void()> onLost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;
};
