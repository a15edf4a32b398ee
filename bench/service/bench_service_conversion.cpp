// Data-set conversion throughput of the service: a 100,000-row JSON data set, and the same rows as a
// Base64+zlib XML row set, each converted in a child process of its own so that its peak memory is its own.
// Also times the order-preserving JSON readers that could carry the request (the choice of the service).
#include "data/dataset/TClientDataSet.h"
#include "platform/text/TextUtils.h"
#include "service/conversion/DataSetConversion.h"
#include "service/json/JsonValue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kRows = 100000;
const char* const kFields[] = {
    "orderNo", "customer", "city", "address", "phone", "goods", "weight", "amount", "remark", "date"};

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
        return row % 3 ? QString() : u"易碎品，轻放"_s;
    default:
        return u"2026-12-%1"_s.arg(row % 28 + 1, 2, 10, QLatin1Char('0'));
    }
}

QString jsonText()
{
    QString out;
    out.reserve(kRows * 260);
    out += u'[';
    for (int row = 0; row < kRows; ++row) {
        out += row ? u",{"_s : u"{"_s;
        for (int f = 0; f < 10; ++f) {
            out += (f ? u",\""_s : u"\""_s) + QLatin1String(kFields[f]) + u"\":\""_s + value(row, f) + u'"';
        }
        out += u'}';
    }
    out += u']';
    return out;
}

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

QByteArray compressedBase64(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()),
        &size,
        reinterpret_cast<const Bytef*>(bytes.constData()),
        uLong(bytes.size()),
        6);
    out.truncate(qsizetype(size));
    return out.toBase64();
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child modes print one line: name, ms, rows/s, MB/s, input MB, peak MiB, peak MiB before the run.
int runChild(const QString& mode)
{
    QString error;
    QElapsedTimer timer;
    double inputMB = 0;
    int rows = 0;
    long before = 0;
    qint64 ms = 0;
    if (mode == u"json") {
        const QString text = jsonText();
        inputMB = text.toUtf8().size() / 1e6;
        before = peakKiB();
        timer.start();
        JsonValue request;
        if (!request.parse(text, &error)) {
            std::fprintf(stderr, "parse failed: %s\n", qPrintable(error));
            return 1;
        }
        TClientDataSet dataSet;
        if (!DataSetConversion::LoadJsonDataset(dataSet, &request, error)) {
            std::fprintf(stderr, "conversion failed: %s\n", qPrintable(error));
            return 1;
        }
        ms = timer.elapsed();
        rows = dataSet.recordCount();
    } else if (mode == u"xml") {
        const QByteArray gbk = Text::toGbk(xmlText());
        const QString b64 = QString::fromLatin1(compressedBase64(gbk));
        inputMB = gbk.size() / 1e6;
        before = peakKiB();
        timer.start();
        TClientDataSet dataSet;
        if (!DataSetConversion::LoadXmlDataset(dataSet, b64, true, error)) {
            std::fprintf(stderr, "conversion failed: %s\n", qPrintable(error));
            return 1;
        }
        ms = timer.elapsed();
        rows = dataSet.recordCount();
        std::printf("# compressed XML: %.1f MB inflated from %.1f MB of Base64\n", inputMB, b64.size() / 1e6);
    } else {
        // Parse only, JSON readers compared on the same text.
        const QString text = jsonText();
        const std::string utf8 = text.toStdString();
        inputMB = utf8.size() / 1e6;
        rows = kRows;
        before = peakKiB();
        timer.start();
        if (mode == u"parse-service") {
            JsonValue value;
            value.parse(text);
            rows = int(value.items().size());
        } else if (mode == u"parse-nlohmann") {
            const auto value = nlohmann::ordered_json::parse(utf8);
            rows = int(value.size());
        } else if (mode == u"parse-rapidjson-dom") {
            rapidjson::Document document;
            document.Parse(utf8.c_str());
            rows = int(document.Size());
        } else {
            return 2;
        }
        ms = timer.elapsed();
    }
    const double seconds = qMax<qint64>(ms, 1) / 1000.0;
    std::printf("%-22s %8lld %12.0f %8.1f %8.1f %9.1f %9.1f\n",
        qPrintable(mode),
        static_cast<long long>(ms),
        rows / seconds,
        inputMB / seconds,
        inputMB,
        peakKiB() / 1024.0,
        before / 1024.0);
    return rows == kRows ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        return runChild(args.at(1));
    }
    std::printf(
        "# %d rows x 10 text fields; each line runs in its own process (peak = its maximum resident size)\n", kRows);
    std::printf(
        "%-22s %8s %12s %8s %8s %9s %9s\n", "conversion", "ms", "rows/s", "MB/s", "MB in", "peak MiB", "input MiB");
    std::fflush(stdout);
    int failures = 0;
    for (const char* mode : {"json", "xml", "parse-service", "parse-rapidjson-dom", "parse-nlohmann"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
        child.waitForFinished(-1);
        failures += child.exitCode() != 0;
    }
    std::printf(
        "# MB/s counts the UTF-8 JSON text, or the inflated GBK XML text; \"input MiB\" is the peak before the\n"
        "# conversion (the test input itself); parse-* lines time the JSON readers alone on the same text.\n");
    return failures ? 1 : 0;
}
