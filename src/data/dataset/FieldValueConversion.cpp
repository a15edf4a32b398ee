// Value conversions of the data set's fields: text as the class library's typed fields accept and show it,
// values handed to setValue(), field widths, and the date-time cell form.

#include "data/dataset/FieldValueConversion.h"

#include "data/dataset/DataSetStorage.h"
#include "platform/text/TextUtils.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace DataSetStorage
{

// --- values ------------------------------------------------------------------------------------

qint64 dateTimeToMs(const QDateTime& dateTime)
{
    // Only the date and clock time of the QDateTime are used, counted from Julian day 0, so Julian
    // day 2 at 00:00:01 gives 2 * 86400000 + 1000 = 172801000.
    return dateTime.date().toJulianDay() * kMsPerDay + dateTime.time().msecsSinceStartOfDay();
}

QDateTime msToDateTime(qint64 ms)
{
    // Floor division, so a negative count falls on the earlier day with a non-negative rest: ms =
    // -1 gives day -1 and ofDay 86399999 (23:59:59.999), and ms = -86400000 gives day -1 and ofDay
    // 0.
    const qint64 day = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    const qint64 ofDay = ms - day * kMsPerDay;
    // ofDay always lies in [0, kMsPerDay), so the int cast cannot overflow.
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ofDay)));
}

QVariant publicValue(FieldType type, const QVariant& canonical)
{
    // SmallInt and Integer cells hold qint64, but the value is handed out as int; values that came
    // through convertValue or parseFieldText were range-checked to fit 32 bits first.
    if (canonical.isValid() && (type == FieldType::SmallInt || type == FieldType::Integer)) {
        return QVariant(int(canonical.toLongLong()));
    }
    return canonical;
}

QString floatText(double value)
{
    // NaN and the infinities get fixed words, because QString::number has no single form for them
    // here.
    if (!std::isfinite(value)) {
        return std::isnan(value) ? u"NAN"_s : (value > 0 ? u"INF"_s : u"-INF"_s);
    }
    // 15 significant digits in 'g' form: 0.1 stays "0.1", while 1e20 comes back as "1e+20" and is
    // rewritten below.
    QString text = QString::number(value, 'g', 15);
    const qsizetype e = text.indexOf(u'e');
    if (e >= 0) {
        // "1.5e+20" -> "1.5E20", "1e-07" -> "1E-7"
        QString exponent = text.mid(e + 1);
        const bool negative = exponent.startsWith(u'-');
        exponent.remove(0, 1);
        // Drops the sign character and then leading zeros, keeping at least one digit, so "+20"
        // becomes "20" and "-07" becomes "7" with the minus added back.
        while (exponent.size() > 1 && exponent.startsWith(u'0')) {
            exponent.remove(0, 1);
        }
        text = text.left(e) + u'E' + (negative ? u"-"_s : QString()) + exponent;
    }
    return text;
}

QString displayText(FieldType type, const QVariant& canonical)
{
    // Null shows as empty text, which parseFieldText turns back into null.
    if (!canonical.isValid()) {
        return QString();
    }
    switch (type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
        return canonical.toString();
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return QString::number(canonical.toLongLong());
    case FieldType::Float:
    case FieldType::Currency:
        return floatText(canonical.toDouble());
    case FieldType::Boolean:
        return canonical.toBool() ? u"True"_s : u"False"_s;
    case FieldType::Date:
        // Fixed, locale-free formats. Time and DateTime show whole seconds only, so the
        // milliseconds of a cell are not shown.
        return canonical.toDate().toString(u"yyyy-MM-dd"_s);
    case FieldType::Time:
        return canonical.toTime().toString(u"HH:mm:ss"_s);
    case FieldType::DateTime:
        return canonical.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    case FieldType::Blob:
        return Text::fromGbk(canonical.toByteArray());
    }
    return QString();
}

