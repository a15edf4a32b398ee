/*
 * Tests the Text helpers for GBK and GB18030 encoding, decoding text of either encoding, ordering,
 * trimming, comma-delimited lists, backslash escaping, integer parsing and timestamp formats. Most
 * helpers have a _data table and a slot that fetches one row and compares. Several slots also
 * check one helper against another: gbkLength against the size toGbk produces, compareGbk against
 * the order of the encoded bytes, and joinDelimited against splitDelimited.
 * gbkLengthMatchesEncoder samples code points inside and beyond the BMP, so the length, cut and
 * order helpers must agree with the encoder well beyond the hand-picked rows.
 */
#include "platform/text/TextUtils.h"

#include <QTemporaryDir>
#include <QTest>
#include <limits>

using namespace Qt::StringLiterals;

// The slots are declared here and defined below; QTest runs each slot once for every row of its
// _data partner.
class TestTextUtils : public QObject
{
    Q_OBJECT

private slots:
    void gbkLength_data();
    void gbkLength();
    void cutGbk_data();
    void cutGbk();
    void gbkRoundTrip();
    void gbkLengthMatchesEncoder();
    void decode_data();
    void decode();
    void readTextFile();
    void compareGbk_data();
    void compareGbk();
    void trim_data();
    void trim();
    void splitDelimited_data();
    void splitDelimited();
    void joinDelimited_data();
    void joinDelimited();
    void backslashEscaped_data();
    void backslashEscaped();
    void parseInteger_data();
    void parseInteger();
    void stamps();
};

void TestTextUtils::gbkLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bytes");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ascii") << u"abc 12"_s << 6;
    // Each of these characters takes two bytes, so two of them give 4.
    QTest::newRow("chinese") << u"中文"_s << 4;
    QTest::newRow("mixed") << u"a中b"_s << 4;
    QTest::newRow("full-width comma") << u"，"_s << 2;
    // Outside the BMP: four bytes in GB18030, two UTF-16 units.
    QTest::newRow("emoji") << u"a😀"_s << 5;
}

void TestTextUtils::gbkLength()
{
    QFETCH(QString, text);
    QFETCH(int, bytes);
    QCOMPARE(Text::gbkLength(text), bytes);
    // The count must equal what toGbk actually produces for the same text.
    QCOMPARE(Text::toGbk(text).size(), bytes);
}

void TestTextUtils::cutGbk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short stays") << u"abc"_s << 10 << u"abc"_s;
    QTest::newRow("ascii cut") << u"abcdef"_s << 4 << u"abcd"_s;
    QTest::newRow("exact fit") << u"中文"_s << 4 << u"中文"_s;
    QTest::newRow("cut between characters") << u"中文字"_s << 4 << u"中文"_s;
    // A limit of 5 would take only half of the third character's two bytes, so that character is
    // dropped and 4 bytes remain.
    QTest::newRow("half character dropped") << u"中文字"_s << 5 << u"中文"_s;
    // 'a' uses 1 byte and the next character needs 2 more, which makes 3, over the limit of 2.
    QTest::newRow("ascii then half") << u"a中"_s << 2 << u"a"_s;
    QTest::newRow("zero") << u"abc"_s << 0 << QString();
    // A negative limit gives an empty string, like zero.
    QTest::newRow("negative") << u"abc"_s << -3 << QString();
    // 'a' is 1 byte and the emoji is 4, so the two together need 5; with a limit of 4 only 'a'
    // fits, and the surrogate pair is never split.
    QTest::newRow("surrogate pair kept whole") << u"a😀b"_s << 4 << u"a"_s;
    // 1 + 4 = 5 fits exactly, and the 'b' after it would make 6.
    QTest::newRow("surrogate pair fits") << u"a😀b"_s << 5 << u"a😀"_s;
    // The 30-byte field name rule: 16 Chinese characters give the first 15.
    QTest::newRow("name of 16 chinese") << u"一二三四五六七八九十一二三四五六"_s << 30
                                        << u"一二三四五六七八九十一二三四五"_s;
}

