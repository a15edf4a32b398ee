#pragma once

#include "readers/remote/ReaderCall.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <thread>

/// Korvane's side of its reader module: the program KorvaneReaders beside Korvane, which loads and calls the
/// vendor reader libraries, so that a library that crashes or hangs costs one reply and never the service.
///
/// Each client has one thread of its own and runs one module process, started on the first call (never
/// through a shell) as the leader of a new process group, with its end of a socket pair as descriptor 3,
/// /dev/null as standard input, output and errors, no other descriptor, and Korvane's folder to search
/// first. The client's thread runs the jobs given to post() one after another, in their order; the calls
/// they make (call()) go to the module, which keeps its libraries loaded between calls, as the in-process
/// readers did. Requests that wait for a reader thus wait in that queue, not each in a thread of its own.
///
/// The client watches the module process itself (a pidfd), not only the pipe, which a child the library
/// forked may still hold. A module that dies during a call answers that call with a failure naming the
/// library and the signal; a call that has not returned within callTimeoutMs() has its module killed and
/// answers a failure saying the reader did not answer; an answer that is not a frame of the protocol for the
/// running call has its module killed and answers one failure. A module that dies between calls is reaped
/// at once. Whenever a module ends, what is left of its process group is killed and it is reaped; the next
/// call starts a fresh one. The module also ends, with its group, when its pipe closes: when the client
/// goes, when Korvane ends or is killed.
///
/// Thread-safe.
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

    /// @param program the module's executable
    /// @param libraryFolder the folder whose libraries the module loads first (then the library path)
    ReaderClient(const QString& program, const QString& libraryFolder);
    /// Ends a call that still runs (killing its module), runs the jobs still queued (their calls fail at
    /// once), ends the module and its group and reaps it.
    ~ReaderClient();

    ReaderClient(const ReaderClient&) = delete;
    ReaderClient& operator=(const ReaderClient&) = delete;

    /// Queues @p job behind the jobs queued before it; it runs on the client's thread, where call() goes to
    /// the module at once. Every job queued runs, also while the client goes. A job must not throw.
    void post(std::function<void()> job);

    /// Runs @p call in the module, starting one when none runs. From another thread than the client's, the
    /// call is queued as a job and the caller waits for it.
    /// @return the module's result; a failure with the reason when the module cannot start, stops during
    ///         the call, garbles its answer or does not answer in time
    ReaderResult call(const ReaderCall& call);

    /// @return the running module's process id, or 0.
    qint64 processId() const;

private:
    void run();
    ReaderResult callModule(const ReaderCall& call);
    bool startModule(QString* error);
    /// Ends the module: kills its group first when @p kill, closes the pipe, waits for it to end, kills what
    /// is left of its group and reaps it.
    /// @return the wait status
    int endModule(bool kill);
    /// @return true when the module process has ended (and waits to be reaped).
    bool moduleEnded() const;

    QString m_program;
    QString m_libraryFolder;
    // The client's thread only: the module's pipe, its last call's number.
    int m_fd = -1;
    quint32 m_lastId = 0;
    std::atomic<qint64> m_pid {0};
    int m_wakeFd = -1; ///< an eventfd: a job was queued, or the client goes
    QMutex m_mutex; // guards the fields below; the client's thread writes m_pidFd under it, reads it without
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    int m_pidFd = -1; ///< the module's pidfd, or -1
    std::thread m_thread;
};
