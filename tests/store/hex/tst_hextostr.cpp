/*
 * Table-driven test of HexToStr, which removes a separator from the text and turns each pair of
 * hex digits into one byte of the output array. Each row gives the text, the separator, the bytes
 * expected and, for bad input, the exact EConvertError message. decode runs one row and checks
 * either the bytes or the message.
 */
#include "store/EConvertError.h"
#include "store/HexToStr.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestHexToStr : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
};

void TestHexToStr::decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error"); // empty when the text decodes

    // --- decoded ---
    QTest::newRow("empty text") << QString() << QString() << QByteArray() << QString();
    QTest::newRow("upper-case pairs") << u"4142"_s << QString() << QByteArray("\x41\x42") << QString();
    QTest::newRow("mixed-case pairs") << u"6a6B"_s << QString() << QByteArray("\x6A\x6B") << QString();
    QTest::newRow("lone last digit ignored") << u"414"_s << QString() << QByteArray("\x41") << QString();
    QTest::newRow("zero byte kept") << u"0041"_s << QString() << QByteArray("\x00\x41", 2) << QString();
    QTest::newRow("all byte values") << u"00FFff807F"_s << QString() << QByteArray("\x00\xFF\xFF\x80\x7F", 5)
                                     << QString();
    QTest::newRow("separator removed") << u"41-42-43"_s << u"-"_s << QByteArray("\x41\x42\x43") << QString();
    // Only the lower-case x is removed, which leaves 4142X43. The third pair, X4, is not hex, so
    // the message quotes it after a dollar sign.
    QTest::newRow("separator is case-sensitive")
        << u"41x42X43"_s << u"x"_s << QByteArray() << u"'$X4' is not a valid integer value"_s;
    QTest::newRow("only separators") << u"::::"_s << u"::"_s << QByteArray() << QString();

    // --- conversion errors ---
    QTest::newRow("longer separator not found")
        << u"41-42"_s << u"--"_s << QByteArray() << u"'$-4' is not a valid integer value"_s;
    // The message shows the failing pair and not the whole text: 4G fails, and 00 is never
    // reached.
    QTest::newRow("non-hex digit") << u"4G00"_s << QString() << QByteArray() << u"'$4G' is not a valid integer value"_s;
    QTest::newRow("blank in a pair") << u"41 2"_s << QString() << QByteArray()
                                     << u"'$ 2' is not a valid integer value"_s;
    QTest::newRow("sign in a pair") << u"+1"_s << QString() << QByteArray() << u"'$+1' is not a valid integer value"_s;
    QTest::newRow("hex prefix") << u"0x41"_s << QString() << QByteArray() << u"'$0x' is not a valid integer value"_s;
    QTest::newRow("full-width digit") << u"４1"_s << QString() << QByteArray()
                                      << u"'$４1' is not a valid integer value"_s;
}

void TestHexToStr::decode()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    // Starting from non-empty content shows that a successful decode replaces the array, so the
    // empty-text row must come out empty.
    QByteArray result("previous content");
    try {
        HexToStr(text, separator, result);
        QVERIFY2(error.isEmpty(), "no conversion error raised");
        // Comparing the hex forms makes a failure print readable digits instead of raw bytes such
        // as zero.
        QCOMPARE(result.toHex(), expected.toHex());
    } catch (const EConvertError& e) {
        // A throw on a row that expected success fails here, because the message is compared with
        // an empty error.
        QCOMPARE(e.message(), error);
    }
}

QTEST_GUILESS_MAIN(TestHexToStr)
#include "tst_hextostr.moc"
