#pragma once

#include <QList>
#include <QString>

/// Who holds a listening TCP port of this machine, as /proc shows it (/proc/net/tcp and /proc/net/tcp6 for the
/// socket and its owner, the processes' descriptors for the process).
///
/// Without privileges the descriptors of another user's processes cannot be read: the process is then not
/// known, and whether it is a Korvane is told by the owner running a program of Korvane's own name.
struct PortHolder {
    bool found = false; ///< a listening socket on the port was seen; the fields below are undefined otherwise
    unsigned uid = 0; ///< the socket's owner
    QString user; ///< the owner's login name; the uid in decimal when it has none
    qint64 pid = 0; ///< the process that holds the socket, 0 when its descriptors could not be read
    QString program; ///< that process's name; empty when pid is 0
    bool korvane = false; ///< the holder is a Korvane: the process found is one, or, unknown, the owner runs one

    /// Looks for a listening socket on @p port (IPv4 or IPv6, any address) and its holder. When several
    /// sockets listen there, one of another user comes first.
    /// @return the holder; found is false when none is seen (the port was freed, or /proc cannot be read).
    static PortHolder find(quint16 port);

    /// @return true when the holder is another user's Korvane.
    bool isOtherUsersKorvane() const;

    /// @return who holds the port, for an error record ("占用者：…"); empty when not found.
    QString describe() const;
};
