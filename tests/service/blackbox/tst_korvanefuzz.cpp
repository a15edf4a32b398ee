// Korvane under hostile JSON: a real Korvane and a real WebSocket client. Every valid message is answered
// like any other, numbers of any length and lone surrogate escapes included; no message ends the service.
#include "KorvaneHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// Drives a running service through one WebSocket connection with requests whose numbers overflow,
// underflow or run to thousands of digits, with lone surrogate escapes, and with nesting around
// the reader's depth limit. It then sends ten thousand mutated or generated messages. The helpers
// build getBatchInterval requests and the exact reply bytes they must get, a corpus of accepted
// requests, and mutation and generation that splice in hostile tokens and number forms. All slots
// share one service and one client, set up in initTestCase, and run in declaration order, so the
// stored-task check sees its own task as the last row before fuzzing adds more. The fuzz run
// checks liveness with a probe after every hundred messages.
QByteArray batchRequest(const QByteArray& requestId, const QByteArray& extra = {})
{
    return "{\"actionType\":\"getBatchInterval\",\"requestId\":\"" + requestId + "\",\"version\":\"1\""
        + (extra.isEmpty() ? QByteArray() : "," + extra) + "}";
}

// The exact bytes the service sends for a batchRequest, compared whole, so member order and the
// interval of 2000 must match. requestId is pasted in as given, so callers pass it in decoded
// form.
QByteArray batchReply(const QByteArray& requestId)
{
    return "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
           "\"getBatchInterval\",\"requestId\":\""
        + requestId + "\",\"batchInterval\":2000}}";
}

/// Valid JSON numbers that no double holds, or that take thousands of digits.
QList<QByteArray> numberForms()
{
    // Covers overflow (1e400 is past the largest double) and underflow ("0." then 348 zeros then 1
    // is 1e-349, below the smallest subnormal). Also 5000-digit integers, a long mantissa with a
    // huge negative exponent, a 30-digit integer past 64 bits, and negative zero.
    return {"1e400",
        "-1e400",
        "1E-400",
        "0." + QByteArray(348, '0') + "1",
        "-0." + QByteArray(348, '0') + "1",
        QByteArray(5000, '7'),
        "-" + QByteArray(5000, '9'),
        "1." + QByteArray(5000, '3') + "e-99999",
        "123456789012345678901234567890",
        "-0"};
}

/// Requests that the service takes in, as seeds for mutation.
QList<QByteArray> seeds()
{
    // Shared head of the toPrint seeds; each use appends its remaining members and closes param
    // and the outer object.
    const QByteArray print = "{\"actionType\":\"toPrint\",\"requestId\":\"p\",\"version\":\"1\",\"param\":{"
                             "\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"出库单\",";
    // Reaches each handled action and a dataset given both as JSON rows with mixed key case and as
    // XML text with an entity. Also a toPrint lacking requestId and param, and a top-level array
    // instead of an object.
    return {batchRequest("s1"),
        batchRequest("s2", "\"x\":[1.5e10,-0.25,{\"y\":\"\\ud83d\\ude00\"}]"),
        "{\"actionType\":\"getPrinters\",\"requestId\":\"s3\",\"version\":\"1\"}",
        "{\"actionType\":\"existsReportFile\",\"requestId\":\"s4\",\"version\":\"1\",\"param\":{\"productName\":"
        "\"p\",\"companyName\":\"c\",\"printType\":\"t\",\"useRange\":\"u\"}}",
        print + "\"datasetList\":{\"dataset1\":[{\"a\":1,\"b\":\"x\"},{\"A\":2e5,\"c\":null}]}}}",
        print
            + "\"useRange\":\"A\",\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"<ROWSET><ROW><A>1</A>"
              "<B>中文 &amp;</B></ROW></ROWSET>\"}}}",
        "{\"actionType\":\"toPrint\",\"version\":\"1\"}",
        "[1,2,3]"};
}

/// Tokens that JSON readers stumble over.
QList<QByteArray> tokens()
{
    // Structural characters, broken escapes, lone surrogates, a cut UTF-8 sequence, an invalid
    // byte, markup characters and a run of opened arrays, inserted at random spots by mutate.
    QList<QByteArray> out {"{",
        "}",
        "[",
        "]",
        "\"",
        "\\",
        "\\u",
        "\\ud800",
        "\\udc00",
        ":",
        ",",
        "e",
        "E+",
        "-",
        ".",
        "0",
        "null",
        "true",
        "\x00",
        "\xff",
        "\xe4\xb8",
        "中",
        "<",
        "&",
        "[[[[[[[[",
        "{\"a\":"};
    out += numberForms();
    return out;
}

