/*
 * Measures, cuts, orders and converts text by its GB18030 bytes, using a cached per-character
 * weight table built by one encoder pass and arithmetic beyond the BMP; compareGbk, gbkLength and
 * cutGbk walk texts code point by code point against it. decode prefers UTF-8 and falls back to
 * GBK. The trim, delimited-text, escape and integer helpers are separate scanners sharing the
 * blank rule of code 32 or less.
 */
#include "platform/text/TextUtils.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace Text
{

namespace
{

// GB18030 is a superset of GBK: characters that GBK lacks keep a four-byte form instead of turning into '?'.
constexpr const char* kGbkCodec = "GB18030";

bool isAscii(QStringView text)
{
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isBlank(QChar ch)
{
    return ch.unicode() <= 32;
}

// Sort weight of every BMP character: its GB18030 bytes packed big-endian into 32 bits, so that comparing
// weights character by character gives the byte order of the encoded texts (the encoding is prefix-free).
const std::vector<quint32>& bmpWeights()
{
    // Built once, on first use, from a single encode of every non-ASCII BMP character; C++ makes
    // this static initialisation thread-safe.
    static const std::vector<quint32> weights = [] {
        std::vector<quint32> table(0x10000);
        QString all;
        all.reserve(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            // The code in the top byte is the final weight for ASCII, whose byte equals its code,
            // and remains for any character the encoded bytes run out before.
            table[c] = quint32(c) << 24;
            if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF)) {
                all.append(QChar(char16_t(c)));
            }
        }
        QStringEncoder encoder(kGbkCodec);
        const QByteArray bytes = encoder.encode(all);
        qsizetype pos = 0;
        for (const QChar ch : std::as_const(all)) {
            if (pos >= bytes.size()) {
                break;
            }
            // Bytes past the end read as 0, so a truncated last form gives a zero-padded weight
            // instead of an out-of-range read.
            const auto byteAt = [&](qsizetype i) { return i < bytes.size() ? quint32(quint8(bytes.at(i))) : 0u; };
            quint32 weight = byteAt(pos) << 24;
            qsizetype length = 1;
            if (byteAt(pos) >= 0x80) {
                const quint32 second = byteAt(pos + 1);
                // A second byte of 0x30 to 0x39 marks a four-byte form; e.g. bytes B0 A1 give
                // weight 0xB0A10000, and 81 30 81 30 gives 0x81308130.
                length = (second >= 0x30 && second <= 0x39) ? 4 : 2;
                weight |= second << 16;
                if (length == 4) {
                    weight |= (byteAt(pos + 2) << 8) | byteAt(pos + 3);
                }
            }
            table[ch.unicode()] = weight;
            pos += length;
        }
        // Lone surrogates sort last among the BMP.
        for (char32_t c = 0xD800; c <= 0xDFFF; ++c) {
            // Lead byte 0xFF lies above every GB18030 lead byte, so these weights exceed every
            // encoded character.
            table[c] = 0xFF000000u | quint32(c);
        }
        return table;
    }();
    return weights;
}

// GB18030 maps characters beyond the BMP linearly onto four-byte forms from 0x90308130.
quint32 supplementaryWeight(char32_t cp)
{
    // The fourth byte cycles through 10 values, the third through 126, the second through 10; e.g.
    // U+10000 is linear 0, giving 0x90308130, and linear 12600 rolls over to 0x91308130.
    const quint32 linear = quint32(cp - 0x10000);
    const quint32 b1 = 0x90 + linear / 12600;
    const quint32 b2 = 0x30 + (linear / 1260) % 10;
    const quint32 b3 = 0x81 + (linear / 10) % 126;
    const quint32 b4 = 0x30 + linear % 10;
    return (b1 << 24) | (b2 << 16) | (b3 << 8) | b4;
}

// Reads the code point at @p i and advances @p i past it.
char32_t nextCodePoint(QStringView text, qsizetype& i)
{
    const char16_t unit = text.at(i).unicode();
    ++i;
    // A high surrogate joins only a directly following low one; a lone surrogate is returned as
    // its own unit.
    if (QChar::isHighSurrogate(unit) && i < text.size() && QChar::isLowSurrogate(text.at(i).unicode())) {
        return QChar::surrogateToUcs4(unit, text.at(i++).unicode());
    }
    return unit;
}

// Bytes of one character in GB18030; a lone surrogate is written as one substitute byte.
int charGbkLength(char32_t cp)
{
    if (cp < 0x80) {
        return 1;
    }
    if (cp >= 0x10000) {
        return 4;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
        return 1;
    }
    // The table's second-byte field tells the form: 0x30 to 0x39 there means the character was
    // written in four bytes.
    const quint32 second = (bmpWeights()[cp] >> 16) & 0xFF;
    return (second >= 0x30 && second <= 0x39) ? 4 : 2;
}

quint32 weightOf(char32_t cp, Qt::CaseSensitivity cs)
{
    // Full Unicode upper-casing, so letters beyond a to z fold too.
    if (cs == Qt::CaseInsensitive) {
        cp = QChar::toUpper(cp);
    }
    if (cp < 0x80) {
        return quint32(cp) << 24;
    }
    if (cp >= 0x10000) {
        return supplementaryWeight(cp);
    }
    return bmpWeights()[cp];
}

} // namespace

