/*
 * Splits the middleware byte stream into CBOR maps and builds the maps that travel in it.
 * encodeFrame prefixes a map's CBOR body with its length, and FrameReader buffers fed bytes and
 * yields one map per complete frame through next(). The reader keeps a read offset into its buffer
 * and compacts the buffer only when later bytes are fed. Once a frame is too large, does not
 * parse, or is not a map, the reader stays in error.
 */
#include "middleware/protocol/MwProtocol.h"

#include <QCborValue>
#include <QMessageAuthenticationCode>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace Mw
{

QByteArray encodeFrame(const QCborMap& message)
{
    const QByteArray body = QCborValue(message).toCbor();
    QByteArray frame(4, Qt::Uninitialized);
    // A 10-byte body gives the prefix bytes 00 00 00 0A.
    qToBigEndian(quint32(body.size()), frame.data());
    frame += body;
    return frame;
}

FrameReader::FrameReader(qsizetype maxFrame)
    : m_maxFrame(maxFrame)
{
}

void FrameReader::feed(const QByteArray& bytes)
{
    if (m_error) {
        return;
    }
    // Drop consumed bytes now and then rather than on every frame.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        // With a 100-byte buffer and offset 60, the first 60 bytes go and the offset returns to 0.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer += bytes;
}

bool FrameReader::next(QCborMap& message)
{
    if (m_error || m_buffer.size() - m_offset < 4) {
        return false;
    }
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // The limit is checked on the prefix alone, before the body is buffered, so an oversized frame
    // fails as soon as its four length bytes arrive.
    if (qsizetype(length) > m_maxFrame) {
        m_error = true;
        return false;
    }
    if (m_buffer.size() - m_offset - 4 < qsizetype(length)) {
        return false;
    }
    QCborParserError parseError;
    const QCborValue value =
        QCborValue::fromCbor(QByteArrayView(m_buffer.constData() + m_offset + 4, length).toByteArray(), &parseError);
    // The offset moves past the frame even when parsing fails, and the error flag then stops all
    // further reading.
    m_offset += 4 + qsizetype(length);
    if (parseError.error != QCborError::NoError || !value.isMap()) {
        m_error = true;
        return false;
    }
    message = value.toMap();
    return true;
}

bool FrameReader::hasError() const
{
    return m_error;
}

qsizetype FrameReader::pendingBytes() const
{
    return m_buffer.size() - m_offset;
}

QByteArray loginDigest(const QString& password, const QString& transferKey, const QByteArray& nonce)
{
    // The password's UTF-8 bytes are the HMAC key, and the message is the nonce followed by the
    // transfer key's UTF-8 bytes.
    return QMessageAuthenticationCode::hash(
        nonce + transferKey.toUtf8(), password.toUtf8(), QCryptographicHash::Sha256);
}

QCborMap publicRequest(QLatin1String moduleName, int function, const QCborMap& params)
{
    QCborMap request;
    request[u"ModuleType"_s] = ModulePublic;
    request[u"ModuleName"_s] = moduleName;
    request[u"FunctionId"_s] = function;
    request[u"Params"_s] = params;
    return request;
}

QCborMap successReply(qint64 id, const QCborMap& items)
{
    QCborMap reply;
    reply[u"Id"_s] = id;
    reply[u"Success"_s] = true;
    reply[u"Items"_s] = items;
    return reply;
}

QCborMap errorReply(qint64 id, const QString& code, const QString& text)
{
    QCborMap reply;
    reply[u"Id"_s] = id;
    reply[u"Success"_s] = false;
    reply[u"ErrorCode"_s] = code;
    reply[u"ErrorText"_s] = text;
    reply[u"Items"_s] = QCborMap();
    return reply;
}

} // namespace Mw
