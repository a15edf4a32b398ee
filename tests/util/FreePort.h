#pragma once

#include <QtGlobal>

namespace TestUtil
{

/// @return a TCP port on loopback for a server that binds it later by itself (a program reading it from its
///         Config.ini, or a port where nothing should listen), 0 when none is left.
///
/// A port that was merely free a moment ago can be taken before the server binds it: by another test's
/// listen(port 0) or by an outgoing connection, both of which take ports of the kernel's ephemeral range. So
/// the port comes from outside that range (ip_local_port_range), where the kernel never picks one by itself,
/// and other test processes of this machine keep off it: each process holds the blocks of ports it hands out,
/// by an abstract local socket named after the block, until it ends (a crashed process frees them too). Each
/// port is handed out once per process, and only when it can be bound at that moment.
quint16 freePort();

/// @return a blocking TCP socket connected to @p port on loopback, its receive buffer set to @p receiveBuffer
///         bytes first unless 0; -1 on failure.
int connectLoopback(quint16 port, int receiveBuffer = 0);

} // namespace TestUtil
