#pragma once

class QCoreApplication;

/// Qt's own texts (standard buttons such as "OK", the print and file dialogs) in the system language.
namespace QtTranslations
{

/// Loads Qt's translation catalogue for the system's user-interface language from Qt's translations folder
/// (Debian: qt6-translations-l10n) and installs it on @p app, with the simplified Chinese texts the catalogue
/// lacks (the file dialog's type column). Call once, after the application object.
/// @return true when a catalogue was found and installed; false leaves Qt's English texts.
bool install(QCoreApplication& app);

} // namespace QtTranslations