void TestTextUtils::cutGbk()
{
    QFETCH(QString, text);
    QFETCH(int, maxBytes);
    QFETCH(QString, expected);
    QCOMPARE(Text::cutGbk(text, maxBytes), expected);
}

void TestTextUtils::gbkRoundTrip()
{
    const QString text = u"打印助手 ABC 123 ￥ 𠀋"_s;
    // A character beyond the BMP and a full-width currency sign make fromGbk reverse toGbk beyond
    // plain two-byte GBK.
    QCOMPARE(Text::fromGbk(Text::toGbk(text)), text);
    // "中" in GBK.
    QCOMPARE(Text::toGbk(u"中"_s), QByteArray("\xD6\xD0"));
}

void TestTextUtils::gbkLengthMatchesEncoder()
{
    // Length, cut and order come from a table built once; they must agree with the encoder everywhere.
    QString previous;
    // Steps of 7 through the BMP and of 997 beyond it, up to 0x30000, sample the table without
    // testing every code point; surrogate code points are skipped because they cannot appear
    // alone.
    for (char32_t cp = 0x20; cp < 0x30000; cp += (cp < 0x10000 ? 7 : 997)) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        // Placing the character between 'a' and 'b' checks that it is counted, cut and ordered
        // correctly with neighbours on both sides.
        const QString text = u"a"_s + QString::fromUcs4(&cp, 1) + u"b"_s;
        const QByteArray bytes = Text::toGbk(text);
        QCOMPARE(Text::gbkLength(text), int(bytes.size()));
        // A limit one byte short of the whole must drop only the trailing 'b'.
        QCOMPARE(Text::cutGbk(text, int(bytes.size()) - 1), text.left(text.size() - 1));
        QCOMPARE(Text::fromGbk(bytes), text);
        if (!previous.isEmpty()) {
            // qBound folds any negative or positive result to -1 or 1, so only the order is
            // compared, here between consecutive samples and against the encoder's bytes.
            const int expected = qBound(-1, Text::toGbk(previous).compare(bytes), 1);
            QCOMPARE(qBound(-1, Text::compareGbk(previous, text), 1), expected);
        }
        previous = text;
    }
    // A lone surrogate counts as the one byte the encoder writes for it.
    const QString lone = u"a"_s + QChar(0xD800) + u"b"_s;
    QCOMPARE(Text::gbkLength(lone), int(Text::toGbk(lone).size()));
}

void TestTextUtils::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArray("abc") << u"abc"_s;
    QTest::newRow("utf-8") << u"中文"_s.toUtf8() << u"中文"_s;
    // A leading UTF-8 byte-order mark is stripped from the result.
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + u"中文"_s.toUtf8() << u"中文"_s;
    QTest::newRow("gbk") << QByteArray("\xD6\xD0\xCE\xC4") << u"中文"_s;
    // Bytes that are not valid UTF-8 fall back to GBK; the expected value is built with fromGbk so
    // the row does not spell out the result.
    QTest::newRow("truncated utf-8 is gbk") << QByteArray("a\xE4\xB8") << Text::fromGbk("a\xE4\xB8");
    QTest::newRow("overlong utf-8 is gbk") << QByteArray("\xC0\xAF") << Text::fromGbk("\xC0\xAF");
    QTest::newRow("utf-16 surrogate is gbk") << QByteArray("\xED\xA0\x80") << Text::fromGbk("\xED\xA0\x80");
}

void TestTextUtils::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(Text::decode(bytes), expected);
}

void TestTextUtils::readTextFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"gbk.ini"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file holds GBK bytes and a CRLF line end, and readTextFile must detect the encoding and
    // keep the line end as it is.
    file.write(Text::toGbk(u"[图片上传配置]\r\n"_s));
    file.close();

    QString text = u"unchanged"_s;
    QString error;
    QVERIFY2(Text::readTextFile(path, &text, &error), qPrintable(error));
    QCOMPARE(text, u"[图片上传配置]\r\n"_s);

    // On failure the output string keeps its old value and the error message names the missing
    // file.
    text = u"unchanged"_s;
    QVERIFY(!Text::readTextFile(dir.filePath(u"missing.ini"_s), &text, &error));
    QCOMPARE(text, u"unchanged"_s);
    QVERIFY(error.contains(u"missing.ini"_s));
}

