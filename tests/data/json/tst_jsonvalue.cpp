// The service's JSON reader: every valid text reads, numbers as written, strings as their characters.
#include "data/json/JsonValue.h"

#include <QTest>

using namespace Qt::StringLiterals;

// QTest runs each private slot as a test; a slot with a matching _data slot runs once per row
// added there, and QFETCH reads that row's column by the name given in addColumn.
class TestJsonValue : public QObject
{
    Q_OBJECT

private slots:
    // Numbers are never converted while reading: any valid number keeps its text.
    void numbersAsWritten_data()
    {
        QTest::addColumn<QString>("number");
        // 1e400 is above the largest double and 1E-400 is below the smallest, so neither could
        // survive a round trip through a double; the text itself must come back.
        QTest::newRow("beyond double") << u"1e400"_s;
        QTest::newRow("beyond double, negative") << u"-1e400"_s;
        QTest::newRow("below double") << u"1E-400"_s;
        QTest::newRow("5,000-digit integer") << u"9"_s.repeated(5000);
        // Two characters, then 348 zeros, then "1" make 351 characters for the value 1e-349, which
        // is far below the smallest subnormal double.
        QTest::newRow("long fraction") << u"0."_s + u"0"_s.repeated(348) + u"1"_s;
        QTest::newRow("long fraction, negative") << u"-0."_s + u"0"_s.repeated(348) + u"1"_s;
        // 800 digits, the point, 800 digits and "e+999" make a 1,606-character number.
        QTest::newRow("long mantissa and exponent")
            << u"1"_s.repeated(800) + u"."_s + u"2"_s.repeated(800) + u"e+999"_s;
        QTest::newRow("negative zero") << u"-0"_s;
        QTest::newRow("plain") << u"12.50"_s;
    }

    void numbersAsWritten()
    {
        QFETCH(QString, number);
        JsonValue value;
        QString error;
        // The same number is placed both as a member value and as an array element, so both the
        // object path and the array path keep the text.
        QVERIFY2(value.parse(u"{\"n\":"_s + number + u",\"a\":["_s + number + u"]}"_s, &error), qPrintable(error));
        QCOMPARE(value.memberText(u"n"), number);
        QCOMPARE(value.member(u"a")->items()[0].text(), number);
        // The output must match the input exactly, so serialising adds no spaces and writes
        // numbers from their kept text.
        QCOMPARE(value.toJson(), u"{\"n\":"_s + number + u",\"a\":["_s + number + u"]}"_s);
        // memberInt gives the fallback -7 for every row except "-0", whose integer value 0 is
        // returned; fractions, overflowing integers and exponents all fall back.
        QCOMPARE(value.memberInt(u"n", -7), number == u"-0"_s ? 0 : -7);
    }

    // The message that once ended the service: a request with a 351-byte number.
    void longNumberInRequest()
    {
        const QString text = u"{\"actionType\":\"getBatchInterval\",\"requestId\":\"a\",\"version\":\"1\",\"x\":0."_s
            + u"0"_s.repeated(348) + u"1}"_s;
        JsonValue value;
        QVERIFY(value.parse(text));
        QCOMPARE(value.memberText(u"actionType"), u"getBatchInterval"_s);
        // "0." plus 348 zeros plus "1" is 351 characters, the number's text length.
        QCOMPARE(value.memberText(u"x").size(), 351);
    }

    void strings_data()
    {
        QTest::addColumn<QString>("json"); // the string's JSON text
        QTest::addColumn<QString>("text");
        const QString fffd(QChar(QChar::ReplacementCharacter));
        // A surrogate that is not part of a valid high-then-low pair becomes U+FFFD rather than
        // failing the read.
        QTest::newRow("lone high surrogate") << u"\"\\ud800\""_s << fffd;
        QTest::newRow("lone low surrogate") << u"\"a\\udc00b\""_s << u"a"_s + fffd + u"b"_s;
        QTest::newRow("high surrogate, then a letter escape") << u"\"\\ud800\\u0041\""_s << fffd + u"A"_s;
        QTest::newRow("high surrogate, then text") << u"\"\\uD800x\""_s << fffd + u"x"_s;
        // The first high has no low after it and becomes U+FFFD; the second high pairs with the
        // low to give U+10000.
        QTest::newRow("two highs, then a low") << u"\"\\ud800\\ud800\\udc00\""_s << fffd + u"\U00010000"_s;
        QTest::newRow("pair") << u"\"\\ud83d\\ude00\""_s << u"😀"_s;
        // All eight short escapes decode, including the escaped slash, which becomes a plain
        // slash.
        QTest::newRow("short escapes") << u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\""_s << u"\"\\/\b\f\n\r\t"_s;
        QTest::newRow("no escapes") << u"\"中文 text\""_s << u"中文 text"_s;
        QTest::newRow("escaped NUL") << u"\"x\\u0000y\""_s << u"x"_s + QChar(0) + u"y"_s;
    }

