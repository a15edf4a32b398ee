#pragma once

#include <QString>

/// The server's log: one line per event on standard error, whole lines even from several threads.
namespace MwServerLog
{

void line(const QString& client, const QString& call, const QString& detail, const QString& result);

} // namespace MwServerLog
