#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <atomic>
#include <memory>

/// Test hooks of the server: what to do with calls whose name matches a pattern.
class MwCallHooks
{
public:
    enum class Kind {
        Delay, ///< answer after a pause
        Drop, ///< never answer
        Disconnect, ///< close the client's connection instead of answering
    };

    struct Action {
        int delayMs = 0;
        bool drop = false;
        bool disconnect = false;
    };

    /// Adds a hook from "PATTERN[@N][=MS]": PATTERN is a call name with * wildcards ("RemoteFiles/19",
    /// "SQL", "FileTransfer/*"); @N acts from the Nth matching call on (default 1); =MS is the pause
    /// of a delay. @return false when the text is malformed.
    bool add(Kind kind, const QString& rule);
    /// @return what to do with the call named @p callName; counts the call for every matching hook.
    Action actionFor(const QString& callName) const;
    bool isEmpty() const;

private:
    struct Hook {
        Kind kind = Kind::Delay;
        QRegularExpression pattern;
        int from = 1;
        int delayMs = 0;
        std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
    };
    QList<Hook> m_hooks; // fixed once the server listens; the counters are atomic
};