void TestTextUtils::compareGbk_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<int>("expected");
    QTest::newRow("equal") << u"abc"_s << u"abc"_s << false << 0;
    QTest::newRow("prefix first") << u"ab"_s << u"abc"_s << false << -1;
    // Case-sensitive order follows the bytes: 'B' is 0x42 and 'a' is 0x61, so 'B' sorts first.
    QTest::newRow("upper before lower") << u"B"_s << u"a"_s << false << -1;
    // Ignoring case compares 'b' with 'a', so 'B' now sorts after 'a'.
    QTest::newRow("ignoring case") << u"B"_s << u"a"_s << true << 1;
    QTest::newRow("equal ignoring case") << u"ABC"_s << u"abc"_s << true << 0;
    // ASCII bytes are all below 0x80 and GBK lead bytes are not, so 'z' sorts before any Chinese
    // character.
    QTest::newRow("ascii before chinese") << u"z"_s << u"啊"_s << false << -1;
    // Pinyin order through GBK: a (啊) before b (北) before z (中), unlike code point order.
    QTest::newRow("pinyin a before b") << u"啊"_s << u"北"_s << false << -1;
    QTest::newRow("pinyin z after b") << u"中"_s << u"北"_s << false << 1;
    // By code point 上 comes before 北, but by GBK bytes 北 comes first, and the bytes decide.
    QTest::newRow("code point order differs") << u"北京"_s << u"上海"_s << false << -1;
    QTest::newRow("chinese after equal prefix") << u"x中"_s << u"x北"_s << false << 1;
    // 𠀋 takes four GB18030 bytes; by the encoded bytes it sorts before 中 but after U+0080, which
    // is also four bytes long.
    QTest::newRow("beyond the BMP by bytes") << u"𠀋"_s << u"中"_s << false << -1;
    QTest::newRow("beyond the BMP after BMP four-byte") << u"𠀋"_s << u"\u0080"_s << false << 1;
    // Case folding applies to full-width letters as well, not only to ASCII.
    QTest::newRow("wide letters ignoring case") << u"Ａ"_s << u"ａ"_s << true << 0;
}

void TestTextUtils::compareGbk()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, caseInsensitive);
    QFETCH(int, expected);
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QCOMPARE(qBound(-1, Text::compareGbk(a, b, cs), 1), expected);
    // Swapping the arguments must flip the sign of the result.
    QCOMPARE(qBound(-1, Text::compareGbk(b, a, cs), 1), -expected);
    if (!caseInsensitive) {
        // The same order as the encoded bytes.
        const int bytes = qBound(-1, Text::toGbk(a).compare(Text::toGbk(b)), 1);
        QCOMPARE(bytes, expected);
    }
}

void TestTextUtils::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("both");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::newRow("empty") << QString() << QString() << QString() << QString();
    QTest::newRow("blanks only") << u" \t\r\n"_s << QString() << QString() << QString();
    // Every code up to 32 is trimmed, NUL and other control characters included, and not only
    // blanks.
    QTest::newRow("control characters") << u"\x01 a b\x1F\x00"_s << u"a b"_s << u"a b\x1F\x00"_s << u"\x01 a b"_s;
    // Full-width blank (U+3000) and no-break space are above code 32 and stay.
    QTest::newRow("wide blank stays") << u"\u3000a\u00A0"_s << u"\u3000a\u00A0"_s << u"\u3000a\u00A0"_s
                                      << u"\u3000a\u00A0"_s;
    QTest::newRow("chinese") << u"  中文 "_s << u"中文"_s << u"中文 "_s << u"  中文"_s;
}

void TestTextUtils::trim()
{
    QFETCH(QString, text);
    QFETCH(QString, both);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QCOMPARE(Text::trim(text), both);
    QCOMPARE(Text::trimLeft(text), left);
    QCOMPARE(Text::trimRight(text), right);
}

