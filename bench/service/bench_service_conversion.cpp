// Data-set conversion of the service, from the request to the stored packet, against plain baselines run in
// the same process: a 100,000-row x 10-field JSON data set (baseline: a plain RapidJSON parse of the same
// bytes) and the same rows as a Base64+zlib XML row set (baseline: a plain zlib inflate and QXmlStreamReader
// read of the same data); then the peak memory of one and of four 200 MiB compressed row sets, and a real
// Korvane receiving these requests (peak and idle memory read from /proc).
//
// Usage: bench_service_conversion [json|xml|big|korvane]...   (default: all; each runs in its own process)
#include "KorvaneBench.h"
#include "data/dataset/TClientDataSet.h"
#include "data/json/JsonValue.h"
#include "platform/text/TextUtils.h"
#include "service/conversion/ConversionBudget.h"
#include "service/conversion/DataSetConversion.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QXmlStreamReader>
#include <cstdio>
#include <functional>
#include <rapidjson/document.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace
{

// Used both to generate the rows and as the record count every conversion must reach.
constexpr int kRows = 100000;
// bestMs keeps the fastest of this many rounds.
constexpr int kRounds = 3;
// These names are used as-is for the JSON keys and upper-cased for the XML element names, e.g.
// orderNo becomes ORDERNO.
const char* const kFields[] = {
    "orderNo", "customer", "city", "address", "phone", "goods", "weight", "amount", "remark", "date"};

// Gives deterministic text for each cell, e.g. row 42, field 0 gives "NB00000042"; several fields
// repeat through a modulus, so the data compresses much like repetitive real data.
QString value(int row, int field)
{
    switch (field) {
    case 0:
        return u"NB%1"_s.arg(row, 8, 10, QLatin1Char('0'));
    case 1:
        return u"宁波客户%1"_s.arg(row % 997);
    case 2:
        return u"宁波"_s;
    case 3:
        return u"浙江省宁波市鄞州区中山东路%1号"_s.arg(row % 500);
    case 4:
        return u"1380000%1"_s.arg(row % 10000, 4, 10, QLatin1Char('0'));
    case 5:
        return u"电子配件"_s;
    case 6:
        return QString::number(row % 100) + u".5"_s;
    case 7:
        return QString::number(row * 3 % 10000);
    case 8:
        // Only rows divisible by 3 carry a remark; the others get an empty value.
        return row % 3 ? QString() : u"易碎品，轻放"_s;
    default:
        return u"2026-12-%1"_s.arg(row % 28 + 1, 2, 10, QLatin1Char('0'));
    }
}

// Writes an array of kRows flat objects without escaping, which holds because no generated value
// contains a quote or a backslash.
QByteArray jsonDataSet()
{
    QString out;
    // Reserves about 200 characters per row so the string is not regrown on every append.
    out.reserve(kRows * 200);
    out += u'[';
    for (int row = 0; row < kRows; ++row) {
        out += row ? u",{"_s : u"{"_s;
        for (int f = 0; f < 10; ++f) {
            out += (f ? u",\""_s : u"\""_s) + QLatin1String(kFields[f]) + u"\":\""_s + value(row, f) + u'"';
        }
        out += u'}';
    }
    out += u']';
    return out.toUtf8();
}

// Opens a toPrint message and its param object up to the data set part; the caller must append
// that part and close both objects.
QByteArray requestHead(const QByteArray& extra)
{
    return "{\"actionType\":\"toPrint\",\"requestId\":\"big\",\"version\":\"1\",\"param\":{\"productName\":\"产品\","
           "\"companyName\":\"公司\",\"printType\":\"出库单\",\"useRange\":\"A\","
        + extra;
}

QByteArray jsonRequest(const QByteArray& dataSet)
{
    // The three braces close datasetList, param and the message.
    return requestHead("\"datasetList\":{\"dataset1\":") + dataSet + "}}}";
}

// The header declares GBK, which is why runXml and runKorvane pass the text through Text::toGbk
// before compressing it.
QString xmlText()
{
    QString out = u"<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ROWSET>\r\n"_s;
    out.reserve(kRows * 420);
    for (int row = 0; row < kRows; ++row) {
        out += u"<ROW>\r\n"_s;
        for (int f = 0; f < 10; ++f) {
            const QString name = QString::fromLatin1(kFields[f]).toUpper();
            out += u'<' + name + u'>' + value(row, f) + u"</"_s + name + u">\r\n"_s;
        }
        out += u"</ROW>\r\n"_s;
    }
    out += u"</ROWSET>"_s;
    return out;
}

// Deflates what @p next yields (an empty piece ends) into a zlib stream.
QByteArray deflateStream(const std::function<QByteArray()>& next)
{
    z_stream s {};
    deflateInit(&s, 9);
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    for (;;) {
        QByteArray piece = next();
        // An empty piece both ends the input and switches to Z_FINISH; a source that never returns
        // an empty piece never stops.
        const int flush = piece.isEmpty() ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = reinterpret_cast<Bytef*>(piece.data());
        s.avail_in = uInt(piece.size());
        // Calls deflate again while it fills the whole 64 KiB buffer, since a full buffer means
        // more output may be pending.
        do {
            s.next_out = reinterpret_cast<Bytef*>(buffer.data());
            s.avail_out = uInt(buffer.size());
            deflate(&s, flush);
            // Appends only the bytes deflate wrote: the buffer size minus the room left.
            out.append(buffer.constData(), buffer.size() - qsizetype(s.avail_out));
        } while (s.avail_out == 0);
        if (flush == Z_FINISH) {
            break;
        }
    }
    deflateEnd(&s);
    return out;
}

QByteArray compressed(const QByteArray& bytes)
{
    // Hands the whole input over once and then an empty piece; an empty input finishes the stream
    // at once.
    bool given = false;
    return deflateStream([&]() {
        if (given) {
            return QByteArray();
        }
        given = true;
        return bytes;
    });
}

// A row set of about @p bytes inflated bytes; one huge value when @p oneValue, many records otherwise.
QByteArray bigRowSetBase64(qint64 bytes, bool oneValue)
{
    const QByteArray record = "<ROW><ORDERNO>NB00000001</ORDERNO><CUSTOMER>customer</CUSTOMER><CITY>Ningbo</CITY>"
                              "<AMOUNT>1234.5</AMOUNT></ROW>\n";
    const QByteArray head = oneValue ? "<ROWSET><ROW><NOTE>" : "<ROWSET>\n";
    // Each chunk is at most 1 MiB; in record mode it holds 9362 records of 112 bytes (1,048,544
    // bytes), so 200 MiB needs 201 chunks, 1,881,762 records.
    const QByteArray body = oneValue ? QByteArray(1 << 20, 'x') : record.repeated((1 << 20) / record.size());
    const QByteArray tail = oneValue ? "</NOTE></ROW></ROWSET>" : "</ROWSET>";
    // The state machine yields the head, then body chunks until made reaches bytes, then the tail,
    // then an empty piece that finishes the stream.
    int stage = 0;
    qint64 made = 0;
    return deflateStream([&]() -> QByteArray {
        if (stage == 0) {
            stage = 1;
            return head;
        }
        if (stage == 1 && made < bytes) {
            made += body.size();
            return body;
        }
        if (stage == 1) {
            stage = 2;
            return tail;
        }
        return {};
    }).toBase64();
}

// --- memory of this process, from /proc -------------------------------------------------------------

qint64 statusKiB(qint64 pid, const char* key)
{
    // A pid of 0 selects this process.
    QFile file(pid ? u"/proc/%1/status"_s.arg(pid) : u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // A status line reads like "VmRSS:   12345 kB": the key is cut, the rest trimmed and
            // the first word parsed as KiB.
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

double rssMiB(qint64 pid = 0)
{
    return statusKiB(pid, "VmRSS:") / 1024.0;
}

double peakMiB(qint64 pid = 0)
{
    // VmHWM is the highest resident size since start or since the last resetPeak.
    return statusKiB(pid, "VmHWM:") / 1024.0;
}

// Starts a new peak at the current resident size.
void resetPeak(qint64 pid = 0)
{
    QFile file(pid ? u"/proc/%1/clear_refs"_s.arg(pid) : u"/proc/self/clear_refs"_s);
    if (file.open(QIODevice::WriteOnly)) {
        // Writing 5 to clear_refs resets the kernel's peak resident figure; if the file cannot be
        // opened, the old peak stays.
        file.write("5");
    }
}

template <typename F> double bestMs(F&& run)
{
    // Starting far above any real time lets the first round always set best.
    double best = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = qMin(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void printRate(const char* what, double mb, double ms, double baselineMs)
{
    // The rate is mb over seconds, e.g. 30 MB in 250 ms gives 120 MB/s; a ratio above 1 means the
    // service is slower than the baseline.
    std::printf("%-44s %8.1f ms %8.1f MB/s   baseline %7.1f ms %8.1f MB/s   ratio %.2f\n",
        what,
        ms,
        mb / (ms / 1000),
        baselineMs,
        mb / (baselineMs / 1000),
        ms / baselineMs);
    std::fflush(stdout);
}

// Times @p service against @p baseline, then measures the peak of one more @p service run above what the
// process held before it; @p referenceBytes is what the peak is compared with.
void compare(const char* what,
    double mb,
    double referenceBytes,
    const char* reference,
    const std::function<void()>& service,
    const std::function<void()>& baseline)
{
    const double baselineMs = bestMs(baseline);
    const double ms = bestMs(service);
    printRate(what, mb, ms, baselineMs);
    // Taken after the timed rounds, so the peak counts only growth during one more service run;
    // e.g. 60 MiB over 30,000,000 bytes prints 2.10x.
    const double before = rssMiB();
    resetPeak();
    service();
    std::printf("%-44s peak %.1f MiB above the input (%.1fx %s)\n",
        what,
        peakMiB() - before,
        (peakMiB() - before) * 1048576.0 / referenceBytes,
        reference);
    std::fflush(stdout);
}

// --- in-process runs ----------------------------------------------------------------------------------

int runJson()
{
    const QByteArray dataSet = jsonDataSet();
    const QByteArray request = jsonRequest(dataSet);
    // The rate counts only the data set's bytes, not the message around it.
    const double mb = dataSet.size() / 1e6;
    std::printf("# JSON data set: %d rows x 10 fields, %.1f MB of UTF-8 in a %.1f MB request\n",
        kRows,
        mb,
        request.size() / 1e6);
    auto service = [&]() {
        // What Korvane does from the message's bytes to the stored packet.
        JsonValue json;
        json.readUtf8(request);
        const JsonValue* list = json.member(u"param")->member(u"datasetList");
        TClientDataSet set;
        QString error;
        if (!DataSetConversion::LoadJsonDataset(set, list->member(u"dataset1"), error) || set.recordCount() != kRows) {
            // qFatal aborts the whole child, so a wrong record count cannot be reported as a
            // timing.
            qFatal("conversion failed: %s", qPrintable(error));
        }
        // Building the packet is part of the timed work, as the service stores it.
        const QByteArray packet = set.data();
    };
    auto baseline = [&]() {
        // The baseline only parses and builds no data set.
        rapidjson::Document document;
        document.Parse(request.constData(), size_t(request.size()));
        if (document.HasParseError()) {
            qFatal("baseline parse failed");
        }
    };
    compare("JSON request -> stored packet", mb, request.size(), "the request", service, baseline);
    return 0;
}

int runXml()
{
    const QByteArray gbk = Text::toGbk(xmlText());
    const QByteArray zlib = compressed(gbk);
    const QString base64 = QString::fromLatin1(zlib.toBase64());
    // Rate and ratio count the inflated GBK bytes, not the Base64 text.
    const double mb = gbk.size() / 1e6;
    std::printf("# compressed XML: the same rows, %.1f MB inflated from %.1f MB of Base64\n", mb, base64.size() / 1e6);
    auto service = [&]() {
        TClientDataSet set;
        QString error;
        if (!DataSetConversion::LoadXmlDataset(set, base64, true, error) || set.recordCount() != kRows) {
            qFatal("conversion failed: %s", qPrintable(error));
        }
        const QByteArray packet = set.data();
    };
    auto baseline = [&]() {
        // A plain inflate of the same data and a plain XML read of every value.
        const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
        // The inflated length is known in advance, so one buffer of exactly that size is used.
        QByteArray inflated(gbk.size(), Qt::Uninitialized);
        uLongf size = uLongf(inflated.size());
        uncompress(reinterpret_cast<Bytef*>(inflated.data()),
            &size,
            reinterpret_cast<const Bytef*>(bytes.constData()),
            uLong(bytes.size()));
        QXmlStreamReader reader(inflated);
        int values = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::Characters) {
                // Counts non-empty text runs; at least kRows must be seen for the baseline to
                // pass.
                values += !reader.text().isEmpty();
            }
        }
        if (reader.hasError() || values < kRows) {
            qFatal("baseline XML read failed: %s", qPrintable(reader.errorString()));
        }
    };
    compare("compressed XML -> stored packet", mb, gbk.size(), "the inflated XML", service, baseline);
    return 0;
}

int runBig()
{
    // 200 << 20 is 209,715,200 bytes of inflated XML.
    constexpr qint64 inflated = qint64(200) << 20;
    const double fresh = rssMiB();
    for (const bool oneValue : {false, true}) {
        const QString base64 = QString::fromLatin1(bigRowSetBase64(inflated, oneValue));
        const double before = rssMiB();
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        {
            TClientDataSet set;
            QString error;
            const bool ok = DataSetConversion::LoadXmlDataset(set, base64, true, error);
            const QByteArray packet = set.data();
            std::printf("%-44s %s, %d records, %.1f s, peak %.1f MiB above the input, %.2f MB compressed\n",
                oneValue ? "200 MiB XML, one 200 MiB value" : "200 MiB XML, 1.9 million records",
                ok ? "loaded" : qPrintable(error),
                set.recordCount(),
                timer.elapsed() / 1000.0,
                peakMiB() - before,
                base64.size() * 0.75 / 1e6);
        }
        std::fflush(stdout);
    }
    // Four at once, each on a thread of its own, under the conversion budget.
    const QString base64 = QString::fromLatin1(bigRowSetBase64(inflated, false));
    const double before = rssMiB();
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    QList<QThread*> threads;
    // Atomic because the four threads may increment it at the same time.
    QAtomicInt loaded = 0;
    for (int i = 0; i < 4; ++i) {
        threads << QThread::create([&]() {
            TClientDataSet set;
            QString error;
            if (DataSetConversion::LoadXmlDataset(set, base64, true, error)) {
                const QByteArray packet = set.data();
                loaded.fetchAndAddRelaxed(1);
            }
        });
        threads.last()->start();
    }
    // All threads are joined before the peak and the count are read.
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    std::printf("%-44s %d of 4 loaded, %.1f s, peak %.1f MiB above the input\n",
        "four 200 MiB XML sets at once",
        loaded.loadRelaxed(),
        timer.elapsed() / 1000.0,
        peakMiB() - before);
    std::printf("%-44s %.1f MiB resident, %.1f MiB before the runs\n", "after the runs", rssMiB(), fresh);
    return 0;
}

// --- a real Korvane -------------------------------------------------------------------------------------

bool waitForReply(QWebSocket& socket, QList<QByteArray>& replies, int count)
{
    // Pumps the event loop in 50 ms slices for up to 300 s until replies holds count entries,
    // giving up early when this socket is disconnected; replies gathers the messages of every
    // socket.
    for (QDeadlineTimer deadline(300000); replies.size() < count && !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            return false;
        }
    }
    return replies.size() >= count;
}

int runKorvane()
{
    QTemporaryDir folder;
    const quint16 port = KorvaneBench::freePort();
    if (!KorvaneBench::prepareFolder(folder, port)) {
        std::fprintf(stderr, "cannot prepare Korvane's folder\n");
        return 1;
    }
    QProcess korvane;
    korvane.setProcessEnvironment(KorvaneBench::environment(folder));
    korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    korvane.start(folder.filePath(u"Korvane"_s), {});
    const qint64 pid = korvane.processId();

    // Tessling is absent: each task is stored, its start fails ("调用异常").
    QList<QByteArray> replies;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    for (int i = 0; i < 4; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        // Only replies arrive on these sockets, so a 1 MiB incoming limit is enough.
        socket->setMaxAllowedIncomingMessageSize(1 << 20);
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(), [&replies](const QString& t) {
            replies << t.toUtf8();
        });
        // Retries every 100 ms for up to 20 s while Korvane starts; socket i counts as connected
        // once the (i+1)-th greeting has arrived.
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
            socket->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
            if (waitForReply(*socket, replies, int(sockets.size()) + 1)) {
                break;
            }
            QThread::msleep(100);
        }
        sockets.push_back(std::move(socket));
    }
    if (replies.size() < 4) {
        std::fprintf(stderr, "Korvane did not greet\n");
        return 1;
    }
    // Measured after all four greetings, as the base that the peak ratio below subtracts.
    const double fresh = rssMiB(pid);
    std::printf("# Korvane (pid %lld), fresh: %.1f MiB resident\n", static_cast<long long>(pid), fresh);
    std::fflush(stdout);
    // @p mb: the data set's megabytes (the inflated XML for compressed sets), for the rate and the ratio.
    auto measure = [&](const char* what, const QList<QByteArray>& requests, double mb) {
        // Resets Korvane's own peak through its clear_refs, so VmHWM below covers only this
        // measurement.
        resetPeak(pid);
        const qsizetype before = replies.size();
        QElapsedTimer timer;
        timer.start();
        // One request per socket, so a list of four uses all four sockets at once.
        for (int i = 0; i < requests.size(); ++i) {
            // Binary: a text message of several frames may split a character between them, which the
            // WebSocket stack of Qt 6.4 refuses frame by frame; the service reads both kinds alike.
            sockets[size_t(i)]->sendBinaryMessage(requests.at(i));
        }
        // Waits on the first socket's state but counts the replies of all sockets.
        const bool answered = waitForReply(*sockets.front(), replies, int(before + requests.size()));
        const double ms = timer.nsecsElapsed() / 1e6;
        QByteArray last = answered ? replies.last().left(60)
                                   : "no reply, closed " + QByteArray::number(sockets.front()->closeCode()) + " "
                + sockets.front()->closeReason().toUtf8() + sockets.front()->errorString().toUtf8();
        // Five idle seconds, then pending events are drained before the resident size is printed
        // as the figure five seconds later.
        QThread::msleep(5000);
        QCoreApplication::processEvents();
        std::printf("%-34s %7.0f ms %6.1f MB/s  peak %7.1f MiB (+%.1fx the data)  5 s later %6.1f MiB  %s\n",
            what,
            ms,
            mb / (ms / 1000),
            peakMiB(pid),
            (peakMiB(pid) - fresh) * 1048576.0 / (mb * 1e6),
            rssMiB(pid),
            last.constData());
        std::fflush(stdout);
    };
    const QByteArray dataSet = jsonDataSet();
    measure("JSON request", {jsonRequest(dataSet)}, dataSet.size() / 1e6);
    const QByteArray gbk = Text::toGbk(xmlText());
    const QByteArray xml =
        requestHead("\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\"")
        + compressed(gbk).toBase64() + "\"}}}";
    measure("compressed XML request", {xml}, gbk.size() / 1e6);
    const QByteArray big =
        requestHead("\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\"")
        + bigRowSetBase64(qint64(200) << 20, false) + "\"}}}";
    measure("200 MiB XML request", {big}, 200 * 1.048576);
    // The same 200 MiB message goes over four sockets at once.
    measure("four 200 MiB XML requests at once", {big, big, big, big}, 4 * 200 * 1.048576);
    korvane.kill();
    korvane.waitForFinished();
    return 0;
}

} // namespace

