/*
 * One function-local static hook set: setUiHooks replaces it whole, uiHooks reads it.
 */
#include "report/ReportUiHooks.h"

namespace Report
{

namespace
{
UiHooks& hooks()
{
    static UiHooks instance;
    return instance;
}
} // namespace

void setUiHooks(const UiHooks& newHooks)
{
    hooks() = newHooks;
}

const UiHooks& uiHooks()
{
    return hooks();
}

} // namespace Report
