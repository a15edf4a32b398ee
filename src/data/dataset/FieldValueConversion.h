#pragma once

// Internal to the data set: conversions between the values of typed fields, their text and their cells.

#include "data/dataset/TClientDataSet.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace DataSetStorage
{

constexpr qint64 kMsPerDay = 86400000;

/// The value as TClientDataSet::value() hands it out (int for SmallInt/Integer).
QVariant publicValue(FieldType type, const QVariant& canonical);
/// The display text of a canonical value.
QString displayText(FieldType type, const QVariant& canonical);
/// Display text of a double as the class library's float-to-text gives it (15 significant digits).
QString floatText(double value);

/// Converts text as the class library's typed fields accept it. Empty text gives null.
/// @param error receives the class library's message on failure
bool parseFieldText(const FieldDef& def, const QString& text, QVariant* canonical, QString* error);
/// Converts a value handed to setValue() to the canonical form of @p def.
bool convertValue(const FieldDef& def, const QVariant& value, QVariant* canonical, QString* error);
/// Applies the field's size: String cut at size GBK bytes, WideString at size characters.
QString fitText(const FieldDef& def, const QString& text);

qint64 dateTimeToMs(const QDateTime& dateTime);
QDateTime msToDateTime(qint64 ms);

} // namespace DataSetStorage
