/*
 * Turns picture folders and comma text into image names, order numbers and counts.
 * GetFolderImgNames lists a folder through listFolderFiles, keeps the files that isPictureFile
 * accepts without ".gif", strips their extensions and joins the names. ImgNamesToOrderNos splits
 * the names with SplitImgNames, maps each one through orderNoOf and keeps a sorted list without
 * duplicates. undecodablePictureFiles walks the same folder at byte level to find the names that
 * the Qt listing cannot represent.
 */
#include "upload/UploadNames.h"

#include "platform/text/TextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <type_traits>

namespace UploadNames
{

QString RemoveFileExt(const QString& text)
{
    // The last dot is used, so "a.b.jpg" gives "a.b" and ".png" gives empty text.
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

QStringList SplitString(bool addEmptyFirst, const QString& text, const QString& delim)
{
    QStringList list;
    if (delim.isEmpty()) {
        if (!text.isEmpty()) {
            list.append(text);
        }
        return list;
    }
    QString rest = text;
    // Only one leading delimiter is dropped: ",,a" with "," leaves ",a", which yields "" and "a"
    // (and one more "" first with addEmptyFirst).
    if (rest.startsWith(delim)) {
        rest.remove(0, delim.size());
        if (addEmptyFirst) {
            list.append(QString());
        }
    }
    qsizetype from = 0;
    for (qsizetype at = rest.indexOf(delim); at >= 0; at = rest.indexOf(delim, from)) {
        list.append(rest.mid(from, at - from));
        from = at + delim.size();
    }
    // A trailing delimiter adds no empty last item, so "a," gives just "a".
    if (from < rest.size()) {
        list.append(rest.mid(from));
    }
    return list;
}

QStringList SplitImgNames(const QString& imgNames)
{
    QString text = imgNames;
    text.replace(QChar(0xFF0C), QLatin1Char(','));
    QStringList names;
    for (const QString& item : Text::splitDelimited(text)) {
        const QString name = Text::trim(item);
        if (!name.isEmpty()) {
            names.append(name);
        }
    }
    return names;
}

bool isPictureFile(const QString& fileName, bool withGif)
{
    // The extension includes the dot and is lowered, so "photo.JPG" matches ".jpg"; a name ending
    // in "." gives "." and fails.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const QString ext = fileName.mid(dot).toLower();
    return ext == u".jpg" || ext == u".jpeg" || ext == u".png" || ext == u".bmp" || (withGif && ext == u".gif");
}

bool listFolderFiles(const QString& folder, QStringList* files, QString* error)
{
    files->clear();
    const QDir dir(folder);
    // A missing folder counts as success with no files, unlike an unreadable one.
    if (!dir.exists()) {
        return true;
    }
    if (!dir.isReadable()) {
        if (error) {
            *error = QStringLiteral("无法读取文件夹 ") + folder;
        }
        return false;
    }
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // Plain QString order is case-sensitive by code unit, so "B.jpg" sorts before "a.jpg".
    std::sort(names.begin(), names.end());
    *files = names;
    return true;
}

QStringList undecodablePictureFiles(const QString& folder)
{
    QStringList names;
    // Where std::filesystem paths are not narrow chars, this block is discarded and the list stays
    // empty.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        if (folder.isEmpty()) {
            return names;
        }
        std::error_code error;
        std::filesystem::directory_iterator entry(
            std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
        // An error, whether from opening the folder or from any step, ends the walk and keeps the
        // names found so far.
        for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
            std::error_code kindError;
            // kindError is not checked, so an entry whose kind cannot be read is treated as a
            // file.
            if (entry->is_directory(kindError)) {
                continue;
            }
            const QByteArray name = QByteArray::fromStdString(entry->path().filename().native());
            // Bytes that decode and re-encode unchanged are names QDir can list, so only the
            // others are reported.
            if (QFile::encodeName(QFile::decodeName(name)) == name) {
                continue;
            }
            const QString shown = QString::fromUtf8(name);
            if (isPictureFile(shown, true)) {
                names.append(shown);
            }
        }
        std::sort(names.begin(), names.end());
    }
    return names;
}

QString GetFolderImgNames(const QString& folder)
{
    QStringList files;
    // An unreadable folder and a folder without pictures both give empty text.
    if (folder.isEmpty() || !listFolderFiles(folder, &files)) {
        return {};
    }
    QStringList names;
    for (const QString& file : std::as_const(files)) {
        if (isPictureFile(file, false)) {
            names.append(RemoveFileExt(file));
        }
    }
    return names.isEmpty() ? QString() : Text::joinDelimited(names);
}

QString orderNoOf(const QString& imgName)
{
    const qsizetype dash = imgName.indexOf(QLatin1Char('-'));
    return dash < 0 ? imgName : imgName.left(dash);
}

QString ImgNamesToOrderNos(const QString& imgNames)
{
    QStringList orderNos;
    for (const QString& name : SplitImgNames(imgNames)) {
        const QString orderNo = orderNoOf(name);
        // lower_bound keeps orderNos sorted by case-insensitive GBK order, so with "ab-1,AB-2" the
        // first spelling "ab" stays and "AB" is skipped as equal.
        const auto at =
            std::lower_bound(orderNos.begin(), orderNos.end(), orderNo, [](const QString& a, const QString& b) {
                return Text::compareGbk(a, b, Qt::CaseInsensitive) < 0;
            });
        if (at != orderNos.end() && Text::compareGbk(*at, orderNo, Qt::CaseInsensitive) == 0) {
            continue;
        }
        orderNos.insert(at, orderNo);
    }
    return orderNos.isEmpty() ? QString() : Text::joinDelimited(orderNos);
}

int countItems(const QString& commaText)
{
    // SplitString does not treat blanks as separators and ignores quotes, so "a b,c" counts 2,
    // "a,,b" counts 3 and ",a" counts 1.
    return int(SplitString(false, commaText, QStringLiteral(",")).size());
}

QString joinPath(const QString& folder, const QString& name)
{
    // A folder ending in "\" keeps that separator instead of getting a "/" as well.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))) {
        return folder + name;
    }
    return folder + QLatin1Char('/') + name;
}

} // namespace UploadNames
