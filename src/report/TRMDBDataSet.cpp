/*
 * Matches template references to a report data source and readies its client data set for reading.
 * The bare name is the object's own object name and the module is its parent's, so renaming either
 * changes which references match. find applies isNamed across a list.
 */
#include "report/TRMDBDataSet.h"

#include "data/dataset/TClientDataSet.h"

using namespace Qt::StringLiterals;

TRMDBDataSet::TRMDBDataSet(const QString& name, TClientDataSet* dataSet, QObject* parent)
    : QObject(parent)
    , m_dataSet(dataSet)
{
    setObjectName(name);
}

TRMDBDataSet::~TRMDBDataSet() = default;

QString TRMDBDataSet::name() const
{
    return objectName();
}

QString TRMDBDataSet::moduleName() const
{
    return parent() ? parent()->objectName() : QString();
}

bool TRMDBDataSet::isNamed(const QString& reference) const
{
    const QString wanted = reference.trimmed();
    const qsizetype dot = wanted.lastIndexOf(u'.');
    // Without a dot, " dataset1 " matches DataSet1: trimmed, case ignored.
    if (dot < 0) {
        return wanted.compare(name(), Qt::CaseInsensitive) == 0;
    }
    // A qualified name must name this source's own module: another module's source of the same name is not it.
    const QString module = wanted.left(dot).trimmed();
    // lastIndexOf splits "A.B.DataSet1" into module "A.B" and name "DataSet1"; ".DataSet1" never
    // matches.
    return !module.isEmpty() && module.compare(moduleName(), Qt::CaseInsensitive) == 0
        && wanted.mid(dot + 1).trimmed().compare(name(), Qt::CaseInsensitive) == 0;
}

TRMDBDataSet* TRMDBDataSet::find(const QList<TRMDBDataSet*>& sources, const QString& reference)
{
    TRMDBDataSet* found = nullptr;
    // No early exit, so the last matching source wins.
    for (TRMDBDataSet* source : sources) {
        if (source && source->isNamed(reference)) {
            found = source;
        }
    }
    return found;
}

TClientDataSet* TRMDBDataSet::dataSet() const
{
    return m_dataSet;
}

void TRMDBDataSet::setDataSet(TClientDataSet* dataSet)
{
    m_dataSet = dataSet;
}

bool TRMDBDataSet::open(QString* error)
{
    // A set that never received a packet has no fields and cannot be opened.
    if (!m_dataSet || (!m_dataSet->active() && m_dataSet->fieldCount() == 0)) {
        if (error) {
            *error = u"%1: Missing data provider or data packet."_s.arg(name());
        }
        return false;
    }
    // An already active set is left as it is; only a closed one is opened.
    if (!m_dataSet->active()) {
        m_dataSet->open();
    }
    return true;
}
