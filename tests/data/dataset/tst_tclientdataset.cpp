/*
 * Checks the client data set's in-memory behaviour. This covers field definitions with open, close
 * and clear; a one-based record cursor with bof and eof flags; an edit buffer from edit, insert or
 * append that reaches the stored rows only on post; width limits and the conversions applied by
 * setText and setValue; sorted indexes that follow later edits; and copying. namesSet builds a
 * NAME/NUM set from "name:num" strings. rowsOf reads rows by position in the current order, while
 * walk moves the cursor, so tests can compare both views.
 */
#include "data/dataset/TClientDataSet.h"

#include <QTest>
#include <cmath>

using namespace Qt::StringLiterals;

// Registers FieldType so that data-driven tests can fetch it.
Q_DECLARE_METATYPE(FieldType)

namespace
{

// A set with the fields NAME (string 20) and NUM (integer) and the given rows ("name:num", num may be empty).
TClientDataSet namesSet(const QStringList& rows)
{
    TClientDataSet set;
    set.addFieldDef(u"NAME"_s, FieldType::String, 20);
    set.addFieldDef(u"NUM"_s, FieldType::Integer);
    set.createDataSet();
    for (const QString& row : rows) {
        const QStringList parts = row.split(u':');
        set.append();
        set.setText(0, parts.at(0));
        // value(1) gives an empty string when there is no colon, and empty text sets the field to
        // null, so "a" gives a null NUM.
        set.setText(1, parts.value(1));
        set.post();
    }
    return set;
}

// The rows in the set's current order as "name:num".
QStringList rowsOf(const TClientDataSet& set)
{
    QStringList rows;
    for (int row = 0; row < set.recordCount(); ++row) {
        rows.append(set.textAt(row, 0) + u':' + set.textAt(row, 1));
    }
    return rows;
}

// Walks the set with the cursor, as report code does.
QStringList walk(TClientDataSet& set)
{
    QStringList names;
    // eof turns true only after next is called on the last record, so this loop visits every row
    // once and stops.
    set.first();
    while (!set.eof()) {
        names.append(set.text(0));
        set.next();
    }
    return names;
}

} // namespace

class TestClientDataSet : public QObject
{
    Q_OBJECT

private slots:
    void structure();
    void cursorOnEmptyAndClosedSets();
    void cursorNavigation();
    void editing();
    void insertAndDelete();
    void deleteAllWhileNotEof();
    void manyDeletesKeepValues();
    void editStateRules();
    void stringSizes_data();
    void stringSizes();
    void setText_data();
    void setText();
    void setValueConversions();
    void index_data();
    void index();
    void indexFollowsChanges();
    void indexWithNotANumber();
    void copyDataFrom();
    void copiesAreIndependent();
};

void TestClientDataSet::structure()
{
    TClientDataSet set;
    QVERIFY(!set.active());
    QCOMPARE(set.state(), TClientDataSet::State::Inactive);
    QString error;
    // createDataSet fails and reports why when no fields are defined.
    QVERIFY(!set.createDataSet(&error));
    QVERIFY(!error.isEmpty());

    QVERIFY(set.addFieldDef(u"Name"_s, FieldType::String, 10));
    // Field names are unique without regard to case, and findField also matches without regard to
    // case.
    QVERIFY(!set.addFieldDef(u"NAME"_s, FieldType::Integer, 0, &error));
    QCOMPARE(error, u"Duplicate field name 'NAME'"_s);
    QVERIFY(set.addFieldDef(u"数量"_s, FieldType::Integer));
    QCOMPARE(set.findField(u"name"_s), 0);
    QCOMPARE(set.findField(u"数量"_s), 1);
    QCOMPARE(set.findField(u"missing"_s), -1);

    QVERIFY(set.createDataSet(&error));
    QVERIFY(set.active());
    QCOMPARE(set.state(), TClientDataSet::State::Browse);
    // Fields can be added only while the set is closed.
    QVERIFY(!set.addFieldDef(u"More"_s, FieldType::Integer, 0, &error));
    QCOMPARE(error, u"Cannot perform this operation on an open dataset"_s);

    // Closing keeps the rows; a field added meanwhile is null in them.
    set.append();
    set.setText(u"NAME"_s, u"a"_s);
    set.post();
    set.close();
    // A closed set reports no rows but keeps them. Reopening shows them again, with the field
    // added meanwhile null.
    QVERIFY(set.isEmpty());
    QCOMPARE(set.recordCount(), 0);
    QVERIFY(set.addFieldDef(u"More"_s, FieldType::Integer));
    set.open();
    QCOMPARE(set.recordCount(), 1);
    QCOMPARE(set.text(u"name"_s), u"a"_s);
    QVERIFY(set.isNull(2));

    // clear drops the fields as well as the rows and leaves the set inactive.
    set.clear();
    QCOMPARE(set.fieldCount(), 0);
    QVERIFY(!set.active());
}

