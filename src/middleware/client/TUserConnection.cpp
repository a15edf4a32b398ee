#include "middleware/client/TUserConnection.h"

#include "middleware/client/InterruptibleWait.h"

#include <QAbstractEventDispatcher>
#include <QCborArray>
#include <QCborValue>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <QWaitCondition>
#include <functional>

using namespace Qt::StringLiterals;

namespace
{

// Blocks of one transfer in flight at once: enough to keep a loopback link busy.
constexpr int TransferWindow = 8;

TUserConnection::TransferResult transferFailure(const Mw::TransferError& error)
{
    return {false, QString::fromLatin1(error.code), QString::fromLatin1(error.text)};
}

QCborMap transferRequest(qint64 id, int function, const QCborMap& params)
{
    QCborMap request;
    request[u"Id"_s] = id;
    request[u"ModuleType"_s] = Mw::ModuleFileTransfer;
    request[u"FunctionId"_s] = function;
    request[u"Params"_s] = params;
    return request;
}

} // namespace

/// A one-shot completion that a caller waits for, blocking or with its event loop turning.
struct TUserConnection::Completion {
    QMutex mutex;
    QWaitCondition condition;
    bool done = false; // guarded by mutex
    bool abandoned = false; // guarded by mutex; the caller gave up before the end
    bool committing = false; // guarded by mutex; the worker makes a download's file final
    QEventLoop* loop = nullptr; // guarded by mutex; set while a caller turns its events

    // Results, written before finish() and read after the wait returned true.
    Reply reply;
    TransferResult transfer;
    bool loggedIn = false;

    void finish()
    {
        QMutexLocker lock(&mutex);
        if (done) {
            return;
        }
        done = true;
        condition.wakeAll();
        if (loop) {
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }

    bool isDone()
    {
        QMutexLocker lock(&mutex);
        return done;
    }

    /// The caller gives up: an answer that comes later is not taken, a transfer takes no further step. Too late
    /// once finished or committing.
    void abandon()
    {
        QMutexLocker lock(&mutex);
        if (!done && !committing) {
            abandoned = true;
        }
    }

    bool isAbandoned()
    {
        QMutexLocker lock(&mutex);
        return abandoned;
    }

    /// The worker is about to make a download's file final. @return false when the caller gave up first: then
    /// the target must stay as it was. Afterwards the caller waits for the result (a local rename).
    bool beginCommit()
    {
        QMutexLocker lock(&mutex);
        committing = !abandoned;
        return committing;
    }

    /// Blocks the thread until finished or @p deadline. @return finished.
    bool wait(QDeadlineTimer deadline)
    {
        QMutexLocker lock(&mutex);
        while (!done) {
            if (!condition.wait(&mutex, deadline)) {
                return done;
            }
        }
        return true;
    }

    /// Runs the calling thread's events until finished; the caller's timers and queued calls are served. Under
    /// @p interruptible the wait also ends when that is interrupted or @p timeoutMs have passed (negative: no
    /// limit); the interrupt abandons the completion at once, so that an end the worker reports while the loop
    /// winds down is not taken. @return finished and not abandoned
    bool waitTurningEvents(InterruptibleWait* interruptible = nullptr, int timeoutMs = -1)
    {
        QEventLoop eventLoop;
        {
            QMutexLocker lock(&mutex);
            if (done) {
                return true;
            }
            loop = &eventLoop;
        }
        if (interruptible) {
            if (!interruptible->run(eventLoop, timeoutMs, [this] { abandon(); })) {
                abandon(); // interrupted before the loop ran
            }
        } else {
            eventLoop.exec();
        }
        QMutexLocker lock(&mutex);
        loop = nullptr;
        return done && !abandoned;
    }

    /// Waits up to @p timeoutMs: with the thread's events turning under the thread's InterruptibleWait, else
    /// blocking. @return finished
    bool await(int timeoutMs)
    {
        if (InterruptibleWait* interruptible = InterruptibleWait::current()) {
            return waitTurningEvents(interruptible, timeoutMs);
        }
        return wait(QDeadlineTimer(timeoutMs));
    }
};

namespace
{

/// @return true when the calling thread's InterruptibleWait was interrupted: its calls fail at once.
bool callerGaveUp()
{
    const InterruptibleWait* interruptible = InterruptibleWait::current();
    return interruptible && interruptible->isInterrupted();
}

} // namespace

// ------------------------------------------------------------------------------------------------

/// Lives on the network thread: owns the socket, the handlers of the requests in flight and the transfers.
class TUserConnection::Worker : public QObject
{
public:
    using Handler = std::function<void(const QCborMap* reply)>; // nullptr: the connection is gone

