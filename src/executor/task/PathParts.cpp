#include "executor/task/PathParts.h"

using namespace Qt::StringLiterals;

namespace PathParts
{

bool kindUsesPaths(int kind)
{
    return (kind >= 0 && kind <= 4) || kind == 8;
}

QString check(const QString& item, const QString& value, bool mayBeEmpty)
{
    if (value.isEmpty()) {
        return mayBeEmpty ? QString() : u"参数["_s + item + u"]不能为空！"_s;
    }
    bool refused = value == u"." || value == u"..";
    for (const QChar c : value) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            refused = true;
            break;
        }
    }
    return refused ? u"参数["_s + item + u"]的值不能用作文件或文件夹名：\""_s + value + u"\""_s : QString();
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
    for (const QString& reason : {check(u"ProductName"_s, productName, false),
             check(u"TotalCompany"_s, totalCompany, false),
             check(u"PrintType"_s, printType, true),
             check(u"UseRange"_s, useRange, true)}) {
        if (!reason.isEmpty()) {
            return reason;
        }
    }
    return {};
}

} // namespace PathParts