QString fitText(const FieldDef& def, const QString& text)
{
    // A size of zero or less means no limit.
    if (def.size <= 0) {
        return text;
    }
    if (def.type == FieldType::String) {
        return Text::cutGbk(text, def.size);
    }
    // WideString size counts UTF-16 units. If the cut would split a surrogate pair, the high half
    // is dropped too: with size 3, "ab" followed by a pair gives "ab". Memo text and other types
    // are never cut.
    if (def.type == FieldType::WideString && text.size() > def.size) {
        qsizetype length = def.size;
        if (text.at(length - 1).isHighSurrogate()) {
            --length;
        }
        return text.left(length);
    }
    return text;
}

// --- text conversion ---------------------------------------------------------------------------

namespace
{

// Float text: blanks around, a sign, digits with one ".", an optional exponent; nothing else.
bool parseFloat(const QString& text, double* value)
{
    const QString body = Text::trim(text);
    qsizetype i = 0;
    // Reads past the end as 0, so every scan below stops at the end without its own bounds check.
    const auto at = [&](qsizetype k) { return k < body.size() ? body.at(k).unicode() : char16_t(0); };
    if (at(i) == u'+' || at(i) == u'-') {
        ++i;
    }
    const auto skipDigits = [&] {
        int count = 0;
        while (at(i) >= u'0' && at(i) <= u'9') {
            ++i;
            ++count;
        }
        return count;
    };
    // Digits on either side of the dot count together, so ".5" and "5." pass while "." and "1e"
    // fail. Words such as "inf" fail the scan.
    int digits = skipDigits();
    if (at(i) == u'.') {
        ++i;
        digits += skipDigits();
    }
    if (digits == 0) {
        return false;
    }
    if (at(i) == u'e' || at(i) == u'E') {
        ++i;
        if (at(i) == u'+' || at(i) == u'-') {
            ++i;
        }
        if (skipDigits() == 0) {
            return false;
        }
    }
    if (i != body.size()) {
        return false;
    }
    bool ok = false;
    const double parsed = QLocale::c().toDouble(body, &ok);
    // Text like "1e999" passes the scan but does not give a finite double, so it is rejected here.
    if (!ok || !std::isfinite(parsed)) {
        return false;
    }
    *value = parsed;
    return true;
}

// Splits "a-b-c" style text into numbers; every part must be 1 to 4 digits.
bool splitNumbers(QStringView text, QStringView separators, QList<int>* numbers)
{
    numbers->clear();
    // current is -1 while the part has no digit yet. This rejects empty parts such as "1--2" or a
    // trailing separator, and the four-digit limit keeps every number at 9999 or below.
    // "2024-1-31" gives [2024, 1, 31]; blanks or any other character fail.
    int current = -1;
    int digits = 0;
    for (const QChar ch : text) {
        if (ch.unicode() >= u'0' && ch.unicode() <= u'9') {
            current = (current < 0 ? 0 : current * 10) + (ch.unicode() - u'0');
            if (++digits > 4) {
                return false;
            }
        } else if (separators.contains(ch)) {
            if (current < 0) {
                return false;
            }
            numbers->append(current);
            current = -1;
            digits = 0;
        } else {
            return false;
        }
    }
    if (current < 0) {
        return false;
    }
    numbers->append(current);
    return true;
}

int expandYear(int year, int digits)
{
    // Only years written with one or two digits are widened. With the current year 2025 the window
    // is 1975 to 2074: 80 gives 2080, which is above 2074, so it becomes 1980, and 30 stays 2030.
    if (digits > 2) {
        return year;
    }
    // Two-digit years fall in the 100 years around the current one (a window of 50).
    const int now = QDate::currentDate().year();
    int full = now / 100 * 100 + year;
    if (full > now + 49) {
        full -= 100;
    } else if (full < now - 50) {
        full += 100;
    }
    return full;
}

bool parseDate(QStringView text, QDate* date)
{
    QList<int> parts;
    if (!splitNumbers(text, u"-/", &parts) || parts.size() != 3) {
        return false;
    }
    // Parts hold digits only, so the place of the first separator is the digit count of the year
    // part: "24-1-31" gives 2 and is widened, "2024/1/31" gives 4.
    const qsizetype sep = text.indexOf(u'-') >= 0 ? text.indexOf(u'-') : text.indexOf(u'/');
    const QDate parsed(expandYear(parts.at(0), int(sep)), parts.at(1), parts.at(2));
    // QDate rejects impossible days such as month 13 or February 30.
    if (!parsed.isValid()) {
        return false;
    }
    *date = parsed;
    return true;
}

bool parseTime(QStringView text, QTime* time)
{
    int ms = 0;
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0) {
        const QStringView fraction = text.sliced(dot + 1);
        // A fraction of 1 to 3 digits becomes milliseconds by padding on the right: ".5" gives 500
        // and ".05" gives 50.
        if (fraction.isEmpty() || fraction.size() > 3) {
            return false;
        }
        for (const QChar ch : fraction) {
            if (ch.unicode() < u'0' || ch.unicode() > u'9') {
                return false;
            }
        }
        ms = fraction.toInt();
        for (qsizetype k = fraction.size(); k < 3; ++k) {
            ms *= 10;
        }
        text = text.first(dot);
    }
    QList<int> parts;
    // Hours and minutes are required and seconds are optional, so "12:34" is 12:34:00. QTime then
    // rejects values such as hour 24 or minute 60.
    if (!splitNumbers(text, u":", &parts) || parts.size() < 2 || parts.size() > 3) {
        return false;
    }
    const QTime parsed(parts.at(0), parts.at(1), parts.size() > 2 ? parts.at(2) : 0, ms);
    if (!parsed.isValid()) {
        return false;
    }
    *time = parsed;
    return true;
}