    Worker(const Settings& settings, std::atomic_bool* loggedIn)
        : m_settings(settings)
        , m_loggedIn(loggedIn)
        , m_heartbeatTimer(new QTimer(this))
        , m_heartbeatDeadline(new QTimer(this))
    {
        m_heartbeatTimer->setInterval(m_settings.heartbeatIntervalMs);
        connect(m_heartbeatTimer, &QTimer::timeout, this, &Worker::heartbeat);
        m_heartbeatDeadline->setSingleShot(true);
        m_heartbeatDeadline->setInterval(m_settings.taskTimeoutMs);
        connect(m_heartbeatDeadline, &QTimer::timeout, this, &Worker::dropConnection);
    }

    void startLogin(const std::shared_ptr<Completion>& completion);
    void send(qint64 id, const QCborMap& request, Handler handler);
    void forget(qint64 id);
    void startTransfer(bool upload,
        const QString& localFile,
        const QString& remoteFile,
        const std::shared_ptr<Completion>& completion);
    void shutdown();
    /// Ends the transfer that reports to @p completion as cancelled (nothing when it has finished).
    void abandonTransfer(const std::shared_ptr<Completion>& completion);
    /// Closes a server-side transfer handle; no answer is awaited.
    void sendClose(qint64 handle);

private:
    struct Transfer;

    enum class State {
        Disconnected,
        AwaitHello,
        AwaitLogin,
        LoggedIn,
    };

    void onReadyRead();
    void onFrame(const QCborMap& frame);
    void heartbeat();
    void dropConnection();
    void finishLogin(bool ok);
    qint64 nextTransferId();

    void transferPump(const std::shared_ptr<Transfer>& job);
    void transferFail(const std::shared_ptr<Transfer>& job, const QString& code, const QString& text);
    void transferFail(const std::shared_ptr<Transfer>& job, const Mw::TransferError& error);
    void transferFailFromReply(const std::shared_ptr<Transfer>& job, const QCborMap* reply);
    void transferSucceed(const std::shared_ptr<Transfer>& job);
    void sendTransfer(const std::shared_ptr<Transfer>& job,
        int function,
        const QCborMap& params,
        std::function<void(const QCborMap& items)> onSuccess);

    Settings m_settings;
    std::atomic_bool* m_loggedIn;
    QTcpSocket* m_socket = nullptr;
    Mw::FrameReader m_reader {Mw::MaxReplyFrame};
    State m_state = State::Disconnected;
    std::shared_ptr<Completion> m_login;
    QTimer* m_loginTimer = nullptr;
    QTimer* m_heartbeatTimer = nullptr; // runs while logged in
    QTimer* m_heartbeatDeadline = nullptr; // runs while a probe waits for its answer
    QHash<qint64, Handler> m_handlers;
    QHash<Transfer*, std::shared_ptr<Transfer>> m_transfers;
    qint64 m_transferIds = -1; // own requests (transfers, probes) count downwards, apart from the callers'
};

struct TUserConnection::Worker::Transfer {
    bool upload = true;
    QString localFile;
    QString remoteFile;
    std::shared_ptr<Completion> completion;
    QFile source; // upload
    QSaveFile target; // download: a temporary file beside the target, renamed on commit
    qint64 handle = -1;
    qint64 size = 0;
    qint64 blockCount = 0;
    qint64 nextBlock = 0; // next block to send (upload) or to ask for (download)
    qint64 doneBlocks = 0; // blocks acknowledged (upload) or written (download)
    int inFlight = 0;
    bool finished = false;
    QTimer* idleTimer = nullptr;
};

void TUserConnection::Worker::startLogin(const std::shared_ptr<Completion>& completion)
{
    if (m_state == State::LoggedIn) {
        completion->loggedIn = true;
        completion->finish();
        return;
    }
    dropConnection();
    m_login = completion;
    m_reader = Mw::FrameReader(Mw::MaxReplyFrame);
    m_socket = new QTcpSocket(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &Worker::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &Worker::dropConnection);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { dropConnection(); });
    if (!m_loginTimer) {
        m_loginTimer = new QTimer(this);
        m_loginTimer->setSingleShot(true);
        connect(m_loginTimer, &QTimer::timeout, this, &Worker::dropConnection);
    }
    m_loginTimer->start(m_settings.connectTimeoutMs);
    m_state = State::AwaitHello;
    m_socket->connectToHost(m_settings.address, m_settings.port);
}

