#include "report/prepared/TextMetrics.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <cmath>

namespace Report::TextMetrics
{

QFont unitFont(const QFont& pointFont)
{
    QFont font = pointFont;
    const double points = pointFont.pointSizeF() > 0 ? pointFont.pointSizeF() : 10.0;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 25.4 / 72.0 * UnitsPerMm))));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

double lineHeight(const QFont& pointFont)
{
    return QFontMetricsF(unitFont(pointFont)).lineSpacing() / UnitsPerMm;
}

QStringList wrap(const QString& text, const QFont& pointFont, double widthMm, bool wordWrap)
{
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = normalized.split(QLatin1Char('\n'));
    if (!wordWrap) {
        return paragraphs;
    }
    const QFont font = unitFont(pointFont);
    const double width = std::max(1.0, widthMm * UnitsPerMm);
    QStringList lines;
    for (const QString& paragraph : paragraphs) {
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            while (part.endsWith(QLatin1Char(' '))) {
                part.chop(1);
            }
            lines.append(part);
        }
        layout.endLayout();
    }
    return lines;
}

} // namespace Report::TextMetrics
