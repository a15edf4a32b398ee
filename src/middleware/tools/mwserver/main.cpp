// mwserver: the middleware server that the programs' TdmQBServer connects to.
#include "middleware/server/MwServer.h"
#include "platform/core/TestSeams.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

// Written by the signal handler and read by a QSocketNotifier in the event loop; stays {-1, -1}
// when socketpair fails, and then no handler is installed.
int s_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte; the quit itself happens later in the event
// loop, when the notifier sees the byte.
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_signalPipe[1], &byte, 1);
}

/// SIGTERM and SIGINT end the event loop, so that sessions close and unfinished uploads lose their
/// temporary files instead of leaving them behind.
void quitOnTerminate(QCoreApplication& app)
{
    // On failure the handlers are never installed, so SIGTERM and SIGINT keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"mwserver"_s);

    MwServerConfig config;
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Middleware server: remote files, remote ini files, the database "
                                     "\"UpgradeInfo\" and block transfers."_s);
    parser.addHelpOption();
    const QCommandLineOption listenOption(
        u"listen"_s, u"Address or host name to listen on (default 127.0.0.1)."_s, u"address"_s, u"127.0.0.1"_s);
    const QCommandLineOption portOption(
        u"port"_s, u"Port (default 30021; 0 picks a free one)."_s, u"port"_s, u"30021"_s);
    const QCommandLineOption rootOption(
        u"root"_s, u"Folder of the remote files (drive letters as folders)."_s, u"folder"_s, u"."_s);
    const QCommandLineOption databaseOption(
        u"database"_s, u"SQLite file of the database UpgradeInfo."_s, u"file"_s, u"UpgradeInfo.db"_s);
    const QCommandLineOption userOption(u"user"_s, u"User allowed to log in."_s, u"id"_s, u"K7"_s);
    const QCommandLineOption passwordOption(u"password"_s, u"Password of that user."_s, u"password"_s);
    const QCommandLineOption keyOption(u"transfer-key"_s, u"Transfer key shared with the clients."_s, u"key"_s);
    const QCommandLineOption maxOption(
        u"max-connections"_s, u"Clients served at once (default 256)."_s, u"count"_s, u"256"_s);
    // The default shown in the help comes from MwServerConfig, so the help text and the config
    // agree.
    const QCommandLineOption maxReplyOption(u"max-reply-bytes"_s,
        u"Largest remote query result in bytes (default 16 MiB; 1024 to 128 MiB)."_s,
        u"bytes"_s,
        QString::number(config.maxReplyBytes));
    const QCommandLineOption delayOption(u"delay"_s, u"Test hook: answer calls PATTERN[@N]=MS late."_s, u"rule"_s);
    const QCommandLineOption dropOption(u"drop"_s, u"Test hook: never answer calls PATTERN[@N]."_s, u"rule"_s);
    const QCommandLineOption disconnectOption(
        u"disconnect"_s, u"Test hook: close the connection on PATTERN[@N]."_s, u"rule"_s);
    parser.addOptions({listenOption,
        portOption,
        rootOption,
        databaseOption,
        userOption,
        passwordOption,
        keyOption,
        maxOption,
        maxReplyOption,
        delayOption,
        dropOption,
        disconnectOption});
    parser.process(app);

    config.listenAddress = parser.value(listenOption);
    bool portOk = false;
    // toUInt fails on negative or non-numeric text; the upper bound is checked because the value
    // is stored in a quint16. Port 0 passes and lets the system choose a port.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "mwserver: invalid port\n");
        return 2;
    }
    config.port = quint16(port);
    // Made absolute against the working directory at start, like the database file below.
    config.root = QFileInfo(parser.value(rootOption)).absoluteFilePath();
    config.databaseFile = QFileInfo(parser.value(databaseOption)).absoluteFilePath();
    config.userId = parser.value(userOption);
    if (parser.isSet(passwordOption)) {
        config.password = parser.value(passwordOption);
    }
    if (parser.isSet(keyOption)) {
        config.transferKey = parser.value(keyOption);
    }
    bool maxOk = false;
    config.maxConnections = parser.value(maxOption).toInt(&maxOk);
    // Exit code 2 marks bad arguments throughout; 1 is kept for a failed listen.
    if (!maxOk || config.maxConnections < 1) {
        std::fprintf(stderr, "mwserver: invalid connection count\n");
        return 2;
    }
    bool replyOk = false;
    const qint64 maxReply = parser.value(maxReplyOption).toLongLong(&replyOk);
    // The accepted range is 1024 through half of Mw::MaxReplyFrame.
    if (!replyOk || maxReply < 1024 || maxReply > Mw::MaxReplyFrame / 2) {
        std::fprintf(stderr, "mwserver: invalid reply size\n");
        return 2;
    }
    config.maxReplyBytes = maxReply;
    // ReplyBudget::acquire refuses any request above its total, so the budget is raised to hold at
    // least one largest reply; if the budget were smaller than --max-reply-bytes, such a reply
    // could never be reserved.
    config.replyBudgetBytes = qMax(config.replyBudgetBytes, maxReply);
    // Test seam: tests wait a few seconds, not half a minute, for a stalled frame to be dropped.
    if (const std::optional<int> stallMs = TestSeams::middlewareStallMs()) {
        config.frameStallMs = *stallMs;
    }
    // Pairs each hook option with its kind so that one loop parses all three.
    const struct {
        const QCommandLineOption& option;
        MwCallHooks::Kind kind;
    } hookOptions[] = {{delayOption, MwCallHooks::Kind::Delay},
        {dropOption, MwCallHooks::Kind::Drop},
        {disconnectOption, MwCallHooks::Kind::Disconnect}};
    for (const auto& hook : hookOptions) {
        // An option may be repeated; values returns every occurrence in order, and the first rule
        // that add rejects ends the program.
        for (const QString& rule : parser.values(hook.option)) {
            if (!config.hooks.add(hook.kind, rule)) {
                std::fprintf(stderr, "mwserver: invalid hook: %s\n", qPrintable(rule));
                return 2;
            }
        }
    }
    // Checked only after all arguments are parsed, so argument errors are reported first.
    if (!QFileInfo(config.root).isDir()) {
        std::fprintf(stderr, "mwserver: root folder not found: %s\n", qPrintable(config.root));
        return 2;
    }

    // Every client can read and replace what lies below the root: the server's own files do not belong there.
    const QString rootPrefix = QFileInfo(config.root).canonicalFilePath() + u'/';
    for (const QString& own : {QCoreApplication::applicationFilePath(), config.databaseFile}) {
        const QFileInfo file(own);
        // The database file may not exist yet, so its folder is made canonical and the name
        // appended; a folder that does not exist gives an empty text and is skipped.
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        const QString canonical = folder + u'/' + file.fileName();
        // Example: root /srv/mw gives the prefix /srv/mw/, and the database /srv/mw/UpgradeInfo.db
        // matches; the trailing slash keeps /srv/mwdata/x from matching. This is only a warning,
        // and startup continues.
        if (!folder.isEmpty() && canonical.startsWith(rootPrefix)) {
            std::fprintf(stderr,
                "mwserver: warning: %s lies in the server folder, where every client can read and "
                "replace it; give --root a folder of its own\n",
                qPrintable(canonical));
        }
    }
    if (!QFileInfo(config.databaseFile).isFile()) {
        // Not fatal (remote files still work), but every remote query will fail until the file exists.
        std::fprintf(
            stderr, "mwserver: database not found: %s (remote SQL answers 2003)\n", qPrintable(config.databaseFile));
    }
    quitOnTerminate(app);
    MwServer server(config);
    QString error;
    // On failure, error holds the reason, and exit code 1 separates this case from argument
    // errors.
    if (!server.start(&error)) {
        std::fprintf(stderr, "mwserver: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    // Tests read the chosen port from this line.
    std::printf(
        "mwserver listening on %s:%u\n", qPrintable(server.serverAddress().toString()), unsigned(server.serverPort()));
    // stdout to a pipe is block-buffered; without the flush, a test reading the port line would
    // keep waiting.
    std::fflush(stdout);
    // The event loop runs until a termination signal calls quit.
    return app.exec();
}