void TUserConnection::Worker::finishLogin(bool ok)
{
    if (m_loginTimer) {
        m_loginTimer->stop();
    }
    if (m_login) {
        m_login->loggedIn = ok;
        m_login->finish();
        m_login.reset();
    }
}

void TUserConnection::Worker::onReadyRead()
{
    QPointer<QTcpSocket> socket = m_socket;
    if (!socket) {
        return;
    }
    // Bytes arriving prove the link alive while a probe's answer queues behind large ones (slow links).
    if (m_heartbeatDeadline->isActive()) {
        m_heartbeatDeadline->start();
    }
    m_reader.feed(socket->readAll());
    QCborMap frame;
    while (socket == m_socket && m_reader.next(frame)) {
        onFrame(frame);
    }
    if (socket == m_socket && m_reader.hasError()) {
        dropConnection();
    }
}

void TUserConnection::Worker::onFrame(const QCborMap& frame)
{
    switch (m_state) {
    case State::AwaitHello: {
        if (frame.value(u"Type"_s).toString() != u"Hello"_s
            || frame.value(u"Protocol"_s).toInteger() != Mw::ProtocolVersion) {
            dropConnection();
            return;
        }
        QCborMap login;
        login[u"Type"_s] = u"Login"_s;
        login[u"UserId"_s] = m_settings.userId;
        login[u"UserNodeId"_s] = m_settings.userNodeId;
        login[u"Digest"_s] =
            Mw::loginDigest(m_settings.password, m_settings.transferKey, frame.value(u"Nonce"_s).toByteArray());
        m_socket->write(Mw::encodeFrame(login));
        m_state = State::AwaitLogin;
        return;
    }
    case State::AwaitLogin:
        if (frame.value(u"Type"_s).toString() == u"LoginReply"_s && frame.value(u"Success"_s).toBool()) {
            m_state = State::LoggedIn;
            m_loggedIn->store(true);
            m_heartbeatTimer->start();
            finishLogin(true);
        } else {
            dropConnection();
        }
        return;
    case State::LoggedIn: {
        const qint64 id = frame.value(u"Id"_s).toInteger();
        const Handler handler = m_handlers.take(id);
        if (handler) {
            handler(&frame);
        }
        return;
    }
    case State::Disconnected:
        return;
    }
}

void TUserConnection::Worker::heartbeat()
{
    if (m_state != State::LoggedIn || m_heartbeatDeadline->isActive()) {
        return;
    }
    const qint64 id = nextTransferId();
    QCborMap request;
    request[u"Id"_s] = id;
    request[u"ModuleType"_s] = Mw::ModuleHeartbeat;
    m_heartbeatDeadline->start();
    send(id, request, [this](const QCborMap*) { m_heartbeatDeadline->stop(); });
}

void TUserConnection::Worker::dropConnection()
{
    m_loggedIn->store(false);
    m_state = State::Disconnected;
    m_heartbeatTimer->stop();
    m_heartbeatDeadline->stop();
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    finishLogin(false);
    // Handlers may start new requests; none can register now that the state is Disconnected.
    const QHash<qint64, Handler> handlers = std::exchange(m_handlers, {});
    for (const Handler& handler : handlers) {
        handler(nullptr);
    }
}

void TUserConnection::Worker::send(qint64 id, const QCborMap& request, Handler handler)
{
    if (m_state != State::LoggedIn || !m_socket) {
        handler(nullptr);
        return;
    }
    m_handlers.insert(id, std::move(handler));
    m_socket->write(Mw::encodeFrame(request));
}

void TUserConnection::Worker::forget(qint64 id)
{
    m_handlers.remove(id);
}

void TUserConnection::Worker::shutdown()
{
    dropConnection();
    const auto transfers = m_transfers;
    for (const auto& job : transfers) {
        transferFail(job, Mw::TransferConnectionLost);
    }
}

void TUserConnection::Worker::abandonTransfer(const std::shared_ptr<Completion>& completion)
{
    const auto transfers = m_transfers;
    for (const auto& job : transfers) {
        if (job->completion == completion) {
            transferFail(job, Mw::TransferCancelled);
        }
    }
}

