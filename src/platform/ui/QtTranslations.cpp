#include "platform/ui/QtTranslations.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace
{

/// Simplified Chinese texts that Qt's catalogue lacks: the file dialog's type column ("Folder" for a folder).
/// Installed before the catalogue, so it is asked after it: a catalogue that has the text wins.
class MissingChineseTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        static const QHash<QByteArray, QString> fileTypes {
            {"Folder", u"文件夹"_s},
            {"Drive", u"驱动器"_s},
            {"File", u"文件"_s},
            {"Shortcut", u"快捷方式"_s},
            {"Unknown", u"未知"_s},
        };
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) {
            return {};
        }
        return fileTypes.value(QByteArray(sourceText));
    }

    bool isEmpty() const override
    {
        return false;
    }
};

} // namespace

namespace QtTranslations
{

bool install(QCoreApplication& app)
{
    // Owned by the application, so it lives as long as the texts it translates.
    auto* translator = new QTranslator(&app);
    // Tries zh_CN, then zh, for each of the user's languages in order.
    if (!translator->load(QLocale::system(), u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    if (QLocale(translator->language()).script() == QLocale::SimplifiedHanScript) {
        QCoreApplication::installTranslator(new MissingChineseTexts(&app));
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace QtTranslations
