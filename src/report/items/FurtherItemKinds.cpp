/*
 * Registers nine item kinds with ItemFactory: bar code, rotated text, shape, rounded rectangle,
 * rich text, grid, cross table and both charts. Each registration gives a kind name, a Chinese
 * display name and a lambda that creates a new instance without a parent. It then hands the dialog
 * controls to registerDialogControlKinds(). These registrations repeat the matching ones in
 * initItemKinds().
 */
#include "report/items/FurtherItemKinds.h"

#include "report/items/BarcodeItem.h"
#include "report/items/ChartItem.h"
#include "report/items/CrossTabItem.h"
#include "report/items/DialogControl.h"
#include "report/items/GridItem.h"
#include "report/items/RichTextItem.h"
#include "report/items/RotatedTextItem.h"
#include "report/items/RoundRectItem.h"
#include "report/items/ShapeItem.h"
#include "report/model/ItemFactory.h"

using namespace Qt::StringLiterals;

namespace Report
{

void initFurtherItemKinds()
{
    ItemFactory::registerKind(u"BarCode"_s, u"条码"_s, [] { return new BarcodeItem; });
    ItemFactory::registerKind(u"RotatedText"_s, u"旋转文本"_s, [] { return new RotatedTextItem; });
    ItemFactory::registerKind(u"Shape"_s, u"图形"_s, [] { return new ShapeItem; });
    ItemFactory::registerKind(u"RoundRect"_s, u"圆角矩形"_s, [] { return new RoundRectItem; });
    ItemFactory::registerKind(u"RichText"_s, u"富文本"_s, [] { return new RichTextItem; });
    ItemFactory::registerKind(u"Grid"_s, u"表格"_s, [] { return new GridItem; });
    ItemFactory::registerKind(u"CrossTab"_s, u"交叉表"_s, [] { return new CrossTabItem; });
    ItemFactory::registerKind(u"Chart"_s, u"图表"_s, [] { return new ChartItem; });
    ItemFactory::registerKind(u"DBChart"_s, u"数据图表"_s, [] { return new DBChartItem; });
    // The dialog control kinds are registered through this separate call, not listed inline.
    registerDialogControlKinds();
}

} // namespace Report
