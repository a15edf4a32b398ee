// The stored form of a client data set (the binary packet inside task parcels), byte by byte: what Korvane
// writes, Tessling reads, so it may not change.
#include "data/dataset/TClientDataSet.h"

#include <QDate>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace
{

// Little-endian bytes as the layout describes them, written independently of the data set.
class Expected
{
public:
    template <typename T> Expected& put(T value)
    {
        const T little = qToLittleEndian(value);
        m_bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
        return *this;
    }
    Expected& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    // Writes a string as a 32-bit count of UTF-16 code units, then each unit as 16 bits. A
    // character outside the BMP counts as two units.
    Expected& text(const QString& text)
    {
        put<quint32>(quint32(text.size()));
        for (const QChar c : text) {
            put<quint16>(c.unicode());
        }
        return *this;
    }
    QByteArray bytes() const
    {
        return m_bytes;
    }

private:
    QByteArray m_bytes;
};

} // namespace

class TestBinaryPacket : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        TClientDataSet set;
        set.addFieldDef(u"名称"_s, FieldType::String, 20);
        set.addFieldDef(u"N"_s, FieldType::Integer);
        set.addFieldDef(u"B"_s, FieldType::Boolean);
        set.addFieldDef(u"F"_s, FieldType::Float);
        set.addFieldDef(u"D"_s, FieldType::Date);
        set.addFieldDef(u"X"_s, FieldType::Blob);
        QVERIFY(set.createDataSet());
        const QList<QVariantList> rows {
            {u"张三"_s, 7, true, 1.5, QDate(2026, 12, 1), QByteArray("ab")},
            {QVariant(), -2, false, QVariant(), QVariant(), QVariant()},
        };
        for (const QVariantList& row : rows) {
            QVERIFY(set.append());
            for (int f = 0; f < row.size(); ++f) {
                if (row.at(f).isValid()) {
                    QVERIFY(set.setValue(f, row.at(f)));
                }
            }
            QVERIFY(set.post());
        }
        // Stored in the current order: descending N puts the first row first.
        QVERIFY(set.setIndex({u"N"_s}, {u"N"_s}));

        Expected expected;
        // Header: the four magic bytes, two 16-bit words (the malformed-packet test reads the
        // first as the version), then the field count of six.
        expected.raw("KDSP").put<quint16>(1).put<quint16>(0).put<quint32>(6);
        // One-byte type code per field, listed in the order the fields were defined above.
        const QList<QPair<QByteArray, quint8>> fields {{"名称", 0}, {"N", 3}, {"B", 7}, {"F", 5}, {"D", 8}, {"X", 12}};
        for (const auto& [name, type] : fields) {
            // Each field holds its type, then its width, then the byte count of its name and the
            // name's bytes. Only the string field carries a width (20); the others write 0.
            // Because the name is a byte array, "名称" is counted in bytes, not characters.
            expected.put<quint8>(type).put<quint32>(type == 0 ? 20 : 0).put<quint32>(quint32(name.size())).raw(name);
        }
        // Row count. The values then follow column by column, not row by row.
        expected.put<quint32>(2);
        double real = 1.5;
        quint64 bits = 0;
        // The float is expected as its raw bit pattern, copied into an integer so that put can
        // write it in little-endian order.
        std::memcpy(&bits, &real, sizeof bits);
        // Each column opens with a null bitmap byte, where 0b10 marks the second row. Only the
        // non-null cells follow, so this column holds a single string.
        expected.put<quint8>(0b10).text(u"张三"_s); // row 2 null
        expected.put<quint8>(0b00).put<qint64>(7).put<qint64>(-2);
        expected.put<quint8>(0b00).put<quint8>(1).put<quint8>(0);
        expected.put<quint8>(0b10).put<quint64>(bits);
        // Dates are stored as their Julian day number in 64 bits.
        expected.put<quint8>(0b10).put<qint64>(QDate(2026, 12, 1).toJulianDay());
        expected.put<quint8>(0b10).put<quint32>(2).raw("ab");
        // Comparing hex dumps makes a failure print the differing bytes in readable form.
        QCOMPARE(set.data().toHex(' '), expected.bytes().toHex(' '));

        TClientDataSet back;
        QString error;
        // Reading the packet back and writing it again must give the identical bytes.
        QVERIFY2(back.setData(set.data(), &error), qPrintable(error));
        QCOMPARE(back.data(), set.data());
    }

    void emptyAndClosedSets()
    {
        TClientDataSet set;
        // A set with no fields still writes the full header, a field count of zero and a row count
        // of zero.
        QCOMPARE(
            set.data(), Expected().raw("KDSP").put<quint16>(1).put<quint16>(0).put<quint32>(0).put<quint32>(0).bytes());
        set.addFieldDef(u"A"_s, FieldType::String, 5);
        QVERIFY(set.createDataSet());
        QVERIFY(set.append());
        QVERIFY(set.setText(0, u"x"_s));
        QVERIFY(set.post());
        set.close();
        // A closed set keeps its fields but no rows.
        QCOMPARE(set.data(),
            Expected()
                .raw("KDSP")
                .put<quint16>(1)
                .put<quint16>(0)
                .put<quint32>(1)
                .put<quint8>(0)
                .put<quint32>(5)
                .put<quint32>(1)
                .raw("A")
                .put<quint32>(0)
                .bytes());
    }
};

QTEST_MAIN(TestBinaryPacket)
#include "tst_binarypacket.moc"