void TestTextUtils::splitDelimited_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("blanks only") << u"  \t "_s << QStringList();
    QTest::newRow("one") << u"a"_s << QStringList {u"a"_s};
    QTest::newRow("commas") << u"3,1-2,2,5-4"_s << QStringList {u"3"_s, u"1-2"_s, u"2"_s, u"5-4"_s};
    QTest::newRow("blank splits") << u"a b"_s << QStringList {u"a"_s, u"b"_s};
    // A blank ends an item, so a dash with blanks around it becomes an item of its own.
    QTest::newRow("blanks around dash") << u"1 - 3"_s << QStringList {u"1"_s, u"-"_s, u"3"_s};
    QTest::newRow("blanks around comma") << u" a , b "_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("control splits") << u"a\tb\nc"_s << QStringList {u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("empty between commas") << u"a,,b"_s << QStringList {u"a"_s, QString(), u"b"_s};
    QTest::newRow("leading comma") << u",a"_s << QStringList {QString(), u"a"_s};
    QTest::newRow("trailing comma") << u"a,"_s << QStringList {u"a"_s, QString()};
    // A trailing comma gives an empty last item, but not when only blanks follow it.
    QTest::newRow("trailing comma and blank") << u"a, "_s << QStringList {u"a"_s};
    // Three commas separate four empty items.
    QTest::newRow("commas only") << u",,,"_s << QStringList {QString(), QString(), QString(), QString()};
    QTest::newRow("quoted") << u"\"a b,c\",d"_s << QStringList {u"a b,c"_s, u"d"_s};
    QTest::newRow("doubled quote") << u"\"say \"\"hi\"\"\""_s << QStringList {u"say \"hi\""_s};
    // Without a closing quote, the rest of the text, commas included, is one item.
    QTest::newRow("unclosed quote runs to end") << u"\"a, b"_s << QStringList {u"a, b"_s};
    // Text right after a closing quote starts a new item.
    QTest::newRow("text after closing quote") << u"\"ab\"cd"_s << QStringList {u"ab"_s, u"cd"_s};
    QTest::newRow("empty quoted") << u"\"\""_s << QStringList {QString()};
    // A quote in the middle of an item is kept as a literal character.
    QTest::newRow("quote inside item") << u"a\"b"_s << QStringList {u"a\"b"_s};
    // A NUL ends the input, so ',c' after it is never read.
    QTest::newRow("nul ends text") << u"a,b\x00,c"_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("chinese") << u"中文,打印"_s << QStringList {u"中文"_s, u"打印"_s};
    QTest::newRow("full-width comma does not split") << u"a，b"_s << QStringList {u"a，b"_s};
}

void TestTextUtils::splitDelimited()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(Text::splitDelimited(text), items);
}

void TestTextUtils::joinDelimited_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList() << QString();
    // A lone empty item is written as a pair of quotes so that splitting gives it back; an empty
    // string would split into no items at all.
    QTest::newRow("one empty") << QStringList {QString()} << u"\"\""_s;
    QTest::newRow("plain") << QStringList {u"a"_s, u"b"_s} << u"a,b"_s;
    QTest::newRow("empty inside") << QStringList {u"a"_s, QString(), u"b"_s} << u"a,,b"_s;
    QTest::newRow("blank quoted") << QStringList {u"a b"_s} << u"\"a b\""_s;
    QTest::newRow("comma quoted") << QStringList {u"a,b"_s, u"c"_s} << u"\"a,b\",c"_s;
    QTest::newRow("quote doubled") << QStringList {u"x\"y"_s} << u"\"x\"\"y\""_s;
    QTest::newRow("chinese plain") << QStringList {u"中文"_s} << u"中文"_s;
}

void TestTextUtils::joinDelimited()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QCOMPARE(Text::joinDelimited(items), text);
    if (!items.isEmpty()) {
        QCOMPARE(Text::splitDelimited(text), items);
    }
}

