#pragma once

#include <QString>

namespace FileHash
{

/// MD5 (RFC 1321) of a file's content as 32 lowercase hexadecimal digits, read in blocks.
/// A file that is missing or cannot be read is digested as empty ("d41d8cd98f00b204e9800998ecf8427e").
QString md5Hex(const QString& path);

} // namespace FileHash
