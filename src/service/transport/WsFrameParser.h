#pragma once

#include <QByteArray>
#include <QByteArrayView>

/// Reads the frames a WebSocket client sends (RFC 6455), from bytes in any pieces, without a socket.
///
/// parse() consumes bytes until one event is complete and says which: a whole data message, a ping, a pong,
/// the peer's Close, or a protocol error with the close code to send (1002, 1007, 1009). Checked: masking,
/// reserved bits, opcodes, fragmentation order, control frame size, message size, UTF-8 of whole text
/// messages (a frame may end inside a character) and of a Close's reason, the Close's code. After Close or an
/// error the parser takes nothing more.
class WsFrameParser
{
public:
    enum class Event {
        None, ///< all bytes consumed, no event complete yet
        Message, ///< takeMessage() holds a whole text or binary message
        Ping, ///< control() holds the ping's payload
        Pong,
        Close, ///< the peer's Close; closeCode() is the code to echo
        Error, ///< a protocol error; closeCode() is the code to close with
    };

    explicit WsFrameParser(qint64 maxMessageBytes);

    /// Consumes bytes of @p data until one event is complete or the bytes run out.
    /// @param used receives the number of bytes consumed
    /// @return the event completed, or Event::None when more bytes are needed
    Event parse(QByteArrayView data, qsizetype& used);

    /// The last message, given away; true in @p text for a text message (then well-formed UTF-8).
    QByteArray takeMessage(bool& text);
    /// The last ping's payload.
    QByteArrayView control() const
    {
        return m_control;
    }
    /// The code of the last Close or Error event.
    quint16 closeCode() const
    {
        return m_closeCode;
    }
    /// Bytes held for frames and messages still arriving.
    qint64 bufferedBytes() const
    {
        return m_message.size() + m_header.size() + m_control.size();
    }
    /// @return true while a data message has begun and is not complete.
    bool inMessage() const
    {
        return m_messageOpcode != 0;
    }
    /// Drops what is held; nothing more is parsed.
    void clear();

private:
    Event fail(quint16 code);
    Event finishFrame();

    qint64 m_maxMessageBytes;
    bool m_done = false; ///< a Close or an error has ended the stream
    QByteArray m_header; ///< an incomplete frame header
    bool m_inFrame = false;
    quint8 m_frameOpcode = 0;
    bool m_frameFin = false;
    quint64 m_frameRemaining = 0;
    quint8 m_mask[4] = {0, 0, 0, 0};
    quint32 m_maskPos = 0;
    QByteArray m_control; ///< payload of the control frame arriving or just complete
    QByteArray m_message; ///< payload so far of the data message arriving
    quint8 m_messageOpcode = 0; ///< text or binary while a message is arriving, else 0
    bool m_messageText = false; ///< the message just complete is text
    quint16 m_closeCode = 0;
};