void TestTextUtils::backslashEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain"); // EscapeMore::Nothing: a desktop entry value
    QTest::addColumn<QString>("quoted"); // EscapeMore::QuotesAndControls: a line of diagnostic output
    QTest::newRow("nothing to escape") << u"中文 a"_s << u"中文 a"_s << u"中文 a"_s;
    // Backslash, newline, carriage return and tab get backslash escapes in both modes.
    QTest::newRow("backslash and breaks") << u"a\\b\nc\rd\te"_s << uR"(a\\b\nc\rd\te)"_s << uR"(a\\b\nc\rd\te)"_s;
    // A desktop entry has its own quoting above the value's escapes: its quotes stay as they are.
    QTest::newRow("double quote") << u"\"x\""_s << u"\"x\""_s << uR"(\"x\")"_s;
    // Other control characters become lowercase two-digit \x escapes, and only in the quoting
    // mode.
    QTest::newRow("other control character") << u"a\u0001b\u001f"_s << u"a\u0001b\u001f"_s << uR"(a\x01b\x1f)"_s;
}

void TestTextUtils::backslashEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QFETCH(QString, quoted);
    QCOMPARE(Text::backslashEscaped(text), plain);
    QCOMPARE(Text::backslashEscaped(text, Text::EscapeMore::QuotesAndControls), quoted);
}

void TestTextUtils::parseInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("decimal") << u"42"_s << true << qint64(42);
    QTest::newRow("leading blanks and sign") << u"  -17"_s << true << qint64(-17);
    QTest::newRow("plus") << u"+5"_s << true << qint64(5);
    // '$' and '0x' both mark hex: '$1f' is 31, and the sign goes before the prefix, so '-0x10' is
    // -16.
    QTest::newRow("dollar hex") << u"$1f"_s << true << qint64(31);
    QTest::newRow("0x hex, negative") << u"-0x10"_s << true << qint64(-16);
    QTest::newRow("largest") << u"9223372036854775807"_s << true << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << u"-9223372036854775808"_s << true << std::numeric_limits<qint64>::min();
    // One above the largest qint64 fails instead of wrapping around.
    QTest::newRow("overflow") << u"9223372036854775808"_s << false << qint64(0);
    QTest::newRow("empty") << QString() << false << qint64(0);
    QTest::newRow("sign only") << u"-"_s << false << qint64(0);
    QTest::newRow("dollar only") << u"$"_s << false << qint64(0);
    // Leading blanks are accepted but trailing ones are not, and no blank may follow the sign.
    QTest::newRow("trailing blank") << u"1 "_s << false << qint64(0);
    QTest::newRow("blank after sign") << u"- 1"_s << false << qint64(0);
    QTest::newRow("decimal point") << u"1.0"_s << false << qint64(0);
    // Hex digits are accepted only after a prefix, and only ASCII digits count.
    QTest::newRow("hex digit without prefix") << u"1F"_s << false << qint64(0);
    QTest::newRow("full-width digits") << u"１２"_s << false << qint64(0);
}

void TestTextUtils::parseInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    qint64 parsed = 0;
    QCOMPARE(Text::parseInteger(text, &parsed), ok);
    // parsed starts at 0, so a failing row passes whether the helper leaves the output alone or
    // clears it.
    QCOMPARE(parsed, value);
}

void TestTextUtils::stamps()
{
    const QDateTime dt(QDate(2024, 1, 31), QTime(8, 5, 9, 7));
    // formatStamp drops the milliseconds; formatFileStamp writes a two-digit year, then month,
    // day, hour, minute and second, then three-digit milliseconds: 24 01 31 08 05 09 007.
    QCOMPARE(Text::formatStamp(dt), u"2024-01-31 08:05:09"_s);
    QCOMPARE(Text::formatFileStamp(dt), u"240131080509007"_s);
    // Checks zero padding in the year ('09') and that 999 ms are kept as written, not rounded into
    // the next second.
    const QDateTime late(QDate(2009, 12, 1), QTime(23, 59, 59, 999));
    QCOMPARE(Text::formatStamp(late), u"2009-12-01 23:59:59"_s);
    QCOMPARE(Text::formatFileStamp(late), u"091201235959999"_s);
}

QTEST_GUILESS_MAIN(TestTextUtils)
#include "tst_textutils.moc"