void TestClientDataSet::cursorOnEmptyAndClosedSets()
{
    TClientDataSet closed;
    // A set that was never opened has both bof and eof set and recNo 0, and an invalid value for
    // field 0.
    QVERIFY(closed.eof());
    QVERIFY(closed.bof());
    QCOMPARE(closed.recNo(), 0);
    QVERIFY(!closed.value(0).isValid());

    TClientDataSet set = namesSet({});
    QVERIFY(set.isEmpty());
    QVERIFY(set.eof());
    QVERIFY(set.bof());
    QCOMPARE(set.recNo(), 0);
    QCOMPARE(set.recordCount(), 0);
    // Navigation on an empty set does nothing, and both flags stay set.
    set.next();
    set.last();
    set.prior();
    QVERIFY(set.eof());
    QVERIFY(set.bof());
    QCOMPARE(set.recNo(), 0);
    QVERIFY(!set.setRecNo(1));
    QCOMPARE(set.text(0), QString());
    QVERIFY(set.isNull(0));
    QString error;
    // Editing and deleting need a current record, so both fail on an empty set.
    QVERIFY(!set.edit(&error));
    QCOMPARE(error, u"Cannot perform this operation on an empty dataset"_s);
    QVERIFY(!set.deleteRecord(&error));
    QCOMPARE(walk(set), QStringList());
}

void TestClientDataSet::cursorNavigation()
{
    TClientDataSet set = namesSet({u"a:1"_s, u"b:2"_s, u"c:3"_s});
    set.first();
    // recNo counts from 1, and first sets bof.
    QVERIFY(set.bof());
    QVERIFY(!set.eof());
    QCOMPARE(set.recNo(), 1);
    set.next();
    QVERIFY(!set.bof());
    QCOMPARE(set.text(0), u"b"_s);
    set.next();
    QCOMPARE(set.recNo(), 3);
    QVERIFY(!set.eof());
    set.next();
    // Moving past the last record sets eof but keeps record 3 current.
    QVERIFY(set.eof());
    QCOMPARE(set.recNo(), 3);
    QCOMPARE(set.text(0), u"c"_s);
    // prior clears eof and steps back, and stepping back from the first record sets bof.
    set.prior();
    QVERIFY(!set.eof());
    QCOMPARE(set.text(0), u"b"_s);
    set.prior();
    set.prior();
    QVERIFY(set.bof());
    QCOMPARE(set.text(0), u"a"_s);
    // last sets eof at once, not only after a further next.
    set.last();
    QVERIFY(set.eof());
    QCOMPARE(set.recNo(), 3);
    QVERIFY(set.setRecNo(2));
    QVERIFY(!set.eof());
    QVERIFY(!set.bof());
    QCOMPARE(set.value(u"num"_s), QVariant(2));
    // Out-of-range record numbers fail and leave the cursor where it was.
    QVERIFY(!set.setRecNo(4));
    QVERIFY(!set.setRecNo(0));
    QCOMPARE(set.recNo(), 2);
    QCOMPARE(walk(set), QStringList({u"a"_s, u"b"_s, u"c"_s}));
}