    void strings()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        JsonValue value;
        QString error;
        QVERIFY2(value.parse(u"{\"k\":"_s + json + u"}"_s, &error), qPrintable(error));
        QCOMPARE(value.memberText(u"k"), text);
        // Keys read the same way.
        QVERIFY(value.parse(u"{"_s + json + u":1}"_s));
        QCOMPARE(value.keys()[0].view().toString(), text);
    }

    void invalidTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("leading zero") << u"[01]"_s;
        QTest::newRow("no fraction digits") << u"[1.]"_s;
        QTest::newRow("no integer part") << u"[.5]"_s;
        QTest::newRow("lone minus") << u"[-]"_s;
        QTest::newRow("no exponent digits") << u"[1e+]"_s;
        QTest::newRow("plus sign") << u"[+1]"_s;
        QTest::newRow("NaN") << u"[NaN]"_s;
        QTest::newRow("Infinity") << u"[-Infinity]"_s;
        QTest::newRow("short unicode escape") << u"[\"\\u12\"]"_s;
        QTest::newRow("unknown escape") << u"[\"\\x\"]"_s;
        QTest::newRow("raw control character") << u"[\"a\u0001b\"]"_s;
        QTest::newRow("unclosed string") << u"[\"abc"_s;
        QTest::newRow("trailing comma") << u"[1,]"_s;
        QTest::newRow("missing colon") << u"{\"a\" 1}"_s;
        // A null QString has no root value, so it is invalid rather than null.
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks only") << u" \n "_s;
        QTest::newRow("two roots") << u"{} {}"_s;
    }

    void invalidTexts()
    {
        QFETCH(QString, text);
        JsonValue value;
        QString error;
        // read reports a Status rather than a bool, so malformed text is told apart from text that
        // is valid but over a limit.
        QCOMPARE(value.read(text, &error), JsonValue::Status::Invalid);
        QVERIFY(!error.isEmpty());
        // After a failed read the value holds Null, not a partial tree.
        QCOMPARE(value.type(), JsonValue::Type::Null);
    }

    // Valid JSON beyond the nesting limit is a resource the request would take; invalid JSON stays invalid.
    void nestingLimit()
    {
        const int depth = JsonValue::maxDepth();
        JsonValue value;
        QString error;
        // Exactly maxDepth nested arrays are accepted; one more level gives TooLarge with the
        // message checked below.
        QCOMPARE(value.read(u"["_s.repeated(depth) + u"]"_s.repeated(depth), &error), JsonValue::Status::Ok);
        QCOMPARE(
            value.read(u"["_s.repeated(depth + 1) + u"]"_s.repeated(depth + 1), &error), JsonValue::Status::TooLarge);
        QCOMPARE(error, u"JSON nested deeper than %1 levels"_s.arg(depth));
        // The 100000 open brackets go far past the depth limit, yet the closing brace makes the
        // text malformed, and the expected status is Invalid, not TooLarge.
        QCOMPARE(value.read(u"{\"a\":"_s + u"["_s.repeated(100000) + u"}"_s, &error), JsonValue::Status::Invalid);
    }

    // UTF-8 bytes read like the decoded text: the same values, lookups and JSON; arrays below the root are
    // checked at once and made on first use, or walked element by element.
    void utf8LikeText_data()
    {
        QTest::addColumn<QString>("text");
        // maxValues is the limit on values passed to both readers; the limits in these rows are
        // chosen per row.
        QTest::addColumn<qint64>("maxValues");
        QTest::newRow("data set")
            << u"{\"Param\":{\"list\":[{\"单号\":\"A\\\"1\",\"数量\":3},{\"单号\":\"\",\"x\":[1,[2]]}]}}"_s
            << qint64(100);
        QTest::newRow("escapes and pairs")
            << u"{\"k\":[\"\\ud83d\\ude00 \\u00e9\\n\",\"😀\",\"\\udc00\"],\"K\":1}"_s << qint64(100);
        QTest::newRow("empty and nested arrays") << u"{\"a\":[],\"b\":[[],[[{}]]],\"c\":-0.5e3}"_s << qint64(100);
        QTest::newRow("root array") << u"[{\"a\":[1,2]},true,null]"_s << qint64(100);
        // U+212A, the Kelvin sign, case-folds to "k", so the lookups of "key" and "k" below test
        // folding on keys read from UTF-8.
        QTest::newRow("key with a sign that folds") << u"{\"\u212Aey\":[\"v\"]}"_s << qint64(100);
        QTest::newRow("values counted inside an array") << u"{\"a\":[1,2,3,4]}"_s << qint64(5);
        QTest::newRow("fault inside an array") << u"{\"a\":[1,{\"b\":2,}]}"_s << qint64(100);
        QTest::newRow("bad escape inside an array") << u"{\"a\":[\"\\x\"]}"_s << qint64(100);
        // One object holding maxDepth nested arrays is one container deeper than the text accepted
        // in nestingLimit.
        QTest::newRow("too deep inside an array")
            << u"{\"a\":"_s + u"["_s.repeated(JsonValue::maxDepth()) + u"]"_s.repeated(JsonValue::maxDepth()) + u"}"_s
            << qint64(100000);
    }

    void utf8LikeText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, maxValues);
        JsonValue fromText;
        JsonValue fromBytes;
        QString textError;
        QString bytesError;
        // The text reader sets the expected status; the UTF-8 reader must give the same status and
        // must set an error exactly when the text reader does.
        const JsonValue::Status status = fromText.read(text, &textError, maxValues);
        QCOMPARE(fromBytes.readUtf8(text.toUtf8(), &bytesError, maxValues), status);
        QCOMPARE(bytesError.isEmpty(), textError.isEmpty());
        if (status != JsonValue::Status::Ok) {
            // A failed UTF-8 read must also leave Null behind.
            QCOMPARE(fromBytes.type(), JsonValue::Type::Null);
            return;
        }
        QCOMPARE(fromBytes.toJson(), fromText.toJson());
        QCOMPARE(fromBytes.memberText(u"key"), fromText.memberText(u"key"));
        QCOMPARE(fromBytes.memberText(u"k"), fromText.memberText(u"k"));
        // "param" is looked up against the key "Param"; both readers must agree on whether it is
        // found.
        QCOMPARE(fromBytes.member(u"param") != nullptr, fromText.member(u"param") != nullptr);
        for (size_t i = 0; i < fromText.items().size(); ++i) {
            const JsonValue& expected = fromText.items()[i];
            const JsonValue& actual = fromBytes.items()[i];
            // itemCount is asked before any element of the UTF-8 array is taken, so the count must
            // be known without building the elements.
            QCOMPARE(actual.itemCount(), qsizetype(expected.items().size()));
            QStringList walked;
            // forEachItem visits the elements in order; the walk must give the same JSON as
            // listing the text reader's items.
            actual.forEachItem([&walked](const JsonValue& item) { walked << item.toJson(); });
            QStringList listed;
            for (const JsonValue& item : expected.items()) {
                listed << item.toJson();
            }
            QCOMPARE(walked, listed);
            QCOMPARE(actual.toJson(), expected.toJson());
            QCOMPARE(actual.text(), expected.text());
            const bool scalarText = expected.isString() || expected.type() == JsonValue::Type::Number;
            // textLength equals the text size only for strings and numbers, and is 0 for every
            // other type.
            QCOMPARE(actual.textLength(), scalarText ? expected.text().size() : 0);
            // A copy of a value read from UTF-8 must serialise the same as the source it came
            // from.
            const JsonValue copy = actual;
            QCOMPARE(copy.toJson(), expected.toJson());
        }
    }

    // Values taken out of a document outlive it; copies of the document share it.
    void copiesOutliveTheDocument()
    {
        JsonValue member;
        JsonValue shared;
        {
            JsonValue root;
            QVERIFY(root.parse(u"{\"a\":{\"b\":[1,\"x\\n\",{\"c\":null}]},\"d\":true}"_s));
            // The member is copied out, and root is copied, just before root goes out of scope.
            member = *root.member(u"a");
            shared = root;
        }
        // The copied member still serialises fully, with the escaped newline written back as \n.
        QCOMPARE(member.toJson(), u"{\"b\":[1,\"x\\n\",{\"c\":null}]}"_s);
        // The lookup of "D" finds the key "d", and a boolean's member text is its literal "true".
        QCOMPARE(shared.memberText(u"D"), u"true"_s);
        JsonValue again = member;
        QCOMPARE(again.member(u"b")->items().size(), size_t(3));
        // A default-constructed value serialises as null.
        QCOMPARE(JsonValue().toJson(), u"null"_s);
    }

    // A text given as a view is read in place; a QString is kept by the value.
    void textKeptAlive()
    {
        JsonValue value;
        {
            QString text = u"{\"k\":\"v\",\"n\":12}"_s;
            QVERIFY(value.parse(text));
            // Overwriting the source after parse must not change the values, because parse of a
            // QString keeps the string.
            text.fill(u'x');
        }
        QCOMPARE(value.memberText(u"k"), u"v"_s);
        QCOMPARE(value.memberText(u"n"), u"12"_s);
        const QString held = u"[\"w\"]"_s;
        // held stays in scope until after the item is read, since a view is read in place.
        QVERIFY(value.parse(QStringView(held)));
        QCOMPARE(value.items()[0].text(), u"w"_s);
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestJsonValue)
#include "tst_jsonvalue.moc"
