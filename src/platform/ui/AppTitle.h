#pragma once

#include <QString>

/// The application title (the class library's Application.Title): caption of the plain message box and of the
/// error box. Thread-safe. Before set() it answers the application name (QCoreApplication::applicationName()).
namespace AppTitle
{

void set(const QString& title);
QString get();

} // namespace AppTitle
