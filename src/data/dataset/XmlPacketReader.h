#pragma once

#include "data/dataset/DataSetStorage.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <vector>

namespace DataSetStorage
{

/// A small tolerant reader of XML data packets. Entity references it does not know stay as written,
/// characters that strict XML forbids inside attribute values are taken as they are, attributes may
/// differ in case from their fields, and inner double quotes of a value may stand bare. Anything that
/// breaks the packet's structure or a typed value fails with a message naming the line.
class XmlPacketReader
{
public:
    static bool read(const QByteArray& packet, Table* target, QString* error);

private:
    struct Attribute {
        QStringView name;
        QStringView value; ///< as written, entities not yet replaced
        bool hasEntity = false;
    };

    struct Tag {
        QStringView name;
        bool isEnd = false;
        bool selfClosing = false;
    };

    explicit XmlPacketReader(const QString& text);
    bool readPacket(Table* target, QString* error);
    bool failAt(const QString& message);
    bool atEnd() const
    {
        return m_p >= m_end;
    }
    bool startsWith(const char* literal) const;
    void skipBlanks();
    /// Skips blanks, comments, declarations and processing instructions up to the next element tag.
    bool skipToTag();
    bool readTag(Tag* tag);
    bool skipSubtree(const Tag& tag);
    /// Calls @p handle for each child element of @p parent, up to its end tag.
    template <typename Handler> bool readChildren(const Tag& parent, Handler handle);
    bool readMetadata(const Tag& tag);
    bool readFields(const Tag& tag);
    bool readField();
    bool readRowData(const Tag& tag);
    bool readRow(const Tag& tag);
    bool storeValue(int field, const Attribute& attribute, int row);
    QStringView attributeValue(const Attribute& attribute);
    const Attribute* findAttribute(const char* name) const;
    int fieldForAttribute(QStringView name);

    const QString& m_text;
    const char16_t* m_p;
    const char16_t* m_end;
    QString m_error;
    std::vector<Attribute> m_attributes;
    QString m_unescaped;
    Table* m_data = nullptr;
    std::vector<QString> m_rowNames; ///< per field: the attribute name in ROW elements
    QHash<QString, int> m_fieldByName;
    QHash<QString, int> m_fieldByFoldedName;
    int m_nextField = 0;
    int m_rowCount = 0;
    bool m_haveFields = false;
};

} // namespace DataSetStorage