// Without --child the program starts itself once per mode and waits for each, so peak figures from
// one part never carry into the next.
int main(int argc, char* argv[])
{
    // Called before anything else, as the service does at its own start.
    ConversionBudget::returnLargeBlocksAtOnce(); // as Korvane does
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args.at(1) == u"--child") {
        const QString mode = args.at(2);
        if (mode == u"json") {
            return runJson();
        }
        if (mode == u"xml") {
            return runXml();
        }
        if (mode == u"big") {
            return runBig();
        }
        if (mode == u"korvane") {
            return runKorvane();
        }
        // An unknown mode exits with 2, which the parent counts as a failure.
        return 2;
    }
    QStringList modes = args.mid(1);
    if (modes.isEmpty()) {
        // With no mode named, all four parts run in this order.
        modes = {u"json"_s, u"xml"_s, u"big"_s, u"korvane"_s};
    }
    std::printf("# best of %d rounds; each part runs in a process of its own; ratio = time / baseline time\n", kRounds);
    std::fflush(stdout);
    int failures = 0;
    for (const QString& mode : modes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, mode});
        child.waitForFinished(-1);
        // Any child ending with a non-zero code makes the parent exit with 1.
        failures += child.exitCode() != 0;
    }
    return failures ? 1 : 0;
}
