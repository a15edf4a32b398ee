#pragma once

#include <QList>
#include <QVariantMap>

class QDialog;
class QWidget;

namespace Report
{

class DialogControl;

/// Shows a template's dialog pages as real dialogs: each control at its place (millimetres at 96 dpi), a page
/// without buttons gets OK and Cancel.
namespace DialogPageRunner
{

/// Builds the dialog of one page with the values of @p values (by variable name); not shown.
/// Each value widget's objectName is its variable name.
QDialog* createPage(
    const QList<DialogControl*>& controls, const QVariantMap& values, const QString& title, QWidget* parent = nullptr);
/// Reads the value widgets of a page built by createPage() back into @p values.
void readPage(const QDialog& page, QVariantMap& values);

/// Shows @p pages one after another. @return false when the user cancels one of them (values then unchanged).
bool run(const QList<QList<DialogControl*>>& pages, QVariantMap& values, const QString& title, QWidget* parent);

/// Sets the dialog-page hook of the report's ui hooks (keeps the other hooks).
void install();

} // namespace DialogPageRunner
} // namespace Report