void TUserConnection::Worker::sendClose(qint64 handle)
{
    const qint64 id = nextTransferId();
    QCborMap params;
    params[u"Handle"_s] = handle;
    send(id, transferRequest(id, Mw::FnTransferClose, params), [](const QCborMap*) {});
}

qint64 TUserConnection::Worker::nextTransferId()
{
    return m_transferIds--;
}

// --- transfers -------------------------------------------------------------------------------------

void TUserConnection::Worker::startTransfer(
    bool upload, const QString& localFile, const QString& remoteFile, const std::shared_ptr<Completion>& completion)
{
    auto job = std::make_shared<Transfer>();
    job->upload = upload;
    job->localFile = localFile;
    job->remoteFile = remoteFile;
    job->completion = completion;
    job->idleTimer = new QTimer(this);
    job->idleTimer->setSingleShot(true);
    job->idleTimer->setInterval(m_settings.taskTimeoutMs);
    // The timer holds only a weak reference: the job owns the timer, not the other way round.
    std::weak_ptr<Transfer> weak = job;
    connect(job->idleTimer, &QTimer::timeout, this, [this, weak] {
        if (auto strong = weak.lock()) {
            transferFail(strong, Mw::TransferTimeout);
        }
    });
    m_transfers.insert(job.get(), job);

    if (m_state != State::LoggedIn) {
        transferFail(job, Mw::TransferNotReady);
        return;
    }
    QCborMap params;
    params[u"FileName"_s] = remoteFile;
    if (upload) {
        job->source.setFileName(localFile);
        if (!job->source.open(QIODevice::ReadOnly)) {
            transferFail(job, QFileInfo::exists(localFile) ? Mw::TransferLocalRead : Mw::TransferLocalNotFound);
            return;
        }
        job->size = job->source.size();
        job->blockCount = (job->size + Mw::BlockSize - 1) / Mw::BlockSize;
        params[u"FileSize"_s] = job->size;
        sendTransfer(job, Mw::FnUploadBegin, params, [this, job](const QCborMap& items) {
            job->handle = items.value(u"Handle"_s).toInteger(-1);
            transferPump(job);
        });
    } else {
        job->target.setFileName(localFile);
        if (!job->target.open(QIODevice::WriteOnly)) {
            transferFail(job, Mw::TransferLocalWrite);
            return;
        }
        sendTransfer(job, Mw::FnDownloadBegin, params, [this, job](const QCborMap& items) {
            job->handle = items.value(u"Handle"_s).toInteger(-1);
            job->size = items.value(u"FileSize"_s).toInteger(-1);
            if (job->size < 0) {
                transferFail(job, Mw::TransferRefused);
                return;
            }
            job->blockCount = (job->size + Mw::BlockSize - 1) / Mw::BlockSize;
            transferPump(job);
        });
    }
}

void TUserConnection::Worker::sendTransfer(const std::shared_ptr<Transfer>& job,
    int function,
    const QCborMap& params,
    std::function<void(const QCborMap& items)> onSuccess)
{
    const qint64 id = nextTransferId();
    job->idleTimer->start();
    send(id,
        transferRequest(id, function, params),
        [this, job, function, onSuccess = std::move(onSuccess)](const QCborMap* reply) {
            if (job->finished) {
                // A transfer given up while its opening waited: the handle the server opened late is closed,
                // so that it drops its side (an upload's temporary file).
                const bool opened = function == Mw::FnUploadBegin || function == Mw::FnDownloadBegin;
                if (opened && reply && reply->value(u"Success"_s).toBool()) {
                    const qint64 handle = reply->value(u"Items"_s).toMap().value(u"Handle"_s).toInteger(-1);
                    if (handle >= 0) {
                        sendClose(handle);
                    }
                }
                return;
            }
            job->idleTimer->start();
            if (!reply || !reply->value(u"Success"_s).toBool()) {
                transferFailFromReply(job, reply);
                return;
            }
            onSuccess(reply->value(u"Items"_s).toMap());
        });
}

