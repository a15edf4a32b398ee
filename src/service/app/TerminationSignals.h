#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

/// Turns SIGTERM, SIGINT and SIGHUP (the end of a session, Ctrl-C, a closed terminal) into a call on the main thread,
/// so that the program quits through its normal path. One instance per process; the handlers are restored when it goes
/// away.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// @return false when the handlers could not be installed.
    bool isValid() const
    {
        return m_notifier != nullptr;
    }

private:
    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
