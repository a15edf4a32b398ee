#include "report/items/FurtherItemKinds.h"

#include "report/items/DialogControl.h"
#include "report/model/ItemFactory.h"

using namespace Qt::StringLiterals;

namespace Report
{

void initFurtherItemKinds()
{
    registerDialogControlKinds();
}

} // namespace Report