bool parseBoolean(const QString& text, bool* value)
{
    // A leading part of "True" or "False", case ignored, as the class library's Boolean field reads it.
    if (QStringLiteral("True").startsWith(text, Qt::CaseInsensitive)) {
        *value = true;
        return true;
    }
    if (QStringLiteral("False").startsWith(text, Qt::CaseInsensitive)) {
        *value = false;
        return true;
    }
    return false;
}

bool checkIntegerRange(const FieldDef& def, qint64 value, QString* error)
{
    qint64 low = std::numeric_limits<qint64>::min();
    qint64 high = std::numeric_limits<qint64>::max();
    // SmallInt allows -32768 to 32767 and Integer allows the 32-bit range. LargeInt accepts any
    // qint64, so its check never fails.
    if (def.type == FieldType::SmallInt) {
        low = std::numeric_limits<qint16>::min();
        high = std::numeric_limits<qint16>::max();
    } else if (def.type == FieldType::Integer) {
        low = std::numeric_limits<qint32>::min();
        high = std::numeric_limits<qint32>::max();
    }
    if (value < low || value > high) {
        return setError(error,
            u"%1 is not a valid value for field '%2'. The allowed range is %3 to %4"_s.arg(
                QString::number(value), def.name, QString::number(low), QString::number(high)));
    }
    return true;
}

QString variantTypeName(const QVariant& value)
{
    // The QMetaType name of the value's type, used in the conversion error.
    return QString::fromLatin1(value.metaType().name());
}

QString fieldTypeName(FieldType type)
{
    // Groups field types into the few type names the conversion error reports.
    switch (type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
        return u"String"_s;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return u"Integer"_s;
    case FieldType::Float:
    case FieldType::Currency:
        return u"Double"_s;
    case FieldType::Boolean:
        return u"Boolean"_s;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
        return u"Date"_s;
    case FieldType::Blob:
        return u"Bytes"_s;
    }
    return QString();
}

} // namespace

