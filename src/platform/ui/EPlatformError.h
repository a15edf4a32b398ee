#pragma once

#include <QString>
#include <stdexcept>

/// Base of the project's own exceptions: carries the message as a QString (what() gives its UTF-8 form).
class EPlatformError : public std::runtime_error
{
public:
    explicit EPlatformError(const QString& message);

    QString message() const;

private:
    QString m_message;
};
