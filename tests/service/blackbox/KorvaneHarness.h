#pragma once

#include "util/FreePort.h"
#include "util/TestUtil.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>
#include <functional>
#include <memory>

/// A real Korvane in a temporary program folder: the delivered database, a Config.ini with a free port,
/// a stub Tessling that records its arguments, and private message and message-box folders.
class KorvaneInstance
{
public:
    struct Options {
        bool installTessling = true;
        bool tesslingExecutable = true;
        bool installUpgrade = true; ///< the stub also stands in for the upgrade module "Vantrel"
        QString printers = QStringLiteral(""); ///< KORVANE_PRINTERS; null leaves the variable unset
        quint16 middlewarePort = 0; ///< 0: a port where nothing listens (server down)
        QByteArray extraConfig; ///< lines appended to Config.ini
        bool markerFile = false; ///< ChangeJsonResult.ini beside the program
        QStringList environment; ///< extra NAME=value entries
        /// Runs once the folder holds the programs, the database and Config.ini, before the start.
        std::function<void(TestUtil::ProgramFolder&)> prepare;
        bool waitForService = true; ///< false: start() returns as soon as the process runs
        /// Non-zero: the program runs as this user (and group runAsGid), to whom the folder is handed, with its
        /// HOME and XDG_RUNTIME_DIR inside it. The test must run as root.
        unsigned runAsUid = 0;
        unsigned runAsGid = 0;
    };

    KorvaneInstance();
    explicit KorvaneInstance(const Options& options);
    ~KorvaneInstance();

    /// Starts the program and waits until /hello answers (see waitForService). Each instance has its own
    /// message folder, message-box log and XDG_CONFIG_HOME (the auto-start entry) inside its program folder.
    /// @return false with @p error on failure.
    bool start(QString* error);

    quint16 port() const
    {
        return m_port;
    }
    TestUtil::ProgramFolder& folder()
    {
        return m_folder;
    }
    QString url(const QString& path = QStringLiteral("/")) const;
    QProcess& process()
    {
        return m_process;
    }

    /// Lines Tessling was started with, in order.
    QStringList tesslingCalls() const;
    /// Lines the upgrade module was started with, in order.
    QStringList upgradeCalls() const;
    /// Message boxes shown (one JSON line each), in order.
    QList<QByteArray> messageBoxes() const;
    /// ErrRecord rows: ProductName, TotalCompany, Operator, ErrType, ErrInfo, in insertion order.
    QList<QStringList> errRecords() const;
    /// errRecords() without the record of a start while the middleware server was unreachable (the default
    /// here), for tests about other records.
    QList<QStringList> errRecordsBesidesServerDown() const;
    /// `print` rows: ID and data_path, in ID order.
    QList<QPair<int, QString>> printRows() const;
    /// Program output so far (for failure messages).
    QString output();

private:
    QList<QStringList> query(const QString& sql, int columns) const;
    QStringList calls(const QString& fileName) const;

    Options m_options;
    TestUtil::ProgramFolder m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

/// A real mwserver on loopback with a temporary root folder and the database "UpgradeInfo" holding the
/// server report folder setting "X:\ReportServer".
class MiddlewareServer
{
public:
    ~MiddlewareServer();
    bool start(QString* error);
    quint16 port() const
    {
        return m_port;
    }
    /// Writes a file below the root ("X/ReportServer/a.rmf").
    bool writeFile(const QString& relative, const QByteArray& content);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

/// A WebSocket client that waits for its replies.
class ServiceClient
{
public:
    ServiceClient();
    ~ServiceClient();

    /// Connects and reads the greeting. @return false when no connection or no greeting came.
    bool open(const QString& url, QByteArray* greeting = nullptr);
    void send(const QByteArray& text);
    void sendBinary(const QByteArray& bytes);
    /// @return the next reply, or a null array when none came in 20 s or the connection closed.
    QByteArray nextReply();
    /// Sends and waits for the reply.
    QByteArray request(const QByteArray& text);
    /// True when @p text gets no reply: a getBatchInterval sent right after it is answered first.
    bool hasNoReply(const QByteArray& text);
    bool isConnected() const;
    QWebSocket& socket()
    {
        return *m_socket;
    }

private:
    std::unique_ptr<QWebSocket> m_socket;
    QList<QByteArray> m_replies;
};

/// Sends a raw HTTP request head and returns whatever comes back until the server closes the connection.
/// @param closed set to true when the server closed the connection
QByteArray rawHttp(quint16 port, const QByteArray& request, bool* closed);

/// A WebSocket frame as a client sends it: @p first is the byte with FIN, RSV and opcode; masked unless told
/// otherwise.
QByteArray clientFrame(quint8 first, const QByteArray& payload, bool masked = true);

/// Makes @p process run as the user @p uid with the group @p gid (the test runs as root) and end with the test.
void runAsUser(QProcess& process, unsigned uid, unsigned gid);

/// @return the field of /proc/<pid>/status (such as "VmRSS:") in KiB, -1 when it cannot be read.
qint64 statusKib(qint64 pid, const char* field);

/// Ports for servers that bind them later, and for "nothing listens here": see TestUtil::freePort.
using TestUtil::freePort;

/// @return who listens on TCP port @p port ("pid 12 (mwserver)", "a process of another user"), empty when
///         nothing does; for failure messages.
QString portHolder(quint16 port);