void TestClientDataSet::editing()
{
    TClientDataSet set = namesSet({u"a:1"_s, u"b:2"_s});
    set.first();
    QVERIFY(set.edit());
    QCOMPARE(set.state(), TClientDataSet::State::Edit);
    QVERIFY(set.setText(0, u"changed"_s));
    QCOMPARE(set.text(0), u"changed"_s); // the buffer shows while editing
    QCOMPARE(set.textAt(0, 0), u"a"_s); // the stored row does not change before post
    set.cancel();
    QCOMPARE(set.text(0), u"a"_s);
    QCOMPARE(set.state(), TClientDataSet::State::Browse);

    QVERIFY(set.edit());
    // setNull writes to the edit buffer. After post the field reads as empty text and converts to
    // 0.
    set.setNull(1);
    QVERIFY(set.post());
    QVERIFY(set.isNull(1));
    QCOMPARE(set.text(1), QString());
    QCOMPARE(set.value(1).toInt(), 0);

    // Moving the cursor posts a pending edit, as the class library does.
    QVERIFY(set.edit());
    QVERIFY(set.setText(u"NAME"_s, u"posted"_s));
    set.next();
    QCOMPARE(set.state(), TClientDataSet::State::Browse);
    QCOMPARE(set.textAt(0, 0), u"posted"_s);

    // Append after append posts the first.
    QVERIFY(set.append());
    set.setText(0, u"x"_s);
    QVERIFY(set.append());
    set.setText(0, u"y"_s);
    QVERIFY(set.post());
    // Appended rows go to the end, and the cursor stays on the last one posted, without eof.
    QCOMPARE(rowsOf(set), QStringList({u"posted:"_s, u"b:2"_s, u"x:"_s, u"y:"_s}));
    QCOMPARE(set.recNo(), 4);
    QVERIFY(!set.eof());
}

void TestClientDataSet::insertAndDelete()
{
    TClientDataSet set = namesSet({u"a"_s, u"b"_s, u"c"_s});
    // insert puts the new row before the current record, so record 2 becomes "new" and "b" moves
    // to 3.
    QVERIFY(set.setRecNo(2));
    QVERIFY(set.insert());
    set.setText(0, u"new"_s);
    QVERIFY(set.post());
    QCOMPARE(rowsOf(set), QStringList({u"a:"_s, u"new:"_s, u"b:"_s, u"c:"_s}));
    QCOMPARE(set.recNo(), 2);
    QCOMPARE(set.text(0), u"new"_s);

    // A cancelled insert leaves nothing behind.
    QVERIFY(set.append());
    set.cancel();
    QCOMPARE(set.recordCount(), 4);

    // Delete: the next record becomes current.
    QVERIFY(set.deleteRecord());
    QCOMPARE(set.text(0), u"b"_s);
    QVERIFY(!set.eof());
    // Deleting the last record moves to the new last one and sets eof.
    set.last();
    QVERIFY(set.deleteRecord());
    QCOMPARE(set.text(0), u"b"_s);
    QVERIFY(set.eof());
    QCOMPARE(rowsOf(set), QStringList({u"a:"_s, u"b:"_s}));

    // emptyDataSet removes the rows but keeps the set open with its fields.
    set.emptyDataSet();
    QVERIFY(set.active());
    QCOMPARE(set.recordCount(), 0);
    QCOMPARE(set.fieldCount(), 2);
    QVERIFY(set.eof());
}

void TestClientDataSet::deleteAllWhileNotEof()
{
    TClientDataSet set = namesSet({u"a"_s, u"b"_s, u"c"_s, u"d"_s});
    set.first();
    // The loop ends because deleting the only remaining record leaves an empty set, where eof is
    // set.
    while (!set.eof()) {
        QVERIFY(set.deleteRecord());
    }
    QCOMPARE(set.recordCount(), 0);
    QVERIFY(set.bof());
}

void TestClientDataSet::manyDeletesKeepValues()
{
    // Enough deletes and rewrites to make the set reclaim its storage.
    TClientDataSet set;
    set.addFieldDef(u"ID"_s, FieldType::Integer);
    set.addFieldDef(u"TEXT"_s, FieldType::String, 30);
    set.createDataSet();
    for (int i = 0; i < 12000; ++i) {
        set.append();
        set.setValue(0, i);
        set.setValue(1, u"行 %1"_s.arg(i));
        set.post();
    }
    // A descending ID index makes the walk start at 11999 and go down.
    QVERIFY(set.setIndex({u"ID"_s}, {u"ID"_s}));
    // Delete every row whose id is not a multiple of 3, walking from the top.
    set.first();
    while (!set.eof()) {
        if (set.value(0).toInt() % 3 != 0) {
            QVERIFY(set.deleteRecord());
            // Deleting the last record in order moves to the new last one and sets eof. That
            // record still needs the check, or the loop would end with it kept.
            if (set.eof() && set.recordCount() > 0 && set.value(0).toInt() % 3 != 0) {
                QVERIFY(set.deleteRecord());
            }
        } else {
            QVERIFY(set.edit());
            // Only the text changes, so the ID index leaves the row in place and next moves on.
            set.setValue(1, u"改 %1"_s.arg(set.value(0).toInt()));
            QVERIFY(set.post());
            set.next();
        }
    }
    // 0 to 11999 holds 4000 multiples of 3, the largest being 11997, so row r in descending order
    // has id 11997 - 3r.
    QCOMPARE(set.recordCount(), 4000);
    for (int row = 0; row < set.recordCount(); ++row) {
        const int id = 11997 - row * 3;
        QCOMPARE(set.valueAt(row, 0).toInt(), id);
        QCOMPARE(set.textAt(row, 1), u"改 %1"_s.arg(id));
    }
    // Without an index, rows read in insertion order again: id 0 first, 11997 last.
    set.clearIndex();
    QCOMPARE(set.valueAt(0, 0).toInt(), 0);
    QCOMPARE(set.textAt(3999, 1), u"改 11997"_s);
}