/// Converts @p text for the field @p def the way the class library's typed fields take text input.
/// @param canonical receives the value (invalid for null)
/// @param error receives the class library's message when the text does not convert
/// @return false when the text does not fit the field's type
bool parseFieldText(const FieldDef& def, const QString& text, QVariant* canonical, QString* error)
{
    // Empty text is null for every type, text fields included. convertValue instead keeps an empty
    // string for text fields.
    if (text.isEmpty()) {
        *canonical = QVariant();
        return true;
    }
    switch (def.type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo:
        *canonical = fitText(def, text);
        return true;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        qint64 value = 0;
        if (!Text::parseInteger(text, &value)) {
            return setError(error, u"'%1' is not a valid integer value"_s.arg(text));
        }
        // The range is checked after parsing, so "70000" is parsed first and then rejected for a
        // SmallInt with the allowed range in the message.
        if (!checkIntegerRange(def, value, error)) {
            return false;
        }
        *canonical = QVariant(value);
        return true;
    }
    case FieldType::Float:
    case FieldType::Currency: {
        double value = 0;
        if (!parseFloat(text, &value)) {
            return setError(error, u"'%1' is not a valid floating point value"_s.arg(text));
        }
        *canonical = QVariant(value);
        return true;
    }
    case FieldType::Boolean: {
        bool value = false;
        if (!parseBoolean(text, &value)) {
            return setError(error, u"'%1' is not a valid boolean value"_s.arg(text));
        }
        *canonical = QVariant(value);
        return true;
    }
    case FieldType::Date: {
        QDate date;
        // Date and time text is trimmed here, and float text inside parseFloat. Boolean text is
        // not trimmed.
        if (!parseDate(Text::trim(text), &date)) {
            return setError(error, u"'%1' is not a valid date"_s.arg(text));
        }
        *canonical = QVariant(date);
        return true;
    }
    case FieldType::Time: {
        QTime time;
        if (!parseTime(Text::trim(text), &time)) {
            return setError(error, u"'%1' is not a valid time"_s.arg(text));
        }
        *canonical = QVariant(time);
        return true;
    }
    case FieldType::DateTime: {
        const QString body = Text::trim(text);
        // Splits at the first blank after trimming. A date alone means midnight, and blanks
        // between the date and the time are trimmed away: "2024-01-31   12:34" gives 12:34:00.
        const qsizetype blank = body.indexOf(u' ');
        QDate date;
        QTime time(0, 0);
        const bool ok = blank < 0
            ? parseDate(body, &date)
            : parseDate(QStringView(body).first(blank), &date) && parseTime(Text::trim(body.mid(blank + 1)), &time);
        if (!ok) {
            return setError(error, u"'%1' is not a valid date and time"_s.arg(text));
        }
        *canonical = QVariant(QDateTime(date, time));
        return true;
    }
    case FieldType::Blob:
        *canonical = QVariant(Text::toGbk(text));
        return true;
    }
    return false;
}

