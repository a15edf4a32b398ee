/*
 * Helpers shared by the report tests. fill builds a client data set from field specs and rows of
 * strings, and stops at the first step the set refuses. The look-ups collect prepared objects, or
 * their texts, that carry a given name, from one page in page order or from every page of a
 * prepared report.
 */
#include "ReportTestData.h"

#include "report/prepared/PreparedReport.h"
#include "util/TestUtil.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace ReportTestData
{

bool fill(TClientDataSet& set, const QStringList& fields, const QList<QStringList>& rows, QString* error)
{
    set.clear();
    for (const QString& field : fields) {
        // A spec such as "Qty:n" becomes a Float field "Qty" of size 0. Any other spec becomes a
        // WideString field of size 4000 under its own name.
        const bool number = field.endsWith(u":n"_s);
        const QString name = number ? field.chopped(2) : field;
        if (!set.addFieldDef(name, number ? FieldType::Float : FieldType::WideString, number ? 0 : 4000, error)) {
            // Each refusal returns at once with the data set's message left in error, so the set
            // may be left partly built.
            return false;
        }
    }
    if (!set.createDataSet(error)) {
        return false;
    }
    for (const QStringList& row : rows) {
        if (!set.append(error)) {
            return false;
        }
        // Cells go to fields by position, so a row shorter than the field list leaves the
        // remaining fields unset.
        for (int i = 0; i < row.size(); ++i) {
            if (!set.setText(i, row[i], error)) {
                return false;
            }
        }
        if (!set.post(error)) {
            return false;
        }
    }
    // Leaves the cursor on the first row for whatever reads the set next.
    set.first();
    return true;
}

QList<const Report::PreparedObject*> objects(const Report::PreparedPage& page, const QString& name)
{
    QList<const Report::PreparedObject*> list;
    for (const Report::PreparedObject& object : page.objects) {
        if (object.name == name) {
            // These are pointers into page.objects, so they are valid only while that page lives
            // unchanged.
            list.append(&object);
        }
    }
    return list;
}

QStringList texts(const Report::PreparedPage& page, const QString& name)
{
    QStringList list;
    for (const Report::PreparedObject* object : objects(page, name)) {
        list.append(object->text());
    }
    return list;
}

QStringList allTexts(const Report::PreparedPage& page)
{
    QStringList list;
    for (const Report::PreparedObject& object : page.objects) {
        list.append(object.text());
    }
    return list;
}

QStringList texts(const Report::PreparedReport& report, const QString& name)
{
    QStringList list;
    for (const Report::PreparedPage& page : report.pages()) {
        list += texts(page, name);
    }
    return list;
}

QString pdfText(const QString& pdfFile)
{
    return TestUtil::pdfText(pdfFile, true);
}

} // namespace ReportTestData
