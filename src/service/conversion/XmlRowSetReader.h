#pragma once

#include "data/dataset/TextDataSetBuilder.h"
#include "service/conversion/ConversionBudget.h"

#include <QString>
#include <QStringView>
#include <vector>

class TClientDataSet;

/// Reads an XML row set line by line into text fields, as the service's row-set loader does, from text
/// given in pieces (an inflated stream is never held whole). Lines end at LF and between "><"; each line is
/// trimmed and taken by the loader's rules: "<ROW>" starts a record, "</ROW>" ends one, "<NAME>value</NAME>"
/// gives a value of the field NAME.
///
/// The data packet that the loader would build from these lines must be well-formed XML: a field name must
/// be an XML name, a value may not hold a raw "<", an "&" that starts no entity or character reference, or a
/// character XML forbids, a record may not name a field twice, and records need fields. Otherwise loading
/// fails with a message naming the line. Values are cut to FieldWidth GBK bytes.
///
/// Apart from that, a text can be no row set at all, which the loader would take as a set without data: no
/// line starts with "<" (plain text, JSON), an element line ends with the closing tag of
/// another element ("<A>1</B>"), or a "<ROW>" has no "</ROW>" before the next "<ROW>" or the end (a cut
/// text). structureError() tells, for the callers that refuse such a text.
///
/// Memory: the fields and records built, plus at most about a million characters of the current line; each
/// piece is read as it comes.
class XmlRowSetReader
{
public:
    enum LineEnds {
        LinesOnly, ///< lines end at LF only
        SplitBetweenTags, ///< also between ">" and "<", as the loader puts every element on a line
    };

    /// @param maxCells records times fields that the set may reach ("数据集超过…个单元格" beyond)
    /// @param fieldWidth width of every field in GBK bytes
    /// @param charge grown as the records grow (null: no budget); reading stops when it cannot grow
    XmlRowSetReader(qint64 maxCells, int fieldWidth, LineEnds lineEnds, ConversionBudget::Charge* charge);

    /// Reads the next piece of the text.
    void feed(QStringView text);
    /// Reads the last line; call after the last piece (later calls do nothing).
    void finish();

    /// @return true once any text was fed.
    bool sawText() const
    {
        return m_sawText;
    }
    /// @return the failure text (what follows "加载失败："), empty while the text loads.
    QString errorString() const;
    /// @return after finish(), why the text is no row set at all ("数据集不是XML：..."), empty when it is one
    ///         or reading stopped before its end.
    QString structureError() const;
    /// Stops reading with @p message (a limit outside the reader, such as memory), unless it failed already.
    void abort(const QString& message);
    /// True after a failure that ends reading at once (the cell limit or abort()).
    bool stopped() const
    {
        return !m_stopError.isEmpty();
    }

    /// @return about how many bytes the fields and records take so far.
    qint64 memoryBytes() const;
    /// Hands the fields and records to @p dataSet (see TextDataSetBuilder::finish); only without an error.
    void load(TClientDataSet& dataSet, std::shared_ptr<void> charge);

private:
    struct Attribute {
        int field;
        qsizetype name; ///< offset of the name in m_attributeChars
        qsizetype nameLength;
        qsizetype value; ///< offset of the decoded value in m_attributeChars
        qsizetype valueLength;
    };

    void processLine(QStringView line);
    void addElement(QStringView name, QStringView value);
    /// @return the field of an element named @p name, or -1 once the packet has failed.
    int elementField(QStringView name);
    void storeValue(int field, QStringView name, QStringView decoded);
    /// Reads most of a line too long to hold (see LongLine), keeping a short tail in m_pending.
    void compactLongLine();
    void finishLongLine(QStringView rest);
    /// Reads the line in m_pending (or the rest of a long one) to its end.
    void endPendingLine();
    /// @return the field named @p name, added when new (a name that is no XML name fails the packet).
    int fieldFor(QStringView name);
    void endRecord();
    void failPacket(const QString& message);
    void failStructure(const QString& message);
    /// Checks that the element line's closing tag, if any, names the element.
    void checkClosingTag(QStringView line, qsizetype nameEnd, qsizetype closing);
    void emitLine(const char16_t* begin, const char16_t* end);
    void chargeMemory();
    /// Decodes @p value into m_decoded. @return false (with a packet failure) for a value not allowed there.
    bool decodeValue(QStringView value);

    /// A line longer than kLongLineChars, read as it comes: only its name, the start of its value (as much as
    /// the field's cut can keep) and the first fault of the value are held.
    struct LongLine {
        bool active = false;
        bool skip = false; ///< the line is skipped whatever follows
        QString name;
        bool valueEnded = false; ///< the "</" that ends the value was seen
        QString value;
        QString fault;
    };
    static constexpr qsizetype kLongLineChars = qsizetype(1) << 20;

    qint64 m_maxCells;
    int m_fieldWidth;
    LineEnds m_lineEnds;
    ConversionBudget::Charge* m_charge;
    TextDataSetBuilder m_builder;
    QString m_pending; ///< the line still being read
    LongLine m_long;
    bool m_sawText = false;
    qint64 m_lineNumber = 0;
    qint64 m_records = 0; ///< "</ROW>" lines so far
    int m_names = 0; ///< distinct field names so far, including ones that could not become fields
    bool m_emptyName = false;
    std::vector<Attribute> m_attributes; ///< values since the last "<ROW>"
    std::vector<char16_t> m_attributeChars;
    std::vector<qint64> m_fieldStamp; ///< per field: the record that last set it
    std::vector<std::pair<QString, int>> m_recentNames; ///< per place in a record: the last name and its field
    QString m_decoded;
    QString m_packetError; ///< the packet would not load; found while reading, reported at the end
    QString m_structureError; ///< the text is no row set; the first fault found
    bool m_sawTag = false; ///< a line started with "<"
    qint64 m_openRowLine = 0; ///< the line of a "<ROW>" not yet ended, 0 when none is open
    bool m_finished = false;
    QString m_stopError; ///< reading ended at once
};
