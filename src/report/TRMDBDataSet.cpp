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
    if (!m_dataSet->active()) {
        m_dataSet->open();
    }
    return true;
}
