// bench_http_answer: the cost per byte of reading a picture service's answer as it arrives in small reads.
// Each figure is measured at a tenth of the size and at the full size in the same run: a ratio near 1 means the
// cost grows with the answer, a ratio near 10 that every read looks at all earlier bytes again.
// Usage: bench_http_answer [rounds]

#include "upload/HttpAnswerReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace
{

/// @return nanoseconds per byte to read @p answer fed in pieces of @p piece bytes, the best of @p rounds
double nsPerByte(const QByteArray& answer, qsizetype piece, int rounds)
{
    qint64 best = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        HttpAnswerReader reader;
        for (qsizetype at = 0; at < answer.size(); at += piece) {
            reader.feed(QByteArrayView(answer).sliced(at, qMin(piece, answer.size() - at)));
        }
        const qint64 ns = timer.nsecsElapsed();
        if (reader.state() != HttpAnswerReader::State::Done) {
            std::printf("not read: %s\n", qPrintable(reader.errorString()));
            return -1;
        }
        best = best < 0 ? ns : qMin(best, ns);
    }
    return double(best) / double(answer.size());
}

/// A head of about @p bytes in header lines of 40 bytes, then a short body.
QByteArray longHead(qsizetype bytes)
{
    QByteArray answer = "HTTP/1.1 200 OK\r\n";
    while (answer.size() < bytes) {
        answer += "X-Filler: 0123456789012345678901234567\r\n";
    }
    return answer + "Content-Length: 2\r\n\r\n{}";
}

/// A chunked body of @p bytes in chunks of one byte.
QByteArray tinyChunks(qsizetype bytes)
{
    QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    answer += QByteArray("1\r\nx\r\n").repeated(bytes);
    return answer + "0\r\n\r\n";
}

void compare(const char* what, const QByteArray& small, const QByteArray& large, qsizetype piece, int rounds)
{
    const double a = nsPerByte(small, piece, rounds);
    const double b = nsPerByte(large, piece, rounds);
    std::printf("%-44s %8.2f ns/B at %7.0f KiB %8.2f ns/B at %7.0f KiB   ratio %5.2f\n",
        what,
        a,
        double(small.size()) / 1024,
        b,
        double(large.size()) / 1024,
        b / a);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    compare("head in 64-byte reads", longHead(6 * 1024), longHead(60 * 1024), 64, rounds);
    compare("head in 1-byte reads", longHead(6 * 1024), longHead(60 * 1024), 1, rounds);
    compare("one-byte chunks in 64 KiB reads", tinyChunks(64 * 1024), tinyChunks(640 * 1024), 64 * 1024, rounds);
    compare("one-byte chunks in 1 KiB reads", tinyChunks(64 * 1024), tinyChunks(640 * 1024), 1024, rounds);
    return 0;
}
