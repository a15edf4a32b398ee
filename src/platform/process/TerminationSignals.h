#pragma once

#include <QList>
#include <QObject>
#include <functional>

class QSocketNotifier;

/// Turns termination signals (SIGTERM and SIGHUP at the end of a session, SIGINT for Ctrl-C in a terminal)
/// into a call on the main thread, so that the program ends through its normal path. One instance per
/// process; the default handlers are restored when it goes away.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    /// @param signalNumbers the signals to catch, e.g. {SIGTERM, SIGINT}
    TerminationSignals(const QList<int>& signalNumbers, std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// @return false when the handlers could not be installed.
    bool isValid() const
    {
        return m_notifier != nullptr;
    }

private:
    QList<int> m_signals;
    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