void TestClientDataSet::editStateRules()
{
    TClientDataSet set = namesSet({u"a"_s});
    QString error;
    // Assigning values needs Edit or Insert state, even with a current record.
    QVERIFY(!set.setText(0, u"x"_s, &error));
    QCOMPARE(error, u"Dataset not in edit or insert mode"_s);
    QVERIFY(!set.setValue(0, u"x"_s, &error));
    QVERIFY(set.edit());
    QVERIFY(!set.setText(5, u"x"_s, &error));
    QVERIFY(!set.setText(u"nope"_s, u"x"_s, &error));
    QCOMPARE(error, u"Field 'nope' not found"_s);
    // close discards the pending edit and leaves the Inactive state. append, edit and post then
    // fail.
    set.close();
    QCOMPARE(set.state(), TClientDataSet::State::Inactive);
    QVERIFY(!set.append(&error));
    QCOMPARE(error, u"Cannot perform this operation on a closed dataset"_s);
    QVERIFY(!set.edit(&error));
    QVERIFY(!set.post(&error));
    set.open();
    // The edit was dropped by close.
    QCOMPARE(set.text(0), u"a"_s);
}

// String widths count GBK bytes and cut only at whole characters. WideString widths count UTF-16
// code units and never split a surrogate pair.
void TestClientDataSet::stringSizes_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stored");
    QTest::newRow("fits") << FieldType::String << 4 << u"中文"_s << u"中文"_s;
    QTest::newRow("chinese cut whole") << FieldType::String << 5 << u"中文字"_s << u"中文"_s;
    QTest::newRow("ascii cut") << FieldType::String << 10 << u"0123456789AB"_s << u"0123456789"_s;
    // Width 4 gives a (1 byte) + 中 (2) + b (1) = 4, so 文 is dropped.
    QTest::newRow("mixed cut") << FieldType::String << 4 << u"a中b文"_s << u"a中b"_s;
    QTest::newRow("index column of width 10") << FieldType::String << 10 << u"12345678901"_s << u"1234567890"_s;
    QTest::newRow("no size keeps all") << FieldType::String << 0 << u"中文字"_s << u"中文字"_s;
    QTest::newRow("wide string in characters") << FieldType::WideString << 2 << u"中文字"_s << u"中文"_s;
    // Keeping "a" and the emoji would need three units, and a pair is not split, so only "a" is
    // stored.
    QTest::newRow("wide string keeps pairs") << FieldType::WideString << 2 << u"a😀"_s << u"a"_s;
}

// The same input goes through setText in row 0 and through setValue in row 1, and both must be cut
// alike.
void TestClientDataSet::stringSizes()
{
    QFETCH(FieldType, type);
    QFETCH(int, size);
    QFETCH(QString, input);
    QFETCH(QString, stored);
    TClientDataSet set;
    set.addFieldDef(u"S"_s, type, size);
    set.createDataSet();
    set.append();
    QVERIFY(set.setText(0, input));
    set.post();
    set.append();
    QVERIFY(set.setValue(0, input));
    set.post();
    QCOMPARE(set.textAt(0, 0), stored);
    QCOMPARE(set.textAt(1, 0), stored);
}

