// Data sets through a real Korvane: row sets whose data packet is not well-formed fail with the loader's
// text and its error record; large compressed row sets, several at once, are stored whole.
#include "KorvaneFixture.h"
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"

#include <QStringEncoder>
#include <QTest>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace
{

// Builds a toPrint request with a fixed product, company, print type, range A and dataset type
// xml; @p dataSets is spliced in raw as further members of "param", so it must be JSON members
// without braces, such as "\"datasetList\":{...}".
QByteArray printRequest(const QByteArray& requestId, const QByteArray& dataSets)
{
    return "{\"actionType\":\"toPrint\",\"requestId\":\"" + requestId
        + "\",\"version\":\"1\",\"param\":{\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"出库单\","
          "\"useRange\":\"A\",\"datasetType\":\"xml\","
        + dataSets + "}}";
}

// The exact reply text the tests compare with: true gives code 200, false gives code 500, and @p
// message and @p requestId go in unescaped.
QByteArray reply(bool result, const QByteArray& message, const QByteArray& requestId)
{
    return "{\"result\":" + QByteArray(result ? "true,\"code\":200" : "false,\"code\":500") + ",\"message\":\""
        + message + "\",\"resultObject\":{\"actionType\":\"toPrint\",\"requestId\":\"" + requestId + "\"}}";
}

/// Base64 of the zlib stream of @p records copies of @p record between "<ROWSET>" and "</ROWSET>".
QByteArray compressedRowSet(const QByteArray& record, qint64 records)
{
    // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocator;
    // level 6 is zlib's default level.
    z_stream s {};
    deflateInit(&s, 6);
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    // The loop below pushes whole blocks, so the stream holds @p records rounded up to a multiple
    // of 4096: 1 gives one block of 4096 rows, and 4096 * 160 gives 160 blocks.
    const QByteArray block = record.repeated(4096);
    // Drains deflate through the 64 KiB buffer and repeats while the buffer came back full,
    // because deflate may still hold output it had no room to write.
    auto push = [&](const QByteArray& piece, int flush) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        s.avail_in = uInt(piece.size());
        do {
            s.next_out = reinterpret_cast<Bytef*>(buffer.data());
            s.avail_out = uInt(buffer.size());
            deflate(&s, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(s.avail_out));
        } while (s.avail_out == 0);
    };
    push("<ROWSET>\n", Z_NO_FLUSH);
    for (qint64 done = 0; done < records; done += 4096) {
        push(block, Z_NO_FLUSH);
    }
    // Z_FINISH writes the remaining data and the stream trailer; deflateEnd then frees the
    // compressor state.
    push("</ROWSET>", Z_FINISH);
    deflateEnd(&s);
    // Base64 so the binary stream fits in a JSON string.
    return out.toBase64();
}

} // namespace

class TestKorvaneDataSets : public KorvaneFixture
{
    Q_OBJECT

private slots:
    // The packet built from the lines must be well-formed XML; otherwise "加载失败：" with an error record.
    void malformedRowSets_data()
    {
        QTest::addColumn<QByteArray>("dataSet");
        QTest::newRow("self-closing element") << QByteArray("<ROWSET><ROW><A/></ROW></ROWSET>");
        QTest::newRow("name that is no XML name") << QByteArray("<ROWSET><ROW><1A>x</1A></ROW></ROWSET>");
        QTest::newRow("raw < in a value") << QByteArray("<ROWSET><ROW><A>a<b</A></ROW></ROWSET>");
        QTest::newRow("raw & in a value") << QByteArray("<ROWSET><ROW><A>a & b</A></ROW></ROWSET>");
        QTest::newRow("record without fields") << QByteArray("<ROWSET><ROW></ROW></ROWSET>");
    }

