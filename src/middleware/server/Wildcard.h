#pragma once

#include <QRegularExpression>
#include <QString>

/// @return an anchored expression for a Windows-style mask: "*" any run of characters, "?" one
/// character, everything else literal.
inline QRegularExpression wildcardExpression(const QString& mask, bool ignoreCase)
{
    QString pattern;
    for (const QChar c : mask) {
        if (c == u'*') {
            pattern += QStringLiteral(".*");
        } else if (c == u'?') {
            pattern += u'.';
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
        ignoreCase ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
}
