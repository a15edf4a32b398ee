#pragma once

#include "readers/remote/ReaderCall.h"

#include <QMutex>
#include <QString>
#include <atomic>

class QThreadPool;

/// Korvane's side of its reader module: the program KorvaneReaders beside Korvane, which loads and calls the
/// vendor reader libraries, so that a library that crashes or hangs costs one reply and never the service.
///
/// Each client runs one module process, started on the first call (never through a shell) with nothing but
/// its end of a socket pair (as its standard input; output and errors go to /dev/null) and Korvane's folder
/// to search first. Calls run one at a time in the order they take the client's lock; the module keeps its
/// libraries loaded between calls, as the in-process readers did.
///
/// A module that dies during a call (a signal, an exit) answers that call with a failure naming the library
/// and the signal; a call that has not returned within callTimeoutMs() has its module killed and answers a
/// failure saying the reader did not answer. Either way the module is reaped at once and the next call
/// starts a fresh one. The module ends when its pipe closes: when the client goes, when Korvane ends or is
/// killed.
///
/// Thread-safe. While a caller waits (for the lock or for the module), a worker of the pool given to
/// setWorkerPool() is handed back to the pool, so that requests which are not reader calls never wait for one.
class ReaderClient
{
public:
    /// The module's file name, beside Korvane.
    static constexpr const char* ProgramName = "KorvaneReaders";
    /// Time a call may take before its module is killed (KORVANE_READER_TIMEOUT_MS shortens it for tests).
    static constexpr int CallTimeoutMs = 30000;

    /// Independent kinds of reader: a hang in one holds no request of the others.
    enum class Lane {
        MembershipCard,
        IdentityCard,
        Version,
    };

    /// @return the process-wide client of @p lane, running AppPaths::programFile(ProgramName) on the program
    ///         folder; made on the first use.
    static ReaderClient& lane(Lane lane);
    /// @return the time limit of one call in milliseconds.
    static int callTimeoutMs();
    /// The service's worker pool: a worker of it that waits for a reader call is handed back to the pool
    /// meanwhile (QThreadPool::releaseThread), so the pool runs other requests.
    static void setWorkerPool(QThreadPool* pool);
    /// Forgets @p pool when it is the one set; call before it goes, once its workers have finished.
    static void clearWorkerPool(QThreadPool* pool);

    /// Marks a stretch in which the calling thread waits for readers (a lock held around several calls):
    /// a worker of the pool given to setWorkerPool() is handed back to it meanwhile. Nests; call() makes one.
    class Waiting
    {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        QThreadPool* m_pool = nullptr;
    };

    /// @param program the module's executable
    /// @param libraryFolder the folder whose libraries the module loads first (then the library path)
    ReaderClient(const QString& program, const QString& libraryFolder);
    /// Closes the pipe and reaps the module (killing it when it does not end within two seconds).
    ~ReaderClient();

    ReaderClient(const ReaderClient&) = delete;
    ReaderClient& operator=(const ReaderClient&) = delete;

    /// Runs @p call in the module, starting one when none runs.
    /// @return the module's result; a failure with the reason when the module cannot start, stops during
    ///         the call or does not answer in time
    ReaderResult call(const ReaderCall& call);

    /// @return the running module's process id, or 0.
    qint64 processId() const;

private:
    bool startModule(QString* error);
    /// Ends the module: closes the pipe, kills it when @p kill, and reaps it.
    /// @return the wait status
    int stopModule(bool kill);
    bool moduleGone() const;

    QString m_program;
    QString m_libraryFolder;
    QMutex m_mutex; // guards the calls and the two fields below
    int m_fd = -1;
    std::atomic<qint64> m_pid {0};
};
