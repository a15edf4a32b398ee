#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

/// Templates and helpers shared by the report manager's tests.
namespace ManagerTestData
{

/// A template: a title memo showing @p title, a memo "memoLine" showing @p lineMemo (when not empty), a memo
/// "Memo_Title" showing "标题" (when @p withTitleMemo), and a master-data band over @p source (when not empty)
/// listing its field Name, one page per record when @p pagePerRecord; @p printer is stored with it.
/// @return the template file's bytes
QByteArray templateBytes(const QString& title,
    const QString& lineMemo = {},
    const QString& source = QStringLiteral("DataSet1"),
    const QString& printer = {},
    bool withTitleMemo = true,
    bool pagePerRecord = false);

/// @return the non-empty, trimmed lines of @p text.
QStringList lines(const QString& text);

/// Sets a file's modification time. @return false on failure.
bool setFileTime(const QString& path, const QDateTime& time);

} // namespace ManagerTestData