/// Converts a value given to setValue(): text goes through parseFieldText(), other values convert by type.
/// @param canonical receives the value (invalid for null)
/// @param error receives the reason when the value does not convert
bool convertValue(const FieldDef& def, const QVariant& value, QVariant* canonical, QString* error)
{
    // Invalid variants, and those QVariant::isNull reports, become null before any type check.
    if (!value.isValid() || value.isNull()) {
        *canonical = QVariant();
        return true;
    }
    const int typeId = value.metaType().id();
    if (typeId == QMetaType::QString) {
        const QString text = value.toString();
        // An empty string keeps an empty, non-null cell in String, WideString and Memo fields. For
        // other types it goes on to parseFieldText and becomes null.
        if (text.isEmpty() && kindOf(def.type) == Kind::Text) {
            *canonical = QString(u""_s);
            return true;
        }
        // Only the date and clock parts of the parsed ISO value are kept. If ISO parsing fails,
        // the text still goes on to parseFieldText.
        if (def.type == FieldType::DateTime && text.size() > 10 && text.at(10) == u'T') {
            // Databases and JSON hand out ISO 8601 date-times ("2024-01-31T12:34:56").
            const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (iso.isValid()) {
                *canonical = QVariant(QDateTime(iso.date(), iso.time()));
                return true;
            }
        }
        return parseFieldText(def, text, canonical, error);
    }
    const auto castError = [&] {
        return setError(error,
            u"Could not convert variant of type (%1) into type (%2)"_s.arg(
                variantTypeName(value), fieldTypeName(def.type)));
    };
    switch (def.type) {
    case FieldType::String:
    case FieldType::WideString:
    case FieldType::Memo: {
        QString text;
        switch (typeId) {
        case QMetaType::Bool:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QDate:
        case QMetaType::QTime:
        case QMetaType::QDateTime: {
            // Each non-text value is formatted as a field of the matching type would show it: true
            // gives "True" and a QDate gives "yyyy-MM-dd".
            static const QHash<int, FieldType> asType {
                {QMetaType::Bool, FieldType::Boolean},
                {QMetaType::Double, FieldType::Float},
                {QMetaType::Float, FieldType::Float},
                {QMetaType::QDate, FieldType::Date},
                {QMetaType::QTime, FieldType::Time},
                {QMetaType::QDateTime, FieldType::DateTime},
            };
            QVariant typed = value;
            if (typeId == QMetaType::Float) {
                typed = QVariant(value.toDouble());
            }
            text = displayText(asType.value(typeId), typed);
            break;
        }
        case QMetaType::QByteArray:
            // Byte arrays are decoded with Text::decode rather than the GBK decoding that Blob
            // display uses.
            text = Text::decode(value.toByteArray());
            break;
        default:
            // Other types, integers among them, use QVariant's own string conversion when it has
            // one.
            if (!value.canConvert<QString>()) {
                return castError();
            }
            text = value.toString();
        }
        *canonical = fitText(def, text);
        return true;
    }
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        qint64 number = 0;
        if (typeId == QMetaType::Double || typeId == QMetaType::Float) {
            const double real = value.toDouble();
            // The bound stays below the qint64 maximum (about 9.22e18), so rounding cannot
            // overflow. 2.4 gives 2, and the result is still range-checked for the field below.
            if (!std::isfinite(real) || std::fabs(real) > 9.2e18) {
                return castError();
            }
            number = qRound64(real);
        } else {
            bool ok = false;
            // Covers integer types and any other type QVariant can turn into a number; strings
            // never get here.
            number = value.toLongLong(&ok);
            if (!ok) {
                return castError();
            }
        }
        if (!checkIntegerRange(def, number, error)) {
            return false;
        }
        *canonical = QVariant(number);
        return true;
    }
    case FieldType::Float:
    case FieldType::Currency: {
        bool ok = false;
        const double real = value.toDouble(&ok);
        // NaN and the infinities are rejected, so setValue never stores a non-finite Real.
        if (!ok || !std::isfinite(real)) {
            return castError();
        }
        *canonical = QVariant(real);
        return true;
    }
    case FieldType::Boolean:
        // Dates would pass canConvert<bool>, so they are excluded by name.
        if (!value.canConvert<bool>() || typeId == QMetaType::QDate || typeId == QMetaType::QDateTime) {
            return castError();
        }
        *canonical = QVariant(value.toBool());
        return true;
    case FieldType::Date:
        if (typeId != QMetaType::QDate && typeId != QMetaType::QDateTime) {
            return castError();
        }
        *canonical = value.toDate().isValid() ? QVariant(value.toDate()) : QVariant();
        return true;
    case FieldType::Time:
        if (typeId != QMetaType::QTime && typeId != QMetaType::QDateTime) {
            return castError();
        }
        *canonical = value.toTime().isValid() ? QVariant(value.toTime()) : QVariant();
        return true;
    case FieldType::DateTime:
        if (typeId == QMetaType::QDate) {
            *canonical = value.toDate().isValid() ? QVariant(QDateTime(value.toDate(), QTime(0, 0))) : QVariant();
            return true;
        }
        if (typeId != QMetaType::QDateTime) {
            return castError();
        }
        *canonical = value.toDateTime().isValid() ? QVariant(value.toDateTime()) : QVariant();
        return true;
    case FieldType::Blob:
        // Only a QByteArray is taken as is. Text for a Blob field went through parseFieldText
        // above.
        if (typeId != QMetaType::QByteArray) {
            return castError();
        }
        *canonical = QVariant(value.toByteArray());
        return true;
    }
    return false;
}

} // namespace DataSetStorage
