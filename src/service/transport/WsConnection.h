#pragma once

#include "service/protocol/TServiceActions.h"
#include "service/transport/WsFrameParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <atomic>
#include <deque>
#include <optional>

class WsSocket;

/// One received message: its bytes, or the request already read from them (a small one that was read on the
/// main thread and found to need a worker; it is not read again).
struct WsMessage {
    QByteArray bytes;
    bool checkedUtf8 = false; ///< a text message: its bytes are known to be well-formed UTF-8
    qint64 size = 0; ///< bytes received
    std::optional<TServiceActions::Request> request;

    /// What the message counts against the budgets: the size of its text once decoded (at most two bytes for
    /// each byte received).
    qint64 cost() const
    {
        return size * qint64(sizeof(char16_t));
    }
};

/// The state of one accepted connection: its socket and phase (main thread), its frame parser, and the queue
/// of messages its worker handles one after another (guarded by mutex).
struct WsConnection {
    enum class Phase {
        Head, ///< request head still arriving
        Open, ///< upgraded: frames
        Closing, ///< told to close: what arrives is dropped
        Gone,
    };

    explicit WsConnection(qint64 maxMessageBytes)
        : parser(maxMessageBytes)
    {
    }

    // Main thread only.
    QPointer<WsSocket> socket;
    Phase phase = Phase::Head;
    QByteArray head; ///< bytes of the request head so far
    QElapsedTimer age; ///< since the accept
    WsFrameParser parser;
    qint64 unread = 0; ///< what of this connection counts in the server's bytes still arriving
    bool pausedForOutput = false;
    bool pausedForMemory = false; ///< the service-wide bound is exceeded and this connection holds its share
    bool spoke = false; ///< a request (a message) has arrived: the connection cap does not take it for room
    bool reading = false; ///< frames are being read (a reply written on the way may report progress at once)
    bool stopping = false; ///< close once the worker is idle (the service stops, or the peer sent Close)
    bool inputEnded = false; ///< the peer has ended its sending side
    quint16 echoCode = 0; ///< the code to send once the replies are out, after the peer's Close or end
    /// Replies handed to the main thread but not yet written; a quick reply must wait behind them.
    std::atomic<int> repliesInFlight {0};

    quint16 closeCode() const;

    QMutex mutex; // guards the fields below
    std::deque<WsMessage> pending;
    qint64 pendingBytes = 0;
    bool running = false; ///< a worker drains this queue
    bool pausedForInput = false; ///< too many messages waiting: not read until the worker catches up
    bool closed = false; ///< nothing more is queued (closing, or the peer has sent Close)
    bool dropped = false; ///< the waiting messages were dropped: one waiting for a reader is not run either

    /// Drops the waiting messages and takes no more. @return the cost of what was dropped
    qint64 closeQueue();
};