void TestClientDataSet::setText_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QString>("input");
    // The error column holds the message expected from setText, or nothing when the conversion
    // succeeds.
    QTest::addColumn<QString>("text"); // the field's text afterwards; empty when conversion fails
    QTest::addColumn<QString>("error");

    // --- integers ---
    QTest::newRow("integer") << FieldType::Integer << u"42"_s << u"42"_s << QString();
    QTest::newRow("integer signed") << FieldType::Integer << u"-7"_s << u"-7"_s << QString();
    QTest::newRow("integer leading blanks") << FieldType::Integer << u"  5"_s << u"5"_s << QString();
    // A leading '$' marks a hexadecimal integer: $1F gives 31.
    QTest::newRow("integer hex") << FieldType::Integer << u"$1F"_s << u"31"_s << QString();
    QTest::newRow("integer letters") << FieldType::Integer << u"abc"_s << QString()
                                     << u"'abc' is not a valid integer value"_s;
    // Leading blanks are accepted for integers but trailing ones are not. Floats accept both (see
    // "float exponent").
    QTest::newRow("integer trailing blank")
        << FieldType::Integer << u"5 "_s << QString() << u"'5 ' is not a valid integer value"_s;
    QTest::newRow("integer decimal point")
        << FieldType::Integer << u"1.5"_s << QString() << u"'1.5' is not a valid integer value"_s;
    // A number in the right form but out of range gets a range message naming the field. LargeInt
    // overflow instead gets the form message.
    QTest::newRow("integer overflow") << FieldType::Integer << u"2147483648"_s << QString()
                                      << u"2147483648 is not a valid value for field 'F'. "
                                         u"The allowed range is -2147483648 to 2147483647"_s;
    QTest::newRow("smallint range") << FieldType::SmallInt << u"40000"_s << QString()
                                    << u"40000 is not a valid value for field 'F'. "
                                       u"The allowed range is -32768 to 32767"_s;
    QTest::newRow("largeint") << FieldType::LargeInt << u"9223372036854775807"_s << u"9223372036854775807"_s
                              << QString();
    QTest::newRow("largeint overflow") << FieldType::LargeInt << u"9223372036854775808"_s << QString()
                                       << u"'9223372036854775808' is not a valid integer value"_s;
    // --- floats ---
    QTest::newRow("float") << FieldType::Float << u"1.25"_s << u"1.25"_s << QString();
    QTest::newRow("float exponent") << FieldType::Float << u" -2.5e3 "_s << u"-2500"_s << QString();
    QTest::newRow("float comma") << FieldType::Float << u"1,5"_s << QString()
                                 << u"'1,5' is not a valid floating point value"_s;
    QTest::newRow("float word") << FieldType::Float << u"x"_s << QString()
                                << u"'x' is not a valid floating point value"_s;
    QTest::newRow("float infinity") << FieldType::Float << u"inf"_s << QString()
                                    << u"'inf' is not a valid floating point value"_s;
    QTest::newRow("currency") << FieldType::Currency << u"19.99"_s << u"19.99"_s << QString();
    // --- booleans ---
    QTest::newRow("boolean true") << FieldType::Boolean << u"true"_s << u"True"_s << QString();
    // Any prefix of True or False is accepted, without regard to case.
    QTest::newRow("boolean prefix") << FieldType::Boolean << u"F"_s << u"False"_s << QString();
    QTest::newRow("boolean other") << FieldType::Boolean << u"yes"_s << QString()
                                   << u"'yes' is not a valid boolean value"_s;
    // --- dates and times ---
    QTest::newRow("date") << FieldType::Date << u"2024-01-31"_s << u"2024-01-31"_s << QString();
    QTest::newRow("date short parts") << FieldType::Date << u"2024-2-9"_s << u"2024-02-09"_s << QString();
    QTest::newRow("date invalid day") << FieldType::Date << u"2023-02-29"_s << QString()
                                      << u"'2023-02-29' is not a valid date"_s;
    QTest::newRow("date text") << FieldType::Date << u"x"_s << QString() << u"'x' is not a valid date"_s;
    QTest::newRow("time") << FieldType::Time << u"8:05:09"_s << u"08:05:09"_s << QString();
    QTest::newRow("time without seconds") << FieldType::Time << u"23:59"_s << u"23:59:00"_s << QString();
    QTest::newRow("time invalid") << FieldType::Time << u"25:00"_s << QString() << u"'25:00' is not a valid time"_s;
    QTest::newRow("datetime") << FieldType::DateTime << u"2024-01-31 12:34:56"_s << u"2024-01-31 12:34:56"_s
                              << QString();
    QTest::newRow("datetime date only") << FieldType::DateTime << u"2024-01-31"_s << u"2024-01-31 00:00:00"_s
                                        << QString();
    QTest::newRow("datetime bad time") << FieldType::DateTime << u"2024-01-31 99:00"_s << QString()
                                       << u"'2024-01-31 99:00' is not a valid date and time"_s;
    // --- text ---
    QTest::newRow("string any text") << FieldType::String << u"12abc"_s << u"12abc"_s << QString();
    QTest::newRow("memo keeps blanks") << FieldType::Memo << u" a \n"_s << u" a \n"_s << QString();
}

