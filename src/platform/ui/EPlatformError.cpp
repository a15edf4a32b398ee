/*
 * Keeps the QString for message() beside the UTF-8 copy that std::runtime_error holds for what().
 */
#include "platform/ui/EPlatformError.h"

EPlatformError::EPlatformError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString EPlatformError::message() const
{
    return m_message;
}
