#include "report/prepared/TextMetrics.h"

#include "report/prepared/PreparedReport.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace Report::TextMetrics
{

namespace
{

/// Sizes tried when numbers make a text smaller: the whole text is not made smaller than half its size to keep
/// its words; its numbers may go down to the smallest size a memo takes.
constexpr double SmallestPoints = 1.0;
constexpr double SmallestShare = 0.5;

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

bool isCore(QChar c)
{
    return c.isDigit() || (c.unicode() < 0x80 && c.isLetter());
}

bool isSeparator(QChar c)
{
    return c == u',' || c == u'.' || c == u':' || c == u'/' || c == u'-' || c == u'_';
}

bool isCurrency(QChar c)
{
    return c == u'¥' || c == u'￥' || c == u'$' || c == u'€' || c == u'£';
}

/// The numbers of @p text: runs of digits and ASCII letters joined by separators ("1,234.50", "2024-02-02",
/// "SO-0012") that hold a digit, with a sign and currency before and a percent sign after.
QList<Span> numberSpans(const QString& text)
{
    QList<Span> spans;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isCore(text[i])) {
            ++i;
            continue;
        }
        Span span {i, i};
        bool digit = false;
        qsizetype j = i;
        while (j < n) {
            if (isCore(text[j])) {
                digit = digit || text[j].isDigit();
                span.end = ++j;
            } else if (isSeparator(text[j]) && j + 1 < n && isCore(text[j + 1])) {
                ++j;
            } else {
                break;
            }
        }
        i = j;
        if (!digit) {
            continue;
        }
        if (span.start > 0 && isCurrency(text[span.start - 1])) {
            --span.start;
        }
        if (span.start > 0 && (text[span.start - 1] == u'-' || text[span.start - 1] == u'+')) {
            --span.start;
        }
        if (span.end < n && (text[span.end] == u'%' || text[span.end] == u'‰')) {
            ++span.end;
        }
        spans.append(span);
    }
    return spans;
}

QString withoutTrailingSpaces(QString part)
{
    while (part.endsWith(QLatin1Char(' '))) {
        part.chop(1);
    }
    return part;
}

/// Wraps one paragraph (no line feeds) into @p lines. Where the layout would break inside a number, the line
/// ends before the number instead, or holds the whole number when it starts the line; the layout then goes on
/// after that line.
void wrapParagraph(const QString& paragraph, const QFont& font, double width, QStringList& lines)
{
    std::optional<QList<Span>> spans; // found only when the paragraph breaks at all
    const qsizetype n = paragraph.size();
    qsizetype pos = 0;
    while (pos < n) {
        QTextLayout layout(pos == 0 ? paragraph : paragraph.mid(pos), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qsizetype restart = -1;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
            const qsizetype start = pos + line.textStart();
            qsizetype end = start + line.textLength();
            if (end < n) {
                if (!spans) {
                    spans = numberSpans(paragraph);
                }
                for (const Span& span : std::as_const(*spans)) {
                    if (span.start < end && end < span.end) {
                        const bool wordsBefore = std::any_of(paragraph.cbegin() + start,
                            paragraph.cbegin() + std::max(start, span.start),
                            [](QChar c) { return !c.isSpace(); });
                        end = wordsBefore ? span.start : span.end;
                        restart = end;
                        while (restart < n && paragraph[restart] == u' ') {
                            ++restart;
                        }
                        break;
                    }
                }
            }
            lines.append(withoutTrailingSpaces(paragraph.mid(start, end - start)));
            if (restart >= 0) {
                break;
            }
        }
        layout.endLayout();
        pos = restart >= 0 ? restart : n;
    }
}

/// Lines of @p lineHeight that fit whole into a text object @p heightMm high (0 when not even one does).
qsizetype wholeLines(double heightMm, double lineHeight)
{
    const double room = heightMm - PaddingY;
    return std::max<qsizetype>(0, qsizetype(std::floor((room + 0.01) / lineHeight)));
}

/// Whether fitted text shows its numbers (or, with @p all, all its lines) whole in a memo.
class FitCheck
{
public:
    FitCheck(const QSizeF& memoSize, bool grows, int vAlign)
        : m_width((memoSize.width() - 2 * PaddingX) * UnitsPerMm)
        , m_height(grows ? -1 : memoSize.height())
        , m_vAlign(vAlign)
    {
    }