    void malformedRowSets()
    {
        QFETCH(QByteArray, dataSet);
        ServiceClient client;
        QVERIFY(client.open(korvane().url()));
        // Counted before the request, so the check below needs no empty table.
        const auto rowsBefore = korvane().printRows().size();
        const QByteArray answer =
            client.request(printRequest("m", "\"datasetList\":{\"dataset1\":\"" + dataSet + "\"}"));
        // The loader's own text follows "加载失败："; only its start is fixed here.
        const QByteArray prefix = "{\"result\":false,\"code\":500,\"message\":\"加载失败：Invalid data packet";
        QVERIFY2(answer.startsWith(prefix), answer.constData());
        QVERIFY2(answer.endsWith("\",\"resultObject\":{\"actionType\":\"toPrint\",\"requestId\":\"m\"}}"),
            answer.constData());
        const auto errors = korvane().errRecords();
        QVERIFY(!errors.isEmpty());
        // Columns 3 and 4 are ErrType and ErrInfo (see errRecords()).
        QCOMPARE(errors.last().at(3), u"TWebSocketServer.GetPrintParams"_s);
        // Split on quotes, field 7 of the reply is the message value ({, result, :false,, code,
        // :500,, message, :, text), so the record holds the same text as the answer.
        QCOMPARE(errors.last().at(4), QString::fromUtf8(answer).section(u'"', 7, 7));
        // A failed load stores no print row.
        QCOMPARE(korvane().printRows().size(), rowsBefore);
    }

    // A compressed GBK row set whose characters also form well-formed UTF-8 is still read as GBK.
    void shortGbkRowSet()
    {
        ServiceClient client;
        QVERIFY(client.open(korvane().url()));
        const QByteArray record = "<ROW><NAME>一位</NAME></ROW>\n";
        // Encoded as GB18030 before compressing, so the row set reaches the program as GBK bytes.
        const QByteArray dataSet = "\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\""
            + compressedRowSet(QStringEncoder("GB18030").encode(QString::fromUtf8(record)), 1) + "\"}";
        QCOMPARE(client.request(printRequest("g", dataSet)), reply(true, "接口调用成功", "g"));
        TQBParcel parcel;
        QVERIFY(parcel.loadFromFile(korvane().printRows().last().second));
        TClientDataSet stored;
        // The request names it "dataset1"; the stored parcel is looked up as "Dataset1".
        QVERIFY(parcel.getDataSet(u"Dataset1"_s, stored));
        QCOMPARE(stored.textAt(0, 0), u"一位"_s);
    }

    // Large compressed row sets on four connections at once: each is answered and stored whole.
    void largeRowSetsAtOnce()
    {
        const QByteArray record =
            "<ROW><ORDERNO>NB00000001</ORDERNO><CITY>宁波</CITY><NOTE>易碎 &amp; 轻放</NOTE></ROW>\n";
        // 160 blocks of 4096 rows, 655360 rows in all.
        constexpr qint64 records = 4096 * 160; // about 50 MB of GBK inflated each
        const QByteArray dataSet = "\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\""
            + compressedRowSet(QStringEncoder("GB18030").encode(QString::fromUtf8(record)), records) + "\"}";
        std::vector<std::unique_ptr<ServiceClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<ServiceClient>());
            QVERIFY(clients.back()->open(korvane().url()));
        }
        const auto rowsBefore = korvane().printRows().size();
        // Every request is sent before any reply is read, so the four are in flight together.
        for (int i = 0; i < 4; ++i) {
            clients[size_t(i)]->send(printRequest("big" + QByteArray::number(i), dataSet));
        }
        for (int i = 0; i < 4; ++i) {
            // Each client gets exactly one reply, matched by its own request ID.
            QCOMPARE(clients[size_t(i)]->nextReply(), reply(true, "接口调用成功", "big" + QByteArray::number(i)));
        }
        const auto rows = korvane().printRows();
        QCOMPARE(rows.size(), rowsBefore + 4);
        TQBParcel parcel;
        QVERIFY(parcel.loadFromFile(rows.last().second));
        TClientDataSet stored;
        QVERIFY(parcel.getDataSet(u"Dataset1"_s, stored));
        QCOMPARE(stored.recordCount(), int(records));
        // Column 1 is CITY and column 2 is NOTE; the stored value holds "&" where the row set had
        // "&amp;".
        QCOMPARE(stored.textAt(int(records) - 1, 1), u"宁波"_s);
        QCOMPARE(stored.textAt(int(records) - 1, 2), u"易碎 & 轻放"_s);
    }
};

QTEST_MAIN(TestKorvaneDataSets)
#include "tst_korvanedatasets.moc"