void TUserConnection::Worker::transferPump(const std::shared_ptr<Transfer>& job)
{
    if (job->finished) {
        return;
    }
    if (job->completion->isAbandoned()) {
        // The caller gave up while an answer was on its way: nothing further is sent or written.
        transferFail(job, Mw::TransferCancelled);
        return;
    }
    if (job->doneBlocks == job->blockCount) {
        if (job->upload) {
            QCborMap params;
            params[u"Handle"_s] = job->handle;
            sendTransfer(job, Mw::FnUploadEnd, params, [this, job](const QCborMap&) { transferSucceed(job); });
        } else {
            if (!job->completion->beginCommit()) {
                transferFail(job, Mw::TransferCancelled);
                return;
            }
            sendClose(job->handle);
            if (job->target.size() != job->size || !job->target.commit()) {
                transferFail(job, Mw::TransferLocalWrite);
                return;
            }
            transferSucceed(job);
        }
        return;
    }
    while (job->inFlight < TransferWindow && job->nextBlock < job->blockCount) {
        const qint64 index = job->nextBlock++;
        QCborMap params;
        params[u"Handle"_s] = job->handle;
        params[u"BlockIndex"_s] = index;
        ++job->inFlight;
        if (job->upload) {
            const qint64 expected = qMin<qint64>(Mw::BlockSize, job->size - index * Mw::BlockSize);
            const QByteArray data = job->source.read(expected);
            if (data.size() != expected) {
                transferFail(job, Mw::TransferLocalRead);
                return;
            }
            params[u"Data"_s] = data;
            sendTransfer(job, Mw::FnUploadBlock, params, [this, job](const QCborMap&) {
                --job->inFlight;
                ++job->doneBlocks;
                transferPump(job);
            });
        } else {
            sendTransfer(job, Mw::FnDownloadBlock, params, [this, job, index](const QCborMap& items) {
                --job->inFlight;
                const QByteArray data = items.value(u"Data"_s).toByteArray();
                const qint64 expected = qMin<qint64>(Mw::BlockSize, job->size - index * Mw::BlockSize);
                // Answers come in request order; anything else means the stream is broken.
                if (index != job->doneBlocks || data.size() != expected) {
                    transferFail(job, Mw::TransferRemoteRead);
                    return;
                }
                if (job->target.write(data) != data.size()) {
                    transferFail(job, Mw::TransferLocalWrite);
                    return;
                }
                ++job->doneBlocks;
                transferPump(job);
            });
        }
        if (job->finished) {
            return;
        }
    }
}

void TUserConnection::Worker::transferFailFromReply(const std::shared_ptr<Transfer>& job, const QCborMap* reply)
{
    if (!reply) {
        transferFail(job, Mw::TransferConnectionLost);
        return;
    }
    QString code = reply->value(u"ErrorCode"_s).toString();
    QString text = reply->value(u"ErrorText"_s).toString();
    if (code.size() != 7) {
        code = QString::fromLatin1(Mw::TransferRefused.code);
        text = QString::fromLatin1(Mw::TransferRefused.text);
    }
    transferFail(job, code, text);
}

void TUserConnection::Worker::transferFail(const std::shared_ptr<Transfer>& job, const Mw::TransferError& error)
{
    transferFail(job, QString::fromLatin1(error.code), QString::fromLatin1(error.text));
}

void TUserConnection::Worker::transferFail(
    const std::shared_ptr<Transfer>& job, const QString& code, const QString& text)
{
    if (job->finished) {
        return;
    }
    job->finished = true;
    job->idleTimer->stop();
    job->idleTimer->deleteLater();
    if (job->handle >= 0 && m_state == State::LoggedIn) {
        sendClose(job->handle); // the server drops its side (an upload's temporary file)
    }
    job->source.close();
    if (job->target.isOpen()) {
        // A cancelled commit removes the temporary file and leaves the target as it was.
        job->target.cancelWriting();
        job->target.commit();
    }
    job->completion->transfer = {false, code, text};
    m_transfers.remove(job.get());
    job->completion->finish();
}

void TUserConnection::Worker::transferSucceed(const std::shared_ptr<Transfer>& job)
{
    if (job->finished) {
        return;
    }
    job->finished = true;
    job->idleTimer->stop();
    job->idleTimer->deleteLater();
    job->source.close();
    job->completion->transfer = {true, {}, {}};
    m_transfers.remove(job.get());
    job->completion->finish();
}

// ------------------------------------------------------------------------------------------------