int compareGbk(QStringView a, QStringView b, Qt::CaseSensitivity cs)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const char16_t ua = a.at(i).unicode();
        const char16_t ub = b.at(j).unicode();
        // Fast path: ASCII weights are the code shifted left by 24, so comparing the units
        // directly gives the same order without a lookup.
        if (ua < 0x80 && ub < 0x80) {
            char16_t fa = ua;
            char16_t fb = ub;
            if (cs == Qt::CaseInsensitive) {
                fa = (fa >= u'a' && fa <= u'z') ? char16_t(fa - 32) : fa;
                fb = (fb >= u'a' && fb <= u'z') ? char16_t(fb - 32) : fb;
            }
            if (fa != fb) {
                return fa < fb ? -1 : 1;
            }
            ++i;
            ++j;
            continue;
        }
        // A surrogate pair moves its index by two while the other side may move by one, so i and j
        // advance separately.
        const quint32 wa = weightOf(nextCodePoint(a, i), cs);
        const quint32 wb = weightOf(nextCodePoint(b, j), cs);
        if (wa != wb) {
            return wa < wb ? -1 : 1;
        }
    }
    // A prefix sorts first: "ab" against "abc" gives -1.
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

int gbkLength(QStringView text)
{
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        bytes += charGbkLength(nextCodePoint(text, i));
    }
    return bytes;
}

QString cutGbk(const QString& text, int maxBytes)
{
    // Zero and negative limits both give an empty text.
    if (maxBytes <= 0) {
        return QString();
    }
    // No UTF-16 unit takes more than four bytes.
    if (text.size() <= maxBytes / 4 || (text.size() <= maxBytes && isAscii(text))) {
        // Shortcut: with maxBytes 10, any text of up to 2 units, or any ASCII text of up to 10
        // units, is returned without scanning.
        return text;
    }
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        bytes += charGbkLength(nextCodePoint(text, i));
        if (bytes > maxBytes) {
            // Cuts before the overflowing character; e.g. maxBytes 3 on "a", a two-byte character
            // and "b" counts 1, 3, 4 and keeps the first two units.
            return text.left(start);
        }
    }
    return text;
}

QByteArray toGbk(const QString& text)
{
    if (isAscii(text)) {
        return text.toLatin1();
    }
    QStringEncoder encoder(kGbkCodec);
    return encoder.encode(text);
}

QString fromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder(kGbkCodec);
    return decoder.decode(bytes);
}

bool isUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // The lead byte sets the count of continuation bytes, its payload bits and the smallest
        // code point allowed at that length, so overlong forms such as C0 80 fail.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        // A sequence needs extra + 1 bytes; e.g. lead E4 with one byte after it leaves end - p = 2
        // for extra = 2 and fails.
        if (end - p <= extra) {
            return false;
        }
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Also rejects values beyond U+10FFFF, as from leads F5 to F7, and encoded surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

QString decode(const QByteArray& bytes)
{
    QByteArrayView view(bytes);
    // The mark is dropped before either decoder runs, so neither returns it as a leading
    // character; an empty body counts as UTF-8 and gives an empty text.
    if (view.startsWith("\xEF\xBB\xBF")) {
        view = view.sliced(3);
    }
    const QByteArray body = view.toByteArray();
    if (isUtf8(body)) {
        return QString::fromUtf8(body);
    }
    return fromGbk(body);
}

/// Reads the whole file at @p path and decodes it (UTF-8, GBK otherwise).
/// @param text receives the content; untouched on failure
/// @param error receives the reason on failure
/// @return false when the file is missing or unreadable
bool readTextFile(const QString& path, QString* text, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = u"Cannot open file %1: %2"_s.arg(path, file.errorString());
        }
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself, so the device error is checked after it; an empty file
    // succeeds with an empty text.
    if (file.error() != QFileDevice::NoError) {
        if (error) {
            *error = u"Cannot read file %1: %2"_s.arg(path, file.errorString());
        }
        return false;
    }
    if (text) {
        *text = decode(bytes);
    }
    return true;
}

QString trim(const QString& text)
{
    return trimRight(trimLeft(text));
}

QString trimLeft(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && isBlank(text.at(start))) {
        ++start;
    }
    return start == 0 ? text : text.mid(start);
}

QString trimRight(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isBlank(text.at(end - 1))) {
        --end;
    }
    return end == text.size() ? text : text.left(end);
}