    bool shows(const FittedText& text, bool all) const
    {
        const QFont font = unitFont(text.font);
        const QFontMetricsF metrics(font);
        const double lineHeight = metrics.lineSpacing() / UnitsPerMm;
        const qsizetype whole = m_height < 0 ? text.lines.size() : wholeLines(m_height, lineHeight);
        for (qsizetype i = 0; i < text.lines.size(); ++i) {
            const QString& line = text.lines.at(i);
            if (!all && !holdsNumber(line)) {
                continue;
            }
            if (i >= whole && !(i == 0 && inkInside(line, text.lines.size(), metrics))) {
                return false;
            }
            if (line.size() * font.pixelSize() * 1.25 > m_width && metrics.horizontalAdvance(line) > m_width + 1) {
                return false;
            }
        }
        return true;
    }

private:
    /// In a memo lower than one line the first line is drawn cut: true when its glyphs lie inside all the same.
    bool inkInside(const QString& line, qsizetype lineCount, const QFontMetricsF& metrics) const
    {
        const double lineHeight = metrics.lineSpacing();
        const LinePlacement place = placeLines(m_height, lineCount, lineHeight / UnitsPerMm, m_vAlign);
        // The line is drawn centred in its line's height.
        const double baseline = place.top * UnitsPerMm + (lineHeight - metrics.height()) / 2 + metrics.ascent();
        const QRectF ink = metrics.tightBoundingRect(line);
        constexpr double Margin = 5; // units: smoothing spreads an outline's edge a little
        return baseline + ink.top() >= Margin && baseline + ink.bottom() <= m_height * UnitsPerMm - Margin;
    }

    double m_width; ///< units
    double m_height; ///< mm; negative: the memo grows
    int m_vAlign;
};

} // namespace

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
        wrapParagraph(paragraph, font, width, lines);
    }
    return lines;
}

bool holdsNumber(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
}

LinePlacement placeLines(double heightMm, qsizetype lineCount, double lineHeight, int vAlign)
{
    LinePlacement place;
    place.top = PaddingY;
    if (lineCount <= 0) {
        return place;
    }
    place.drawn = lineHeight > 0 ? std::clamp<qsizetype>(wholeLines(heightMm, lineHeight), 1, lineCount) : lineCount;
    if (place.drawn == lineCount && vAlign == 1) {
        place.top = (heightMm - place.drawn * lineHeight) / 2;
    } else if (place.drawn == lineCount && vAlign == 2) {
        place.top = heightMm - PaddingY - place.drawn * lineHeight;
    }
    return place;
}

FittedText fit(
    const QString& text, const QFont& pointFont, const QSizeF& memoSize, bool grows, int vAlign, bool wordWrap)
{
    const double widthMm = memoSize.width() - 2 * PaddingX;
    FittedText asked {pointFont, wrap(text, pointFont, widthMm, wordWrap)};
    if (!holdsNumber(text)) {
        return asked;
    }
    const FitCheck check(memoSize, grows, vAlign);
    if (check.shows(asked, false)) {
        return asked;
    }
    const auto at = [&](double points) {
        FittedText fitted {pointFont, {}};
        fitted.font.setPointSizeF(points);
        fitted.lines = wrap(text, fitted.font, widthMm, wordWrap);
        return fitted;
    };
    const double size = pointFont.pointSizeF() > 0 ? pointFont.pointSizeF() : 10.0;
    // The largest size from @p smallest up at which the text shows all of it (or its numbers).
    const auto largest = [&](double smallest, bool all) -> std::optional<FittedText> {
        FittedText low = at(smallest);
        if (smallest >= size || !check.shows(low, all)) {
            return std::nullopt;
        }
        double lo = smallest;
        double hi = size;
        const double precision = std::max(0.05, size / 100);
        while (hi - lo > precision) {
            const double mid = (lo + hi) / 2;
            FittedText fitted = at(mid);
            if (check.shows(fitted, all)) {
                lo = mid;
                low = std::move(fitted);
            } else {
                hi = mid;
            }
        }
        return low;
    };
    if (auto all = largest(std::max(SmallestPoints, size * SmallestShare), true)) {
        return *all;
    }
    if (auto numbers = largest(SmallestPoints, false)) {
        return *numbers;
    }
    return at(std::min(size, SmallestPoints));
}

void fitCell(PreparedObject& object, const QString& text, bool wordWrap)
{
    FittedText fitted = fit(text, object.font, object.rect.size(), false, 1, wordWrap);
    if (fitted.font != object.font) {
        object.font = fitted.font;
        object.lineHeight = lineHeight(fitted.font);
    }
    object.lines = std::move(fitted.lines);
}

} // namespace Report::TextMetrics
