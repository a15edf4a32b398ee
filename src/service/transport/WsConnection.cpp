/*
 * Chooses the code a connection closes with and empties its message queue under the connection's
 * mutex.
 */
#include "service/transport/WsConnection.h"

#include "service/transport/WsProtocol.h"

quint16 WsConnection::closeCode() const
{
    return echoCode ? echoCode : quint16(WsProtocol::CloseGoingAway);
}

qint64 WsConnection::closeQueue()
{
    QMutexLocker lock(&mutex);
    closed = true;
    dropped = true;
    pending.clear();
    return std::exchange(pendingBytes, 0);
}
