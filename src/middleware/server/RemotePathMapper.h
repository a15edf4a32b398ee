#pragma once

#include <QString>

/// Maps the server paths that clients send in Windows form ("X:\ReportServer\产品\a.rmf") to host paths
/// under the server's root folder (<root>/X/ReportServer/产品/a.rmf).
///
/// Names compare ignoring case, as on the file system the clients know: an existing entry whose name
/// differs only in case is used. A path that could leave the root is refused: "..", a leading "\" or "/"
/// (root-relative or UNC), a ':' other than the drive's, wildcard or control characters, or an existing
/// link that points outside the root.
class RemotePathMapper
{
public:
    explicit RemotePathMapper(const QString& root);

    QString root() const;
    /// @return the host path (existing components in their stored case, new ones as given), or an empty
    /// text when the path is refused. An empty remote path is refused as well.
    QString resolve(const QString& remotePath) const;
    /// @return the remote path's last component as given (the name a new entry gets), or empty.
    static QString fileName(const QString& remotePath);

private:
    QString m_root; // canonical, without trailing slash
};