void TestClientDataSet::setText()
{
    QFETCH(FieldType, type);
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QString, error);

    TClientDataSet set;
    // Width 50 applies only to the text types. The other types have no width.
    set.addFieldDef(u"F"_s, type, 50);
    set.createDataSet();
    set.append();
    QString message;
    // A failed conversion leaves the field null, so post still succeeds and the text reads empty.
    QCOMPARE(set.setText(0, input, &message), error.isEmpty());
    QCOMPARE(message, error);
    QVERIFY(set.post());
    QCOMPARE(set.text(0), text);
    QCOMPARE(set.isNull(0), text.isEmpty());

    // Empty text sets null, whatever the type.
    QVERIFY(set.edit());
    QVERIFY(set.setText(0, QString()));
    QVERIFY(set.post());
    QVERIFY(set.isNull(0));
}

void TestClientDataSet::setValueConversions()
{
    TClientDataSet set;
    set.addFieldDef(u"I"_s, FieldType::Integer);
    set.addFieldDef(u"S"_s, FieldType::String, 30);
    set.addFieldDef(u"D"_s, FieldType::Date);
    set.addFieldDef(u"DT"_s, FieldType::DateTime);
    set.addFieldDef(u"B"_s, FieldType::Boolean);
    set.createDataSet();
    set.append();
    QString error;
    // A double stored into an integer field is rounded: 2.6 gives 3.
    QVERIFY(set.setValue(0, 2.6));
    QCOMPARE(set.value(0), QVariant(3));
    QVERIFY(set.setValue(0, u"12"_s));
    QCOMPARE(set.value(0), QVariant(12));
    // A date has no integer form, so the assignment fails with a conversion message.
    QVERIFY(!set.setValue(0, QDate(2024, 1, 1), &error));
    QVERIFY2(error.startsWith(u"Could not convert variant"_s), qPrintable(error));
    // Values of other types stored into a string field take the same text form that textAt shows
    // for those types.
    QVERIFY(set.setValue(1, QDate(2024, 1, 2)));
    QCOMPARE(set.text(1), u"2024-01-02"_s);
    QVERIFY(set.setValue(1, 1.5));
    QCOMPARE(set.text(1), u"1.5"_s);
    QVERIFY(set.setValue(1, true));
    QCOMPARE(set.text(1), u"True"_s);
    // A date field keeps only the date part of a date-time. A date stored into a date-time field
    // gets midnight.
    QVERIFY(set.setValue(2, QDateTime(QDate(2024, 3, 4), QTime(5, 6))));
    QCOMPARE(set.value(2), QVariant(QDate(2024, 3, 4)));
    QVERIFY(set.setValue(3, QDate(2024, 3, 4)));
    QCOMPARE(set.text(3), u"2024-03-04 00:00:00"_s);
    // Text from a database: the field's own form or ISO 8601.
    QVERIFY(set.setValue(3, u"2024-03-04 05:06:07"_s));
    QCOMPARE(set.value(3), QVariant(QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7))));
    // ISO 8601 text is accepted, including milliseconds, which stay in the value.
    QVERIFY(set.setValue(3, u"2024-03-04T05:06:07.250"_s));
    QCOMPARE(set.value(3), QVariant(QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7, 250))));
    QVERIFY(!set.setValue(3, u"2024-03-04T99"_s, &error));
    QCOMPARE(error, u"'2024-03-04T99' is not a valid date and time"_s);
    // An integer stored into a boolean field gives true for 1. An invalid QVariant sets the field
    // to null.
    QVERIFY(set.setValue(4, 1));
    QCOMPARE(set.value(4), QVariant(true));
    QVERIFY(set.setValue(4, QVariant()));
    QVERIFY(set.isNull(4));
    QVERIFY(set.post());
    QCOMPARE(set.valueAt(0, 0), QVariant(12));
}

