#include "service/app/DisplayLossWatch.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <atomic>

namespace
{

QtMessageHandler s_previous = nullptr;
std::function<void()> s_onLost; // set and cleared on the main thread only
std::atomic<bool> s_handling {false};

void watch(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    s_previous(type, context, message);
    // The wording is Qt's own (its X11 platform plugin), the only sign of the loss before it exits.
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke"))
        || QThread::currentThread() != QCoreApplication::instance()->thread() || !s_onLost
        || s_handling.exchange(true)) {
        return;
    }
    s_onLost();
}

} // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> onLost)
{
    s_onLost = std::move(onLost);
    s_previous = qInstallMessageHandler(watch);
}

DisplayLossWatch::~DisplayLossWatch()
{
    qInstallMessageHandler(s_previous);
    s_onLost = nullptr;
}
