/*
 * Turns a client's bytes into WebSocket events. parse collects header bytes in m_header until the
 * length and mask are known, then checks the frame. It unmasks the payload into m_control for
 * control frames or m_message for data frames. When a frame's payload is complete, finishFrame
 * decides the event, and parse returns at once so the caller can handle it before passing the
 * rest. fail and an accepted Close both call clear, which sets m_done, so every later call
 * consumes all bytes and reports nothing.
 */
#include "service/transport/WsFrameParser.h"

#include "service/transport/WsProtocol.h"

#include <cstring>
#include <utility>

namespace
{

/// XORs @p size bytes at @p data with the frame's mask, starting at mask byte @p pos.
void unmask(char* data, qsizetype size, const quint8 (&mask)[4], quint32 pos)
{
    qsizetype i = 0;
    // Eight bytes at a time with the mask turned to start at this position.
    quint8 turned[8];
    // Example: pos 3 gives turned = mask[3], mask[0], mask[1], mask[2], mask[3], …, and since 8 is
    // a multiple of 4, every eight-byte chunk from i onward lines up with that phase.
    for (int k = 0; k < 8; ++k) {
        turned[k] = mask[(pos + quint32(k)) & 3];
    }
    quint64 word;
    std::memcpy(&word, turned, 8);
    for (; i + 8 <= size; i += 8) {
        quint64 chunk;
        std::memcpy(&chunk, data + i, 8);
        chunk ^= word;
        std::memcpy(data + i, &chunk, 8);
    }
    // The tail continues with pos + i, the phase the word loop has reached.
    for (; i < size; ++i) {
        data[i] = char(data[i] ^ mask[(pos + quint32(i)) & 3]);
    }
}

// Example: a Close carrying 1005 or 2000 falls outside these ranges and fails with 1002.
bool isAllowedCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

WsFrameParser::WsFrameParser(qint64 maxMessageBytes)
    : m_maxMessageBytes(maxMessageBytes)
{
}

// The buffers are released, not just emptied, and m_closeCode is left for the caller to set.
void WsFrameParser::clear()
{
    m_done = true;
    m_header = QByteArray();
    m_control = QByteArray();
    m_message = QByteArray();
    m_inFrame = false;
    m_messageOpcode = 0;
}

WsFrameParser::Event WsFrameParser::fail(quint16 code)
{
    clear();
    m_closeCode = code;
    return Event::Error;
}

QByteArray WsFrameParser::takeMessage(bool& text)
{
    text = m_messageText;
    return std::exchange(m_message, QByteArray());
}

WsFrameParser::Event WsFrameParser::parse(QByteArrayView data, qsizetype& used)
{
    used = 0;
    // After a Close or an error, all input counts as consumed, so the caller's read loop moves
    // past it.
    if (m_done) {
        used = data.size();
        return Event::None;
    }
    const char* p = data.data();
    const char* const end = p + data.size();
    while (p < end) {
        if (!m_inFrame) {
            // The first two bytes decide how many more the header needs, and any of them may
            // arrive in a later call.
            while (m_header.size() < 2 && p < end) {
                m_header.append(*p++);
            }
            if (m_header.size() < 2) {
                break;
            }
            const auto b0 = quint8(m_header[0]);
            const auto b1 = quint8(m_header[1]);
            const bool masked = b1 & 0x80;
            const quint8 length7 = b1 & 0x7F;
            // Example: length7 126 with the mask bit set needs 2 + 2 + 4 = 8 header bytes.
            const int extended = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
            const qsizetype needed = 2 + extended + (masked ? 4 : 0);
            while (m_header.size() < needed && p < end) {
                m_header.append(*p++);
            }
            if (m_header.size() < needed) {
                break;
            }
            // used already covers the header, so a failure below still tells the caller how far it
            // read.
            used = p - data.data();
            quint64 length = length7;
            if (extended) {
                length = 0;
                for (int i = 0; i < extended; ++i) {
                    length = (length << 8) | quint8(m_header[2 + i]);
                }
            }
            const quint8 opcode = b0 & 0x0F;
            const bool fin = b0 & 0x80;
            const bool isControl = opcode & 0x08;
            // An unmasked client frame, any reserved bit, or a 64-bit length with its top bit set
            // is a protocol error.
            bool valid = masked && (b0 & 0x70) == 0 && !(length >> 63);
            if (isControl) {
                valid = valid && fin && length <= 125
                    && (opcode == WsProtocol::OpClose || opcode == WsProtocol::OpPing || opcode == WsProtocol::OpPong);
            } else if (opcode == WsProtocol::OpContinuation) {
                // A continuation needs an open message, and a new text or binary frame needs none
                // open.
                valid = valid && m_messageOpcode != 0;
            } else {
                valid =
                    valid && (opcode == WsProtocol::OpText || opcode == WsProtocol::OpBinary) && m_messageOpcode == 0;
            }
            if (!valid) {
                return fail(WsProtocol::CloseProtocolError);
            }
            // The check runs at the header, before any payload is stored, so an oversized message
            // fails early. The sum cannot wrap because length is below 2^63.
            if (!isControl && quint64(m_message.size()) + length > quint64(m_maxMessageBytes)) {
                return fail(WsProtocol::CloseTooMuchData);
            }
            // Unmasked frames have already failed, so the four mask bytes are present here.
            std::memcpy(m_mask, m_header.constData() + 2 + extended, 4);
            m_header.clear();
            m_inFrame = true;
            m_frameOpcode = opcode;
            m_frameFin = fin;
            m_frameRemaining = length;
            m_maskPos = 0;
            // A control frame may come between fragments of a data message, and its own buffer
            // leaves m_message growing.
            if (isControl) {
                m_control.clear();
            } else if (opcode != WsProtocol::OpContinuation) {
                m_messageOpcode = opcode;
            }
        }
        // A zero-length frame takes nothing and finishes at once, even when no bytes are left.
        const qsizetype take = qsizetype(qMin<quint64>(m_frameRemaining, quint64(end - p)));
        QByteArray& target = (m_frameOpcode & 0x08) ? m_control : m_message;
        const qsizetype start = target.size();
        target.append(p, take);
        unmask(target.data() + start, take, m_mask, m_maskPos);
        // The phase carries over to the next call. Example: 5 bytes taken at phase 0 leave phase
        // 1.
        m_maskPos = (m_maskPos + quint32(take)) & 3;
        p += take;
        used = p - data.data();
        m_frameRemaining -= quint64(take);
        if (m_frameRemaining == 0) {
            m_inFrame = false;
            // Bytes after a completed event stay unconsumed for the next call.
            const Event event = finishFrame();
            if (event != Event::None) {
                return event;
            }
        }
    }
    used = p - data.data();
    return Event::None;
}

WsFrameParser::Event WsFrameParser::finishFrame()
{
    switch (m_frameOpcode) {
    case WsProtocol::OpPing:
        // m_control is kept so control() can read the ping, while a pong's payload is dropped.
        return Event::Ping;
    case WsProtocol::OpPong:
        m_control.clear();
        return Event::Pong;
    case WsProtocol::OpClose: {
        const QByteArray payload = std::exchange(m_control, QByteArray());
        // A one-byte payload holds no whole code, and an empty one is answered with 1000.
        if (payload.size() == 1) {
            return fail(WsProtocol::CloseProtocolError);
        }
        quint16 code = WsProtocol::CloseNormal;
        if (payload.size() >= 2) {
            code = quint16((quint8(payload[0]) << 8) | quint8(payload[1]));
            if (!isAllowedCloseCode(code)) {
                return fail(WsProtocol::CloseProtocolError);
            }
            if (!WsProtocol::isValidUtf8(QByteArrayView(payload).sliced(2))) {
                return fail(WsProtocol::CloseBadData);
            }
        }
        clear();
        m_closeCode = code;
        return Event::Close;
    }
    default:
        break;
    }
    // A data frame without FIN leaves its bytes in m_message and waits for continuations.
    if (!m_frameFin) {
        return Event::None;
    }
    m_messageText = m_messageOpcode == WsProtocol::OpText;
    m_messageOpcode = 0;
    // The UTF-8 check runs once on the whole message, so a character split across fragments
    // passes.
    if (m_messageText && !WsProtocol::isValidUtf8(m_message)) {
        return fail(WsProtocol::CloseBadData);
    }
    return Event::Message;
}
