// parceldump: prints every item of a task parcel file (name, type, value; data sets as fields and rows).
// Exit status: 0 printed, 1 the file is missing or not a parcel, 2 wrong usage.

#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"
#include "platform/text/TextUtils.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace
{

// Text shown in quotes, with control characters, quotes and backslashes escaped, so every line stays one line.
QString quoted(const QString& text)
{
    return u'"' + Text::backslashEscaped(text, Text::EscapeMore::QuotesAndControls) + u'"';
}

// Prints one data-set item as a "fields:" line, a "rows:" count, then one line per row. An empty
// packet prints "(empty)", and a packet that fails to load prints "(damaged: …)" with the loader's
// message. Nothing else is printed in those two cases.
void printDataSet(QTextStream& out, const QByteArray& packet)
{
    TClientDataSet set;
    QString error;
    // This check comes before loadPacket, so an empty item reads as "(empty)" rather than as a
    // damaged packet.
    if (packet.isEmpty()) {
        out << "  (empty)\n";
        return;
    }
    if (!set.loadPacket(packet, &error)) {
        out << "  (damaged: " << error << ")\n";
        return;
    }
    QStringList fields;
    for (const FieldDef& def : set.fieldDefs()) {
        // The label is the name and the packet type name, plus "(money)" or "(text)" for currency
        // and memo fields. A positive size follows, so a memo of size 20 ends "(text)(20)", while
        // size 0 adds nothing.
        QString field = def.name + u' ' + TClientDataSet::packetTypeName(def.type);
        if (def.type == FieldType::Currency) {
            field += u"(money)"_s;
        } else if (def.type == FieldType::Memo) {
            field += u"(text)"_s;
        }
        if (def.size > 0) {
            field += u'(' + QString::number(def.size) + u')';
        }
        fields.append(field);
    }
    out << "  fields: " << fields.join(u", "_s) << '\n';
    out << "  rows: " << set.recordCount() << '\n';
    for (int row = 0; row < set.recordCount(); ++row) {
        QStringList cells;
        for (int field = 0; field < set.fieldCount(); ++field) {
            const QString name = set.fieldDefs().at(field).name;
            // An invalid value prints a bare null, so it stays distinct from empty text, which
            // prints "".
            cells.append(
                name + u'=' + (set.valueAt(row, field).isValid() ? quoted(set.textAt(row, field)) : u"null"_s));
        }
        // Rows are numbered from 1 for reading; the loop index stays 0-based.
        out << "  [" << row + 1 << "] " << cells.join(u' ') << '\n';
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // mid(1) drops the program name. Exactly one argument not starting with '-' is accepted, so
    // options and extra paths both give usage and exit 2.
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 || args.first().startsWith(u'-')) {
        err << "usage: parceldump <parcel file>\n";
        return 2;
    }
    TQBParcel parcel;
    // A failed load ends with status 1 before anything reaches stdout.
    if (!parcel.loadFromFile(args.first())) {
        err << "parceldump: " << args.first() << ": missing, unreadable or not a parcel\n";
        return 1;
    }
    out << "items: " << parcel.items().size() << '\n';
    for (const TQBParcel::Item& item : parcel.items()) {
        switch (item.type) {
        case TQBParcel::ItemType::Integer:
            out << item.name << " integer " << item.value.toLongLong() << '\n';
            break;
        case TQBParcel::ItemType::Boolean:
            out << item.name << " boolean " << (item.value.toBool() ? "true" : "false") << '\n';
            break;
        case TQBParcel::ItemType::Text:
            out << item.name << " text " << quoted(item.value.toString()) << '\n';
            break;
        case TQBParcel::ItemType::DataSet:
            out << item.name << " dataset\n";
            // A data-set item carries its packet as bytes, which are handed on for printing.
            printDataSet(out, item.value.toByteArray());
            break;
        }
    }
    return 0;
}
