/*
 * Builds the server's side of the wire format: the handshake's accept value from the client's key,
 * single unmasked frames with the shortest length form, and close frames.
 */
#include "service/transport/WsProtocol.h"

#include <QCryptographicHash>

namespace WsProtocol
{

QByteArray acceptKey(QByteArrayView key)
{
    QByteArray text = key.toByteArray();
    text.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toBase64();
}

void appendFrame(QByteArray& out, Opcode opcode, QByteArrayView payload)
{
    const quint64 size = quint64(payload.size());
    out.reserve(out.size() + qsizetype(size) + 10);
    out.append(char(0x80 | opcode));
    // Example: a 200-byte payload gets 126 and then 0x00 0xC8, while 70000 bytes get 127 and then
    // eight length bytes.
    if (size < 126) {
        out.append(char(size));
    } else if (size <= 0xFFFF) {
        out.append(char(126)).append(char(size >> 8)).append(char(size & 0xFF));
    } else {
        out.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.append(char((size >> shift) & 0xFF));
        }
    }
    out.append(payload);
}

QByteArray closeFrame(CloseCode code)
{
    // The code goes out big-endian as the whole payload, with no reason text.
    const char payload[2] = {char(code >> 8), char(code & 0xFF)};
    QByteArray frame;
    appendFrame(frame, OpClose, QByteArrayView(payload, 2));
    return frame;
}

bool isValidUtf8(QByteArrayView bytes)
{
    return bytes.isValidUtf8();
}

} // namespace WsProtocol