TUserConnection::TUserConnection(const Settings& settings)
    : m_settings(settings)
    , m_worker(new Worker(settings, &m_loggedIn))
{
    m_thread.setObjectName(u"MiddlewareNetwork"_s);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

TUserConnection::~TUserConnection()
{
    QMetaObject::invokeMethod(m_worker, &Worker::shutdown, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

bool TUserConnection::connectAndLogin()
{
    QMutexLocker lock(&m_connectMutex);
    if (m_loggedIn.load()) {
        return true;
    }
    if (callerGaveUp()) {
        return false;
    }
    auto completion = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, completion] { worker->startLogin(completion); }, Qt::QueuedConnection);
    // The worker ends the attempt itself after the connect time limit; the margin covers a busy thread. A caller
    // that gives up leaves the attempt to run out on the worker.
    if (!completion->await(m_settings.connectTimeoutMs + 5000)) {
        return false;
    }
    return completion->loggedIn;
}

bool TUserConnection::isLoggedIn() const
{
    return m_loggedIn.load();
}

const TUserConnection::Settings& TUserConnection::settings() const
{
    return m_settings;
}

TUserConnection::Reply TUserConnection::call(QCborMap request)
{
    Reply notAnswered;
    notAnswered.errorCode = QString::fromLatin1(Mw::TransferNotReady.code);
    notAnswered.errorText = QString::fromLatin1(Mw::TransferNotReady.text);
    if (!m_loggedIn.load()) {
        return notAnswered;
    }
    if (callerGaveUp()) {
        notAnswered.errorCode = QString::fromLatin1(Mw::TransferCancelled.code);
        notAnswered.errorText = QString::fromLatin1(Mw::TransferCancelled.text);
        return notAnswered;
    }
    const qint64 id = ++m_nextId;
    request[u"Id"_s] = id;
    auto completion = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, id, request, completion] {
            worker->send(id, request, [completion](const QCborMap* reply) {
                if (reply) {
                    completion->reply.ok = reply->value(u"Success"_s).toBool();
                    completion->reply.errorCode = reply->value(u"ErrorCode"_s).toString();
                    completion->reply.errorText = reply->value(u"ErrorText"_s).toString();
                    completion->reply.items = reply->value(u"Items"_s).toMap();
                } else {
                    completion->reply.errorCode = QString::fromLatin1(Mw::TransferConnectionLost.code);
                    completion->reply.errorText = QString::fromLatin1(Mw::TransferConnectionLost.text);
                }
                completion->finish();
            });
        },
        Qt::QueuedConnection);
    if (!completion->await(m_settings.taskTimeoutMs)) {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, id] { worker->forget(id); }, Qt::QueuedConnection);
        const Mw::TransferError& why = callerGaveUp() ? Mw::TransferCancelled : Mw::TransferTimeout;
        notAnswered.errorCode = QString::fromLatin1(why.code);
        notAnswered.errorText = QString::fromLatin1(why.text);
        return notAnswered;
    }
    return completion->reply;
}

TUserConnection::TransferResult TUserConnection::upload(const QString& localFile, const QString& remoteFile)
{
    if (!m_loggedIn.load()) {
        return transferFailure(Mw::TransferNotReady);
    }
    if (!QFileInfo(localFile).isFile()) {
        return transferFailure(Mw::TransferLocalNotFound);
    }
    return runTransfer(true, localFile, remoteFile);
}

TUserConnection::TransferResult TUserConnection::download(const QString& remoteFile, const QString& localFile)
{
    if (!m_loggedIn.load()) {
        return transferFailure(Mw::TransferNotReady);
    }
    return runTransfer(false, localFile, remoteFile);
}

TUserConnection::TransferResult TUserConnection::runTransfer(
    bool upload, const QString& localFile, const QString& remoteFile)
{
    if (callerGaveUp()) {
        return transferFailure(Mw::TransferCancelled);
    }
    auto completion = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, upload, localFile, remoteFile, completion] {
            worker->startTransfer(upload, localFile, remoteFile, completion);
        },
        Qt::QueuedConnection);
    // The worker always finishes a transfer (answer, idle time limit, lost connection, shutdown or abandon).
    if (InterruptibleWait* interruptible = InterruptibleWait::current()) {
        if (!completion->waitTurningEvents(interruptible, -1)) {
            QMetaObject::invokeMethod(
                m_worker,
                [worker = m_worker, completion] { worker->abandonTransfer(completion); },
                Qt::QueuedConnection);
        }
    } else if (QThread::currentThread()->eventDispatcher()) {
        completion->waitTurningEvents();
    }
    completion->wait(QDeadlineTimer::Forever);
    if (completion->isAbandoned()) {
        // An upload whose end was already sent may still succeed on the worker: the caller gave up before.
        return transferFailure(Mw::TransferCancelled);
    }
    return completion->transfer;
}
