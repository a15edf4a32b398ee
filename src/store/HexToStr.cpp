/*
 * Turns a separated hexadecimal text into bytes. The separator is stripped first, then each digit
 * pair becomes one byte.
 */
#include "store/HexToStr.h"

#include "platform/text/HexDigit.h"
#include "store/EConvertError.h"

using namespace Qt::StringLiterals;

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
        const int h = Text::hexDigitValue(high.unicode());
        const int l = Text::hexDigitValue(low.unicode());
        if (h < 0 || l < 0) {
            throw EConvertError(u"'$"_s + high + low + u"' is not a valid integer value"_s);
        }
        // For example, "4f" gives h 4 and l 15, so the byte is 79. An odd last digit was already
        // dropped by the halving of the size.
        result[i] = static_cast<char>(h * 16 + l);
    }
}