void TestClientDataSet::index_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("descFields");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<QStringList>("order");

    // Rows in insertion order: b:2, A:1, a:3, B:1, (null):5, a:1.
    QTest::newRow("text ascending, case matters, nulls first") << QStringList {
        u"NAME"_s} << QStringList() << false << QStringList {u":5"_s, u"A:1"_s, u"B:1"_s, u"a:3"_s, u"a:1"_s, u"b:2"_s};
    // Field names in the index are matched without regard to case. Equal keys keep insertion
    // order, so "b:2" stays ahead of "B:1".
    QTest::newRow("text ignoring case, stable") << QStringList {
        u"name"_s} << QStringList() << true << QStringList {u":5"_s, u"A:1"_s, u"a:3"_s, u"a:1"_s, u"b:2"_s, u"B:1"_s};
    // Descending puts the null last, and equal keys still keep their insertion order rather than
    // reversing it.
    QTest::newRow("text descending") << QStringList {u"NAME"_s} << QStringList {u"NAME"_s} << true
                                     << QStringList {u"b:2"_s, u"B:1"_s, u"A:1"_s, u"a:3"_s, u"a:1"_s, u":5"_s};
    QTest::newRow("two fields, second descending")
        << QStringList {u"NAME"_s, u"NUM"_s} << QStringList {u"num"_s} << true
        << QStringList {u":5"_s, u"a:3"_s, u"A:1"_s, u"a:1"_s, u"b:2"_s, u"B:1"_s};
    // Rows with NUM 1 are ordered by NAME with case mattering (A, B, a), then 2, 3 and 5 follow.
    QTest::newRow("number then text") << QStringList {u"NUM"_s, u"NAME"_s} << QStringList() << false
                                      << QStringList {u"A:1"_s, u"B:1"_s, u"a:1"_s, u"b:2"_s, u"a:3"_s, u":5"_s};
    // An empty field list gives no sorting at all.
    QTest::newRow("no fields is insertion order")
        << QStringList() << QStringList() << false
        << QStringList {u"b:2"_s, u"A:1"_s, u"a:3"_s, u"B:1"_s, u":5"_s, u"a:1"_s};
}

void TestClientDataSet::index()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, descFields);
    QFETCH(bool, caseInsensitive);
    QFETCH(QStringList, order);
    // The rows come in the insertion order that the index_data comment lists.
    TClientDataSet set = namesSet({u"b:2"_s, u"A:1"_s, u"a:3"_s, u"B:1"_s, u":5"_s, u"a:1"_s});
    QString error;
    QVERIFY2(set.setIndex(fields, descFields, caseInsensitive, &error), qPrintable(error));
    // Positional reads and the cursor walk must both show the indexed order.
    QCOMPARE(rowsOf(set), order);
    set.first();
    QStringList walked;
    while (!set.eof()) {
        walked.append(set.text(0) + u':' + set.text(1));
        set.next();
    }
    QCOMPARE(walked, order);
}

void TestClientDataSet::indexFollowsChanges()
{
    TClientDataSet set = namesSet({u"北京:1"_s, u"上海:2"_s, u"广州:3"_s, u"Beijing:4"_s});
    QString error;
    QVERIFY(!set.setIndex({u"missing"_s}, {}, false, &error));
    QCOMPARE(error, u"Field 'missing' not found"_s);

    // The current record stays current when the order changes.
    QVERIFY(set.setRecNo(3));
    QCOMPARE(set.text(0), u"广州"_s);
    QVERIFY(set.setIndex({u"NAME"_s}));
    QCOMPARE(set.text(0), u"广州"_s);
    // Pinyin order of the system code page: bei, guang, shang.
    QCOMPARE(rowsOf(set), QStringList({u"Beijing:4"_s, u"北京:1"_s, u"广州:3"_s, u"上海:2"_s}));

    // A new row goes to its place and becomes current.
    set.append();
    set.setText(0, u"成都"_s);
    QVERIFY(set.post());
    // 成都 sorts between 北京 and 广州, so the posted row lands at 3 and stays current.
    QCOMPARE(set.recNo(), 3);
    QCOMPARE(rowsOf(set), QStringList({u"Beijing:4"_s, u"北京:1"_s, u"成都:"_s, u"广州:3"_s, u"上海:2"_s}));
    // An edited row moves.
    QVERIFY(set.edit());
    set.setText(0, u"天津"_s);
    QVERIFY(set.post());
    // Renaming to 天津 moves the row to the end of the order, and the cursor follows it to record 5.
    QCOMPARE(set.recNo(), 5);
    QCOMPARE(set.text(0), u"天津"_s);
    // clearIndex returns to insertion order, where the renamed row was appended last, and keeps it
    // current.
    set.clearIndex();
    QCOMPARE(rowsOf(set), QStringList({u"北京:1"_s, u"上海:2"_s, u"广州:3"_s, u"Beijing:4"_s, u"天津:"_s}));
    QCOMPARE(set.text(0), u"天津"_s);
}

