#include "platform/ui/TApplication.h"

#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

/**
 * Delivers @p event like QApplication does, but an exception escaping the receiver's handler is shown in the
 * error box and the event counts as not handled, so the window stays open and the program goes on.
 */
bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EPlatformError& e) {
        ShowErrorBox(e.message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("未知错误"));
    }
    return false;
}