// Applies one to four random edits to its own copy of text. Positions are drawn from [0, size), so
// an empty text is edited at 0 and only an insertion changes it.
QByteArray mutate(QByteArray text, QRandomGenerator& random)
{
    const QList<QByteArray> words = tokens();
    const int edits = 1 + int(random.bounded(4));
    for (int e = 0; e < edits; ++e) {
        const qsizetype at = text.isEmpty() ? 0 : qsizetype(random.bounded(quint32(text.size())));
        switch (random.bounded(5)) {
        case 0:
            text.insert(at, words.at(random.bounded(words.size())));
            break;
        case 1:
            // Removing 1 to 8 bytes near the end stops at the end of the text.
            text.remove(at, 1 + qsizetype(random.bounded(8)));
            break;
        case 2:
            if (!text.isEmpty()) {
                // Any byte value, so the text need not stay valid UTF-8.
                text[at] = char(random.bounded(256));
            }
            break;
        case 3:
            text.truncate(at);
            break;
        default: {
            // A number form in place of a value.
            const qsizetype colon = text.indexOf(':', at);
            if (colon >= 0) {
                // Splicing after the next colon turns, for example, "a":1 into "a":1e400,"n":1.
                // The old value moves to a new key n, so text that was valid JSON stays valid.
                text.insert(colon + 1, numberForms().at(random.bounded(numberForms().size())) + ",\"n\":");
            }
        }
        }
    }
    return text;
}

/// A random JSON value with deep and wide parts and every number form.
QByteArray randomValue(QRandomGenerator& random, int depth)
{
    const QList<QByteArray> numbers = numberForms();
    // Past depth 6 only leaves (cases 0 to 2) are drawn, which bounds the recursion. Below it,
    // arrays are case 3 and objects take cases 4 and 5, so objects come twice as often as arrays.
    switch (depth > 6 ? random.bounded(3) : random.bounded(6)) {
    case 0:
        return numbers.at(random.bounded(numbers.size()));
    case 1:
        return "\"a\\ud800b\\\"\\u4e2d\"";
    case 2:
        return random.bounded(2) ? "true" : "null";
    case 3: {
        QByteArray out = "[";
        for (int i = int(random.bounded(4)); i > 0; --i) {
            // Zero to three elements; a comma follows every element but the last, the one drawn
            // when i is 1.
            out += randomValue(random, depth + 1) + (i > 1 ? "," : "");
        }
        return out + "]";
    }
    default: {
        QByteArray out = "{";
        for (int i = int(random.bounded(4)); i > 0; --i) {
            // Keys count down (k3, k2, k1), so keys never repeat within one object.
            out += "\"k" + QByteArray::number(i) + "\":" + randomValue(random, depth + 1) + (i > 1 ? "," : "");
        }
        return out + "}";
    }
    }
}

} // namespace

class TestKorvaneFuzz : public QObject
{
    Q_OBJECT

private:
    // Both are created once and shared by every slot, so all slots run against the same process
    // and connection.
    std::unique_ptr<KorvaneInstance> m_korvane;
    std::unique_ptr<ServiceClient> m_client;

    // Reads replies until the probe's own one: every earlier message has been handled by then.
    bool probe(int round, int* replies)
    {
        // A round-specific id keeps this probe's reply apart from the fuzz replies before it,
        // which are counted into replies.
        const QByteArray id = "probe-" + QByteArray::number(round);
        m_client->send(batchRequest(id));
        for (;;) {
            const QByteArray reply = m_client->nextReply();
            // A null reply ends the wait as a failure, which the caller reports with the round and
            // the seed.
            if (reply.isNull()) {
                return false;
            }
            if (reply == batchReply(id)) {
                return true;
            }
            ++*replies;
        }
    }

private slots:
    void initTestCase()
    {
        KorvaneInstance::Options options;
        options.installTessling = false; // tasks are stored, Tessling does not start
        m_korvane = std::make_unique<KorvaneInstance>(options);
        QString error;
        QVERIFY2(m_korvane->start(&error), qPrintable(error));
        m_client = std::make_unique<ServiceClient>();
        QVERIFY(m_client->open(m_korvane->url()));
    }

    void cleanupTestCase()
    {
        // The client is released first, then the service it is connected to.
        m_client.reset();
        m_korvane.reset();
    }

    // Each number form is answered as any request is.
    void numberFormsAreAnswered_data()
    {
        QTest::addColumn<QByteArray>("number");
        for (const QByteArray& number : numberForms()) {
            // Row names take the first 24 bytes, since some forms run to 5000 digits.
            QTest::newRow(number.left(24).constData()) << number;
        }
    }

    void numberFormsAreAnswered()
    {
        QFETCH(QByteArray, number);
        // The form is sent once as a top-level extra member, then inside an array and a nested
        // object. Both must get the plain success reply with the request's id.
        QCOMPARE(m_client->request(batchRequest("n", "\"x\":" + number)), batchReply("n"));
        QCOMPARE(
            m_client->request(batchRequest("n", "\"x\":[" + number + ",{\"y\":" + number + "}]")), batchReply("n"));
    }

