#pragma once

#include <QByteArray>
#include <QByteArrayView>

/// The pieces of the WebSocket wire format (RFC 6455) that the service's own transport needs: the handshake's
/// accept value, server frames (never masked) and UTF-8 validation of whole text messages.
namespace WsProtocol
{

enum Opcode : quint8 {
    OpContinuation = 0x0,
    OpText = 0x1,
    OpBinary = 0x2,
    OpClose = 0x8,
    OpPing = 0x9,
    OpPong = 0xA,
};

enum CloseCode : quint16 {
    CloseNormal = 1000,
    CloseGoingAway = 1001,
    CloseProtocolError = 1002,
    CloseBadData = 1007, ///< a text message that is not UTF-8
    CloseTooMuchData = 1009,
};

/// @return the Sec-WebSocket-Accept value for the client's Sec-WebSocket-Key (trimmed by the caller).
QByteArray acceptKey(QByteArrayView key);

/// Appends one final, unmasked frame with @p opcode and @p payload to @p out.
void appendFrame(QByteArray& out, Opcode opcode, QByteArrayView payload);
/// @return a close frame carrying @p code.
QByteArray closeFrame(CloseCode code);

/// @return true when @p bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

} // namespace WsProtocol