void TestClientDataSet::indexWithNotANumber()
{
    TClientDataSet set;
    set.addFieldDef(u"F"_s, FieldType::Float);
    set.createDataSet();
    set.append();
    QString error;
    // setValue refuses NaN, so only a loaded packet can hold one.
    QVERIFY(!set.setValue(0, qQNaN(), &error));
    QVERIFY(!error.isEmpty());
    set.cancel();
    for (const double value : {3.0, 1.0, 2.0}) {
        set.append();
        set.setValue(0, value);
        set.post();
    }
    // Only a binary packet can bring one in: header 8, count 4, field 10, row count 4, null bitmap 1.
    QByteArray packet = set.data();
    const double nan = qQNaN();
    // The three values start at byte 27, one per 8 bytes: 3.0, 1.0, 2.0. Offset 27 + 8 is the
    // second row's 1.0, which becomes NaN.
    packet.replace(27 + 8, 8, QByteArray(reinterpret_cast<const char*>(&nan), 8));
    QVERIFY2(set.setData(packet, &error), qPrintable(error));
    QVERIFY(std::isnan(set.valueAt(1, 0).toDouble()));
    QVERIFY(set.setIndex({u"F"_s}));
    // The ascending index puts NaN first, ahead of 2.0 and 3.0, instead of breaking the order.
    QVERIFY(std::isnan(set.valueAt(0, 0).toDouble()));
    QCOMPARE(set.valueAt(1, 0).toDouble(), 2.0);
    QCOMPARE(set.valueAt(2, 0).toDouble(), 3.0);
}

void TestClientDataSet::copyDataFrom()
{
    TClientDataSet source = namesSet({u"b:2"_s, u"a:1"_s, u"c:3"_s});
    source.setIndex({u"NAME"_s});
    source.setRecNo(3);

    TClientDataSet target;
    target.addFieldDef(u"OTHER"_s, FieldType::Boolean);
    target.createDataSet();
    // copyDataFrom replaces the target's own fields with the source's, widths included. Rows come
    // in the source's indexed order, with the cursor on the first.
    target.copyDataFrom(source);
    QCOMPARE(target.fieldCount(), 2);
    QCOMPARE(target.fieldDefs().at(0).size, 20);
    QVERIFY(target.active());
    QCOMPARE(target.recNo(), 1);
    QCOMPARE(rowsOf(target), QStringList({u"a:1"_s, u"b:2"_s, u"c:3"_s}));

    // The copy has no index of its own: new rows go to the end.
    target.append();
    target.setText(0, u"0"_s);
    target.post();
    QCOMPARE(target.textAt(3, 0), u"0"_s);
    // and the source is untouched.
    QCOMPARE(source.recordCount(), 3);

    // A copy from a closed set takes the fields without rows.
    source.close();
    // A closed source gives its fields with no rows.
    target.copyDataFrom(source);
    QCOMPARE(target.fieldCount(), 2);
    QCOMPARE(target.recordCount(), 0);

    // A set copied onto itself stays whole.
    source.open();
    // Copying a set onto itself must not empty it first. The rows stay, in the sorted order they
    // had.
    source.copyDataFrom(source);
    QCOMPARE(rowsOf(source), QStringList({u"a:1"_s, u"b:2"_s, u"c:3"_s}));
}

void TestClientDataSet::copiesAreIndependent()
{
    TClientDataSet original = namesSet({u"a:1"_s});
    // The copy has its own rows, so editing the copy leaves the original unchanged.
    TClientDataSet copy(original);
    copy.first();
    copy.edit();
    copy.setText(0, u"changed"_s);
    copy.post();
    QCOMPARE(original.textAt(0, 0), u"a"_s);
    QCOMPARE(copy.textAt(0, 0), u"changed"_s);

    TClientDataSet moved(std::move(copy));
    QCOMPARE(moved.textAt(0, 0), u"changed"_s);
    // A moved-from set is still usable.
    QCOMPARE(copy.fieldCount(), 0); // NOLINT(bugprone-use-after-move)
    QVERIFY(copy.addFieldDef(u"X"_s, FieldType::Integer));

    // Copy assignment takes the moved set's rows, including the edit made in the copy.
    original = moved;
    QCOMPARE(original.textAt(0, 0), u"changed"_s);
}

QTEST_GUILESS_MAIN(TestClientDataSet)
#include "tst_tclientdataset.moc"