    // A lone surrogate escape reads as U+FFFD, and the echo carries it.
    void loneSurrogateEscapes()
    {
        // \xEF\xBF\xBD is U+FFFD in UTF-8. The literal is split before b because the hex escape
        // would otherwise take b as another hex digit.
        QCOMPARE(m_client->request(batchRequest("a\\ud800b")),
            batchReply("a\xEF\xBF\xBD"
                       "b"));
        // The lone low surrogate becomes U+FFFD, while the valid surrogate pair after it decodes
        // to its single character.
        QCOMPARE(m_client->request(batchRequest("\\udc00\\ud83d\\ude00")), batchReply("\xEF\xBF\xBD😀"));
    }

    // Valid JSON nested beyond the reader's limit is answered as a resource the request would take.
    void deepNestingIsAnswered()
    {
        // Inside the request object, 600 brackets nest 601 levels, past the 512-level limit named
        // in the reply. Further down, 500 brackets nest 501 levels and get the normal answer.
        const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
        QCOMPARE(m_client->request(batchRequest("d", "\"x\":" + deep)),
            QByteArray(
                "{\"result\":false,\"code\":500,\"message\":\"获取数据异常：JSON nested deeper than 512 levels\"}"));
        QCOMPARE(m_client->request(batchRequest("d", "\"x\":" + QByteArray(500, '[') + QByteArray(500, ']'))),
            batchReply("d"));
    }

    // Numbers in a data set are stored as written.
    void numberFormsStoredAsWritten()
    {
        const QByteArray digits(5000, '7');
        const QByteArray request = "{\"actionType\":\"toPrint\",\"requestId\":\"t\",\"version\":\"1\",\"param\":{"
                                   "\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"出库单\","
                                   "\"useRange\":\"A\",\"datasetList\":{\"dataset1\":[{\"a\":1e400,\"b\":"
            + digits + ",\"c\":\"\\ud800\"}]}}}";
        // The task is answered with code 500 yet still stored, and the stored parcel is read back
        // to check each value.
        QCOMPARE(m_client->request(request),
            QByteArray("{\"result\":false,\"code\":500,\"message\":\"调用异常\",\"resultObject\":{\"actionType\":"
                       "\"toPrint\",\"requestId\":\"t\"}}"));
        // The last stored row is this task, because this slot runs before the fuzz slot adds rows;
        // the row's second member is the file that loadFromFile reads.
        const auto rows = m_korvane->printRows();
        QVERIFY(!rows.isEmpty());
        TQBParcel parcel;
        QVERIFY(parcel.loadFromFile(rows.last().second));
        TClientDataSet dataSet;
        QVERIFY(parcel.getDataSet(u"Dataset1"_s, dataSet));
        QCOMPARE(dataSet.textAt(0, 0), u"1e400"_s);
        QCOMPARE(dataSet.textAt(0, 1), QString::fromLatin1(digits));
        QCOMPARE(dataSet.textAt(0, 2), QString(QChar(QChar::ReplacementCharacter)));
    }

    // 10,000 mutated and generated messages; after each hundred a probe must be answered.
    void survivesFuzzedMessages()
    {
        // A fresh seed per run, logged and repeated in every probe failure, so seeding the
        // generator with it replays the same messages.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("fuzz seed %u", seed);
        QRandomGenerator random(seed);
        const QList<QByteArray> corpus = seeds();
        int replies = 0;
        constexpr int kMessages = 10000;
        for (int i = 0; i < kMessages; ++i) {
            QByteArray message;
            // One message in four is a generated request carrying a random value; the other three
            // mutate a seed request.
            switch (random.bounded(4)) {
            case 0:
                message = batchRequest("g" + QByteArray::number(i), "\"v\":" + randomValue(random, 0));
                break;
            default:
                message = mutate(corpus.at(random.bounded(corpus.size())), random);
            }
            // Half the messages go through sendBinary, half through send.
            if (random.bounded(2)) {
                m_client->sendBinary(message); // raw bytes, not always UTF-8
            } else {
                m_client->send(message);
            }
            // Probes follow messages 99, 199 and so on up to 9999: one hundred probes, the last
            // one after the final message.
            if (i % 100 == 99) {
                QVERIFY2(probe(i, &replies), qPrintable(u"no answer after message %1 (seed %2)"_s.arg(i).arg(seed)));
            }
        }
        // Beyond answering probes, the process must still be running after all messages.
        QCOMPARE(m_korvane->process().state(), QProcess::Running);
        qInfo("%d messages, %d replies, %lld stored tasks",
            kMessages,
            replies,
            static_cast<long long>(m_korvane->printRows().size()));
    }
};

QTEST_MAIN(TestKorvaneFuzz)
#include "tst_korvanefuzz.moc"
