/*
 * Maps a one-based number onto the record's ten data sets and clamps copy counts.
 */
#include "store/TReportData.h"

#include <utility>

TClientDataSet* TReportData::dataSet(int index)
{
    // The non-const form reuses the const lookup. The cast only gives back the non-const access
    // the caller already has.
    return const_cast<TClientDataSet*>(std::as_const(*this).dataSet(index));
}

const TClientDataSet* TReportData::dataSet(int index) const
{
    switch (index) {
    case 1:
        return &Dataset1;
    case 2:
        return &Dataset2;
    case 3:
        return &Dataset3;
    case 4:
        return &Dataset4;
    case 5:
        return &Dataset5;
    case 6:
        return &Dataset6;
    case 7:
        return &Dataset7;
    case 8:
        return &Dataset8;
    case 9:
        return &Dataset9;
    case 10:
        return &Dataset10;
    default:
        return nullptr;
    }
}

qint32 TReportData::BoundPrintNumber(qint64 requested)
{
    // For example, 0 or 100 gives 1, while 99 gives 99.
    return requested >= 1 && requested <= 99 ? qint32(requested) : 1;
}
