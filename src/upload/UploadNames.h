#pragma once

#include <QString>
#include <QStringList>

/// The picture-upload window's name lists: image names (file names without extension, separated by commas),
/// the order numbers derived from them (the text before the first "-") and the counts shown beside them.
/// Comma text is the class library's delimited text (see Text::splitDelimited): outside double quotes a blank
/// separates items just as a comma does.
namespace UploadNames
{

/// @return @p text before its last "."; the whole text when it has none.
QString RemoveFileExt(const QString& text);

/// Splits @p text at every @p delim: one leading delimiter is removed first (an empty first item is added
/// only with @p addEmptyFirst); empty items between two delimiters are kept; the rest after the last
/// delimiter is an item when it is not empty.
QStringList SplitString(bool addEmptyFirst, const QString& text, const QString& delim);

/// @return the image names of @p imgNames: full-width commas read as commas, the result read as comma text,
/// each item trimmed, empty items dropped.
QStringList SplitImgNames(const QString& imgNames);

/// @return true when @p fileName has one of the extensions the folder scan derives names from
/// (.jpg .jpeg .png .bmp, any letter case); with @p withGif ".gif" counts too.
bool isPictureFile(const QString& fileName, bool withGif);

/// The files of @p folder (hidden ones included, sub-folders skipped) sorted by name, so that every listing
/// gives the same order; none when the folder does not exist.
/// @return false with @p error when the folder exists but cannot be read.
bool listFolderFiles(const QString& folder, QStringList* files, QString* error = nullptr);

/// The picture files of @p folder (by extension, ".gif" included) whose names are not valid in the file
/// system's encoding (UTF-8): the folder listing above cannot name them, so they can be neither listed nor
/// opened. @return their names with each invalid byte shown as U+FFFD, sorted; none when there is no such file
/// or the folder cannot be read
QStringList undecodablePictureFiles(const QString& folder);

/// @return the comma text of the names (without extension) of the .jpg, .jpeg, .png and .bmp files of
/// @p folder, in name order; empty when the folder does not exist.
QString GetFolderImgNames(const QString& folder);

/// @return the order number of an image name: its text before the first "-" (the whole name without one).
QString orderNoOf(const QString& imgName);

/// @return the comma text of the distinct order numbers of @p imgNames (split as SplitImgNames does),
/// sorted without regard to letter case; a number equal to one present, case ignored, is not added again.
QString ImgNamesToOrderNos(const QString& imgNames);

/// @return the number of items that SplitString gives for @p commaText with the delimiter ",".
int countItems(const QString& commaText);

/// @return @p folder joined with @p name by a separator, adding one only when the folder lacks it
/// ("/" or "\"); an empty folder gives @p name.
QString joinPath(const QString& folder, const QString& name);

} // namespace UploadNames
