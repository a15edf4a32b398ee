// Framing of the middleware wire protocol: split, joined, oversized and malformed input.
#include "middleware/protocol/MwProtocol.h"

#include <QCborArray>
#include <QCborValue>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace
{

// Builds a map whose Data field is the given number of bytes, so any frame's expected contents can
// be rebuilt from its Id and Data size alone; the non-ASCII Text also checks that multibyte UTF-8
// text survives framing.
QCborMap sample(int id, qsizetype payload)
{
    QCborMap map;
    map[u"Id"_s] = id;
    map[u"Data"_s] = QByteArray(payload, 'x');
    map[u"Text"_s] = u"运单-标准"_s;
    return map;
}

} // namespace

class TestMwFrames : public QObject
{
    Q_OBJECT

private slots:
    void framesSurviveAnySplit_data();
    void framesSurviveAnySplit();
    void badFramesStopTheReader_data();
    void badFramesStopTheReader();
};

void TestMwFrames::framesSurviveAnySplit_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("3 bytes") << 3;
    // With 2-byte chunks, at least the first frame's 4-byte length prefix arrives in two halves,
    // so the reader must keep a partial header across feeds.
    QTest::newRow("inside the length prefix") << 2;
    // The chunk is larger than the whole stream, so one feed holds all three frames and next must
    // return them one after another.
    QTest::newRow("all at once") << 1000000;
}

void TestMwFrames::framesSurviveAnySplit()
{
    QFETCH(int, chunk);
    // The middle payload of 70000 bytes needs a frame length above 65535, so the prefix must carry
    // more than 16 bits.
    const QByteArray stream =
        Mw::encodeFrame(sample(1, 0)) + Mw::encodeFrame(sample(2, 70000)) + Mw::encodeFrame(sample(3, 5));
    Mw::FrameReader reader(Mw::MaxRequestFrame);
    QList<qint64> ids;
    for (qsizetype i = 0; i < stream.size(); i += chunk) {
        reader.feed(stream.mid(i, chunk));
        QCborMap frame;
        // One feed can complete no frame or several, so frames are drained in a loop after every
        // chunk.
        while (reader.next(frame)) {
            ids << frame.value(u"Id"_s).toInteger();
            // Comparing against a map rebuilt from the frame's own Id and Data size checks every
            // field, not only the order of the ids.
            QCOMPARE(frame, sample(int(ids.last()), frame.value(u"Data"_s).toByteArray().size()));
        }
    }
    QCOMPARE(ids, (QList<qint64> {1, 2, 3}));
    QVERIFY(!reader.hasError());
}

void TestMwFrames::badFramesStopTheReader_data()
{
    QTest::addColumn<QByteArray>("stream");

    // Only the 4-byte big-endian prefix is sent, announcing one byte more than MaxRequestFrame, so
    // the reader has to refuse the frame from its header alone.
    QByteArray huge(4, Qt::Uninitialized);
    qToBigEndian(quint32(Mw::MaxRequestFrame + 1), huge.data());
    QTest::newRow("length above the limit, nothing allocated") << huge;
    const QByteArray array = QCborValue(QCborArray {1, 2}).toCbor();
    QByteArray notMap(4, Qt::Uninitialized);
    qToBigEndian(quint32(array.size()), notMap.data());
    QTest::newRow("not a map") << notMap + array;
    // The prefix announces 2 bytes, and those two 0xff body bytes are expected not to parse as a
    // CBOR map.
    QTest::newRow("not CBOR") << QByteArray::fromHex("00000002ffff");
}

void TestMwFrames::badFramesStopTheReader()
{
    QFETCH(QByteArray, stream);
    Mw::FrameReader reader(Mw::MaxRequestFrame);
    reader.feed(stream);
    QCborMap frame;
    QVERIFY(!reader.next(frame));
    QVERIFY(reader.hasError());
    // Nothing after an error is read, even a good frame.
    reader.feed(Mw::encodeFrame(sample(1, 1)));
    QVERIFY(!reader.next(frame));
}

QTEST_GUILESS_MAIN(TestMwFrames)
#include "tst_mwframes.moc"
