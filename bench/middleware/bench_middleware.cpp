// Figures of the middleware link on loopback: 50 MB transfers and remote-call round trips.
#include "data/dataset/TClientDataSet.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// 50 MiB is 52,428,800 bytes, the size of the random file uploaded and then downloaded.
constexpr qint64 TransferBytes = 50LL * 1024 * 1024;

// Prints amount per second. Elapsed time is clamped to at least 1 ms, so a very fast step never
// divides by zero. For example, 2000 calls in 400 ms gives 5000.0 calls/s.
void reportRate(const char* what, double amount, const char* unit, qint64 elapsedMs)
{
    const double seconds = qMax<qint64>(elapsedMs, 1) / 1000.0;
    std::printf("%-44s %8lld ms  %10.1f %s\n", what, static_cast<long long>(elapsedMs), amount / seconds, unit);
}

// Writes a SQLite file with one PublicSet row, which the server is given and the OpenSQL queries
// read. The inner block destroys the QSqlDatabase and QSqlQuery objects before removeDatabase, so
// no copy of the "bench" connection is still in use when it is removed.
bool createDatabase(const QString& path)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench"_s);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        ok = db.open() && query.exec(u"CREATE TABLE PublicSet (OrganizationCode, SetName, SetValue1)"_s)
            && query.exec(u"INSERT INTO PublicSet VALUES ('nbsKorvane', '服务端报表保存目录', 'X:\\ReportServer\\')"_s);
    }
    QSqlDatabase::removeDatabase(u"bench"_s);
    return ok;
}

/// Starts mwserver on a free port. @return the port, or 0.
quint16 startServer(QProcess& server, const QString& root, const QString& database, const QString& log)
{
    server.setProgram(QStringLiteral(KORVANE_BIN_DIR) + u"/mwserver"_s);
    // Port 0 lets the system pick a free port. The real port is read back from the server's
    // "listening on host:port" output.
    server.setArguments({u"--port"_s, u"0"_s, u"--root"_s, root, u"--database"_s, database});
    server.setStandardErrorFile(log);
    server.start();
    static const QRegularExpression ready(u"listening on [^ ]*:(\\d+)"_s);
    QByteArray out;
    // Polls up to 100 times for 100 ms each (about 10 s), adding to the collected stdout because
    // the line may arrive in pieces. It returns 0 early if the server exits.
    for (int i = 0; i < 100 && server.state() != QProcess::NotRunning; ++i) {
        server.waitForReadyRead(100);
        out += server.readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            return quint16(match.captured(1).toUInt());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString root = folder.filePath(u"root"_s);
    // Creates X/ReportServer under the root before the server starts. The remote paths below all
    // name X:\ReportServer.
    QDir().mkpath(root + u"/X/ReportServer"_s);
    if (!folder.isValid() || !createDatabase(folder.filePath(u"UpgradeInfo.db"_s))) {
        std::fprintf(stderr, "cannot prepare the server folder\n");
        return 1;
    }
    QProcess server;
    const quint16 port = startServer(server, root, folder.filePath(u"UpgradeInfo.db"_s), folder.filePath(u"log"_s));
    if (port == 0) {
        std::fprintf(stderr, "mwserver did not start\n");
        return 1;
    }
    // Both test hooks are set before the module is constructed, and IsConnected is checked right
    // after construction.
    AppPaths::setProgramDirForTesting(folder.path());
    TdmQBServer::setServerPortForTesting(port);
    TdmQBServer module;
    if (!module.IsConnected()) {
        std::fprintf(stderr, "cannot log in\n");
        return 1;
    }

    // Fills the buffer with random 32-bit words from its start to its end. 50 MiB divides evenly
    // into 4-byte words.
    QByteArray content(TransferBytes, Qt::Uninitialized);
    QRandomGenerator::global()->generate(
        reinterpret_cast<quint32*>(content.data()), reinterpret_cast<quint32*>(content.data() + content.size()));
    const QString local = folder.filePath(u"local.rmf"_s);
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write the local file\n");
        return 1;
    }
    file.close();

    const double megabytes = double(TransferBytes) / (1024 * 1024);
    QElapsedTimer timer;
    timer.start();
    // Both transfers are timed and printed before their results are checked, so a failed transfer
    // still shows a rate before the error message.
    const bool uploaded = module.UploadFile(local, u"X:\\ReportServer\\big.rmf"_s);
    reportRate("upload 50 MB", megabytes, "MB/s", timer.elapsed());
    timer.restart();
    const bool downloaded = module.DownloadFile(u"X:\\ReportServer\\big.rmf"_s, folder.filePath(u"back.rmf"_s));
    reportRate("download 50 MB", megabytes, "MB/s", timer.elapsed());
    if (!uploaded || !downloaded) {
        std::fprintf(stderr,
            "transfer failed: %s %s\n",
            qPrintable(module.LastTransferCode()),
            qPrintable(module.LastTransferError()));
        return 1;
    }

    constexpr int Calls = 2000;
    timer.restart();
    // The answers are ignored; only the round-trip time is measured.
    for (int i = 0; i < Calls; ++i) {
        module.RemoteFileExists(u"X:\\ReportServer\\big.rmf"_s);
    }
    reportRate("RemoteFileExists round trips, 1 thread", Calls, "calls/s", timer.elapsed());

    constexpr int Queries = 500;
    timer.restart();
    for (int i = 0; i < Queries; ++i) {
        // Each query gets a new data set for its result.
        TClientDataSet result;
        module.OpenSQL(u"SELECT SetValue1 FROM PublicSet WHERE OrganizationCode = 'nbsKorvane'"_s, result);
    }
    reportRate("OpenSQL round trips, 1 thread", Queries, "calls/s", timer.elapsed());

    constexpr int Threads = 4;
    timer.restart();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // All four threads share one module by reference, each making 2000 calls, so 8000 calls
        // are reported in total.
        threads.emplace_back([&module] {
            for (int i = 0; i < Calls; ++i) {
                module.RemoteDirectoryExists(u"X:\\ReportServer"_s);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    reportRate("RemoteDirectoryExists round trips, 4 threads", Threads * Calls, "calls/s", timer.elapsed());

    // Stops the server and waits up to 5 s for it to exit.
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
