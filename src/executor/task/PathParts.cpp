/*
 * Refuses task values that would become template path parts. Only path-using task kinds are
 * checked; each of the four values goes through TemplateLocations::partRefusal, and the first
 * refusal found is returned.
 */
#include "executor/task/PathParts.h"

#include "store/TaskKind.h"
#include "store/TemplateLocations.h"

using namespace Qt::StringLiterals;

namespace PathParts
{

bool kindUsesPaths(int kind)
{
    switch (kind) {
    case KindPrint:
    case KindPreview:
    case KindDesign:
    case KindUpload:
    case KindDown:
    case KindCustomPrint:
        return true;
    default:
        return false;
    }
}

QString checkTask(int kind,
    const QString& productName,
    const QString& totalCompany,
    const QString& printType,
    const QString& useRange)
{
    if (!kindUsesPaths(kind)) {
        return {};
    }
    // Checked in a fixed order: product, company, print type, scope. A task with both a bad
    // company and a bad print type therefore reports the company.
    for (const QString& reason : {TemplateLocations::partRefusal(u"ProductName"_s, productName, false),
             TemplateLocations::partRefusal(u"TotalCompany"_s, totalCompany, false),
             TemplateLocations::partRefusal(u"PrintType"_s, printType, true),
             TemplateLocations::partRefusal(u"UseRange"_s, useRange, true)}) {
        if (!reason.isEmpty()) {
            return reason;
        }
    }
    return {};
}

} // namespace PathParts
