/*
 * ReportTemplate holds the page setup and owns the ordered bands through QObject parenting plus a
 * list. Setters clamp sizes and floor margins. Band and item names share one case-insensitive
 * namespace: findObject searches each band and then its items in template order. uniqueName probes
 * that namespace, and checkNames enforces it.
 */
#include "report/model/ReportTemplate.h"

#include "report/model/Band.h"
#include "report/model/Item.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace Report
{

ReportTemplate::ReportTemplate(QObject* parent)
    : QObject(parent)
{
}

ReportTemplate::~ReportTemplate() = default;

QString ReportTemplate::paperName() const
{
    return m_paperName;
}

void ReportTemplate::setPaperName(const QString& name)
{
    m_paperName = name;
}

double ReportTemplate::paperWidth() const
{
    return m_paperWidth;
}

void ReportTemplate::setPaperWidth(double mm)
{
    // Paper sizes are kept within 10..5000 mm: 3 becomes 10.
    m_paperWidth = std::clamp(mm, 10.0, 5000.0);
}

double ReportTemplate::paperHeight() const
{
    return m_paperHeight;
}

void ReportTemplate::setPaperHeight(double mm)
{
    m_paperHeight = std::clamp(mm, 10.0, 5000.0);
}

ReportTemplate::Orientation ReportTemplate::orientation() const
{
    return m_orientation;
}

void ReportTemplate::setOrientation(Orientation orientation)
{
    m_orientation = orientation;
}

double ReportTemplate::leftMargin() const
{
    return m_leftMargin;
}

void ReportTemplate::setLeftMargin(double mm)
{
    // Margins are only floored at 0; there is no upper bound.
    m_leftMargin = std::max(0.0, mm);
}

double ReportTemplate::topMargin() const
{
    return m_topMargin;
}

void ReportTemplate::setTopMargin(double mm)
{
    m_topMargin = std::max(0.0, mm);
}

double ReportTemplate::rightMargin() const
{
    return m_rightMargin;
}

void ReportTemplate::setRightMargin(double mm)
{
    m_rightMargin = std::max(0.0, mm);
}

double ReportTemplate::bottomMargin() const
{
    return m_bottomMargin;
}

void ReportTemplate::setBottomMargin(double mm)
{
    m_bottomMargin = std::max(0.0, mm);
}

QString ReportTemplate::printerName() const
{
    return m_printerName;
}

void ReportTemplate::setPrinterName(const QString& name)
{
    m_printerName = name;
}

QString ReportTemplate::title() const
{
    return m_title;
}

void ReportTemplate::setTitle(const QString& title)
{
    m_title = title;
}

QSizeF ReportTemplate::pageSize() const
{
    // Landscape swaps the sides: 210×297 becomes 297×210.
    return m_orientation == Portrait ? QSizeF(m_paperWidth, m_paperHeight) : QSizeF(m_paperHeight, m_paperWidth);
}

QMarginsF ReportTemplate::margins() const
{
    return QMarginsF(m_leftMargin, m_topMargin, m_rightMargin, m_bottomMargin);
}

QList<Band*> ReportTemplate::bands() const
{
    return m_bands;
}

void ReportTemplate::addBand(Band* band)
{
    insertBand(static_cast<int>(m_bands.size()), band);
}

void ReportTemplate::insertBand(int index, Band* band)
{
    // A band already listed is ignored.
    if (!band || m_bands.contains(band)) {
        return;
    }
    band->setParent(this);
    // The index is clamped the same way as for items in a band.
    m_bands.insert(std::clamp<qsizetype>(index, 0, m_bands.size()), band);
}

void ReportTemplate::takeBand(Band* band)
{
    // Only a listed band is released; the caller owns it afterwards.
    if (m_bands.removeOne(band)) {
        band->setParent(nullptr);
    }
}

void ReportTemplate::clear()
{
    // Deleting the bands also deletes their items as QObject children; the list is cleared so no
    // dangling pointers remain.
    qDeleteAll(m_bands);
    m_bands.clear();
    // A default-constructed template supplies the reset values, so clear follows the member
    // initializers.
    const ReportTemplate defaults;
    m_paperName = defaults.m_paperName;
    m_paperWidth = defaults.m_paperWidth;
    m_paperHeight = defaults.m_paperHeight;
    m_orientation = defaults.m_orientation;
    m_leftMargin = defaults.m_leftMargin;
    m_topMargin = defaults.m_topMargin;
    m_rightMargin = defaults.m_rightMargin;
    m_bottomMargin = defaults.m_bottomMargin;
    m_printerName.clear();
    m_title.clear();
}

QObject* ReportTemplate::findObject(const QString& name) const
{
    // An empty name never matches, even though unnamed objects may exist.
    if (name.isEmpty()) {
        return nullptr;
    }
    for (Band* band : m_bands) {
        // Each band is tested before its own items, so the first match in template order wins.
        if (band->name().compare(name, Qt::CaseInsensitive) == 0) {
            return band;
        }
        for (Item* item : band->items()) {
            if (item->name().compare(name, Qt::CaseInsensitive) == 0) {
                return item;
            }
        }
    }
    return nullptr;
}

Band* ReportTemplate::findBand(const QString& name) const
{
    // Yields nullptr when the name belongs to an item.
    return qobject_cast<Band*>(findObject(name));
}

QString ReportTemplate::uniqueName(const QString& base) const
{
    // Counts up from 1: with Memo1 and Memo2 taken, base "Memo" yields "Memo3". The loop ends
    // because only finitely many names are used.
    for (int n = 1;; ++n) {
        const QString candidate = base + QString::number(n);
        if (!findObject(candidate)) {
            return candidate;
        }
    }
}

bool ReportTemplate::checkNames(QString* error) const
{
    QHash<QString, int> seen;
    // Records lower-cased names; the first failure sets the message and stops the walk.
    auto check = [&](const QString& name, const QString& what) {
        // Whitespace-only names count as missing.
        if (name.trimmed().isEmpty()) {
            if (error) {
                *error = u"报表模板中有没有名称的%1"_s.arg(what);
            }
            return false;
        }
        // Bands and items are checked together: a band "Data" and an item "data" conflict.
        if (seen.contains(name.toLower())) {
            if (error) {
                *error = u"报表模板中的对象名称重复：%1"_s.arg(name);
            }
            return false;
        }
        // Only the key matters; the hash serves as a set.
        seen.insert(name.toLower(), 1);
        return true;
    };
    for (Band* band : m_bands) {
        if (!check(band->name(), u"栏"_s)) {
            return false;
        }
        for (Item* item : band->items()) {
            if (!check(item->name(), u"对象"_s)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace Report
