/*
 * Registers every item kind with ItemFactory, with a static flag so that only the first call does
 * any work. Each of the 18 registrations pairs a kind name with a Chinese display name and a
 * lambda that returns a new item without a parent. Printed kinds and dialog controls are
 * registered through the same call. For the kinds whose code is shown here, the kind name equals
 * the string that the created item's kind() returns.
 */
#include "report/items/ItemKinds.h"

#include "report/items/BarcodeItem.h"
#include "report/items/ChartItem.h"
#include "report/items/CrossTabItem.h"
#include "report/items/DialogControl.h"
#include "report/items/GridItem.h"
#include "report/items/LineItem.h"
#include "report/items/MemoItem.h"
#include "report/items/PictureItem.h"
#include "report/items/RectItem.h"
#include "report/items/RichTextItem.h"
#include "report/items/RotatedTextItem.h"
#include "report/items/RoundRectItem.h"
#include "report/items/ShapeItem.h"
#include "report/model/ItemFactory.h"

using namespace Qt::StringLiterals;

namespace Report
{

void initItemKinds()
{
    // Later calls return at once, so callers may call this as often as they like.
    static bool done = false;
    if (done) {
        return;
    }
    // The flag is set before registering, so a call made during registration also returns at once.
    done = true;
    // "Memo" matches MemoItem::kind(), as "Line" and "Grid" match theirs.
    ItemFactory::registerKind(u"Memo"_s, u"文本"_s, [] { return new MemoItem; });
    ItemFactory::registerKind(u"Line"_s, u"线条"_s, [] { return new LineItem; });
    ItemFactory::registerKind(u"Rectangle"_s, u"矩形"_s, [] { return new RectItem; });
    ItemFactory::registerKind(u"Picture"_s, u"图片"_s, [] { return new PictureItem; });
    ItemFactory::registerKind(u"BarCode"_s, u"条码"_s, [] { return new BarcodeItem; });
    ItemFactory::registerKind(u"RotatedText"_s, u"旋转文本"_s, [] { return new RotatedTextItem; });
    ItemFactory::registerKind(u"Shape"_s, u"图形"_s, [] { return new ShapeItem; });
    ItemFactory::registerKind(u"RoundRect"_s, u"圆角矩形"_s, [] { return new RoundRectItem; });
    ItemFactory::registerKind(u"RichText"_s, u"富文本"_s, [] { return new RichTextItem; });
    ItemFactory::registerKind(u"Grid"_s, u"表格"_s, [] { return new GridItem; });
    ItemFactory::registerKind(u"CrossTab"_s, u"交叉表"_s, [] { return new CrossTabItem; });
    ItemFactory::registerKind(u"Chart"_s, u"图表"_s, [] { return new ChartItem; });
    ItemFactory::registerKind(u"DBChart"_s, u"数据图表"_s, [] { return new DBChartItem; });
    // The five dialog control names match the kind() strings in DialogControl.cpp.
    ItemFactory::registerKind(u"DialogLabel"_s, u"对话框标签"_s, [] { return new DialogLabel; });
    ItemFactory::registerKind(u"DialogEdit"_s, u"对话框编辑框"_s, [] { return new DialogEdit; });
    ItemFactory::registerKind(u"DialogComboBox"_s, u"对话框下拉框"_s, [] { return new DialogComboBox; });
    ItemFactory::registerKind(u"DialogCheckBox"_s, u"对话框复选框"_s, [] { return new DialogCheckBox; });
    ItemFactory::registerKind(u"DialogButton"_s, u"对话框按钮"_s, [] { return new DialogButton; });
}

} // namespace Report