/// Splits @p text as the class library's string list reads delimited text. A NUL character ends the text,
/// as it ends the class library's character pointer.
QStringList splitDelimited(const QString& text, QChar delimiter, QChar quote)
{
    QStringList items;
    // Only the part before the first NUL is scanned; end marks the text's end throughout.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const qsizetype end = nul < 0 ? text.size() : nul;
    const auto blankAt = [&](qsizetype i) { return i < end && isBlank(text.at(i)); };
    qsizetype p = 0;
    while (blankAt(p)) {
        ++p;
    }
    while (p < end) {
        QString item;
        // A quoted item without a closing quote runs to end; text after a closing quote but before
        // a delimiter becomes a new item, e.g. "ab"cd,e gives ab, cd and e.
        if (text.at(p) == quote) {
            ++p;
            while (p < end) {
                if (text.at(p) == quote) {
                    if (p + 1 < end && text.at(p + 1) == quote) {
                        item += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text.at(p);
                ++p;
            }
        } else {
            const qsizetype start = p;
            // An unquoted item also stops at a blank, so a b gives two items, and is empty when a
            // delimiter follows at once, so a,,b gives a, an empty item and b.
            while (p < end && !isBlank(text.at(p)) && text.at(p) != delimiter) {
                ++p;
            }
            item = text.mid(start, p - start);
        }
        items.append(item);
        while (blankAt(p)) {
            ++p;
        }
        if (p < end && text.at(p) == delimiter) {
            // Only a delimiter that is the last scanned character adds the empty item; a delimiter
            // followed by blanks up to end adds none.
            if (p + 1 >= end) {
                items.append(QString());
            }
            do {
                ++p;
            } while (blankAt(p));
        }
    }
    return items;
}

QString joinDelimited(const QStringList& items, QChar delimiter, QChar quote)
{
    // An empty text would split back to no items, whereas two quotes split to one empty item.
    if (items.size() == 1 && items.first().isEmpty()) {
        return QString(quote) + quote;
    }
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& item = items.at(i);
        bool needsQuotes = false;
        for (const QChar ch : item) {
            // Characters after a NUL do not decide quoting, matching the split, which stops there.
            if (ch.unicode() == 0) {
                break;
            }
            if (isBlank(ch) || ch == quote || ch == delimiter) {
                needsQuotes = true;
                break;
            }
        }
        if (i > 0) {
            result += delimiter;
        }
        if (needsQuotes) {
            QString doubled = item;
            doubled.replace(quote, QString(quote) + quote);
            result += quote + doubled + quote;
        } else {
            result += item;
        }
    }
    return result;
}

QString backslashEscaped(QStringView text, EscapeMore more)
{
    const bool quotesAndControls = more == EscapeMore::QuotesAndControls;
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'\\':
            out += u"\\\\"_s;
            break;
        case u'\n':
            out += u"\\n"_s;
            break;
        case u'\r':
            out += u"\\r"_s;
            break;
        case u'\t':
            out += u"\\t"_s;
            break;
        case u'"':
            out += quotesAndControls ? u"\\\""_s : u"\""_s;
            break;
        default:
            // Other controls become two lowercase hex digits, e.g. 0x1B as \x1b; without
            // QuotesAndControls they pass through unchanged.
            if (quotesAndControls && ch.unicode() < 0x20) {
                out += u"\\x%1"_s.arg(int(ch.unicode()), 2, 16, QChar(u'0'));
            } else {
                out += ch;
            }
        }
    }
    return out;
}

/// Reads an integer as the class library's StrToInt does.
/// @param value receives the number; untouched on failure
/// @return false when @p text is no integer or does not fit 64 bits
bool parseInteger(QStringView text, qint64* value)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    // The prefix follows the sign, so -$FF and -0x10 are read; a lone 0 stays decimal because 0x
    // needs a second character.
    if (i < text.size() && text.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) {
        return false;
    }
    quint64 magnitude = 0;
    // The magnitude may reach 2^63 only when negative, so -9223372036854775808 fits while
    // 9223372036854775808 fails.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        int hex = -1;
        const char16_t c = text.at(i).unicode();
        if (c >= u'0' && c <= u'9') {
            hex = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            hex = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            hex = c - u'A' + 10;
        }
        if (hex < 0) {
            return false;
        }
        // Tests magnitude * base + hex <= limit by division so nothing overflows; e.g. in base 10
        // with limit 2^63 - 1, magnitude 922337203685477580 accepts digit 7 but rejects 8.
        if (magnitude > (limit - quint64(hex)) / quint64(base)) {
            return false;
        }
        magnitude = magnitude * quint64(base) + quint64(hex);
    }
    *value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

QString formatStamp(const QDateTime& dateTime)
{
    return dateTime.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

QString formatFileStamp(const QDateTime& dateTime)
{
    // All fields have fixed width, with zzz as three-digit milliseconds, so names sort by time
    // within one century.
    return dateTime.toString(u"yyMMddHHmmsszzz"_s);
}

} // namespace Text
