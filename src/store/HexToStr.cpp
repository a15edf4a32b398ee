#include "store/HexToStr.h"

#include "store/EConvertError.h"

using namespace Qt::StringLiterals;

namespace
{

/// @return the value of one hexadecimal digit, or -1.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    return -1;
}

} // namespace

void HexToStr(const QString& text, const QString& separator, QByteArray& result)
{
    QString digits = text;
    if (!separator.isEmpty()) {
        digits.remove(separator, Qt::CaseSensitive);
    }
    const qsizetype count = digits.size() / 2;
    result = QByteArray(count, '\0');
    for (qsizetype i = 0; i < count; ++i) {
        const QChar high = digits.at(2 * i);
        const QChar low = digits.at(2 * i + 1);
        const int h = hexDigit(high);
        const int l = hexDigit(low);
        if (h < 0 || l < 0) {
            throw EConvertError(u"'$"_s + high + low + u"' is not a valid integer value"_s);
        }
        result[i] = static_cast<char>(h * 16 + l);
    }
}
