/*
 * Parses one HTTP answer as its bytes arrive. feed appends them to one buffer and calls step until
 * it needs more bytes; step acts on the current part: status line, fields, length-bounded body,
 * chunk size, data and end, trailer, or body-to-end. m_pos marks consumed bytes, and m_scan marks
 * where the next line-feed search resumes, so a partial line is not scanned twice; compact drops
 * consumed bytes. Interim 1xx heads are skipped by returning to the status line. Head, chunk line
 * and body sizes are capped by Limits, and each breach goes through fail, which sets Bad.
 */
#include "upload/HttpAnswerReader.h"

#include "platform/text/HexDigit.h"

using namespace Qt::StringLiterals;

namespace
{

/// Used bytes are dropped from the buffer once they are this many and at least half of it.
constexpr qsizetype kCompactAt = 64 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// @return the value of 1*DIGIT, or -1 when @p text is anything else (or too long to be a size)
qint64 decimal(QByteArrayView text)
{
    // At most 18 digits keeps the value below 10^18, so it cannot overflow qint64.
    if (text.isEmpty() || text.size() > 18) {
        return -1;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

/// @return the value of 1*HEXDIG, or -1 when @p text is anything else (or too long to be a size)
qint64 hexadecimal(QByteArrayView text)
{
    // At most 15 hex digits keeps the value below 16^15 = 2^60.
    if (text.isEmpty() || text.size() > 15) {
        return -1;
    }
    qint64 value = 0;
    for (const char c : text) {
        const int digit = Text::hexDigitValue(static_cast<unsigned char>(c));
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

QString sizeText(qsizetype bytes)
{
    // Whole units only: 2097152 gives "2 MiB", 2048 gives "2 KiB", 1536 gives "1536 字节".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
        return u"%1 MiB"_s.arg(bytes / (1024 * 1024));
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return u"%1 KiB"_s.arg(bytes / 1024);
    }
    return u"%1 字节"_s.arg(bytes);
}

} // namespace

HttpAnswerReader::HttpAnswerReader()
    : HttpAnswerReader(Limits {})
{
}

HttpAnswerReader::HttpAnswerReader(const Limits& limits)
    : m_limits(limits)
{
}

HttpAnswerReader::State HttpAnswerReader::feed(QByteArrayView bytes)
{
    // Once the state is Done or Bad, bytes are neither buffered nor read.
    if (m_state != State::Head && m_state != State::Body) {
        return m_state;
    }
    m_buffer.append(bytes.data(), bytes.size());
    while ((m_state == State::Head || m_state == State::Body) && step()) { }
    compact();
    return m_state;
}

bool HttpAnswerReader::finishAtEnd()
{
    // Only a body that runs until the connection closes is complete at the end. A Content-Length
    // or chunked body cut short stays in Body and answers false.
    if (m_state == State::Body && m_part == Part::BodyToEnd) {
        m_state = State::Done;
    }
    return m_state == State::Done;
}

HttpAnswerReader::State HttpAnswerReader::state() const
{
    return m_state;
}

int HttpAnswerReader::status() const
{
    return m_status;
}

const QByteArray& HttpAnswerReader::statusLine() const
{
    return m_statusLine;
}

const QByteArray& HttpAnswerReader::body() const
{
    return m_body;
}

QString HttpAnswerReader::errorString() const
{
    return m_error;
}

/// Reads what the buffer allows of the current part. @return true when another step can go on at once
bool HttpAnswerReader::step()
{
    const qsizetype available = m_buffer.size() - m_pos;
    switch (m_part) {
    case Part::LengthBody:
        // Takes only what is still missing: with m_length 10, 6 bytes held and 8 available, it
        // takes 4. Bytes beyond the body stay unread.
        takeBody(qMin<qint64>(available, m_length - m_body.size()));
        if (m_body.size() == m_length) {
            m_state = State::Done;
        }
        return false;
    case Part::BodyToEnd:
        // Tested before taking, so the body never grows past the limit.
        if (m_body.size() + available > m_limits.maxBodyBytes) {
            return fail(u"服务器回复的内容超过"_s + sizeText(m_limits.maxBodyBytes));
        }
        takeBody(available);
        return false;
    case Part::ChunkData: {
        // Chunk data may span many feeds; m_chunkLeft counts down until the line end that follows
        // the data.
        const qsizetype take = qMin<qint64>(available, m_chunkLeft);
        takeBody(take);
        m_chunkLeft -= take;
        if (m_chunkLeft > 0) {
            return false;
        }
        m_part = Part::ChunkEnd;
        return true;
    }
    default:
        break;
    }

    const bool headLine = m_part == Part::StatusLine || m_part == Part::Fields || m_part == Part::Trailer;
    const qsizetype lineStart = m_pos;
    QByteArrayView line;
    const bool whole = nextLine(&line);
    // For an unfinished line, the bytes pending so far count, so a line that never ends fails at
    // the limit instead of growing the buffer.
    const qsizetype used = whole ? m_pos - lineStart : pendingLineBytes();
    if (headLine && m_headBytes + used > m_limits.maxHeadBytes) {
        return fail(u"服务器回复的头部超过"_s + sizeText(m_limits.maxHeadBytes));
    }
    // Chunk-size and chunk-end lines are each capped by the head limit on their own; the head
    // limit itself sums every head line, interim heads and trailer included.
    if (!headLine && used > m_limits.maxHeadBytes) {
        return fail(u"服务器回复的分块格式无效（分块行过长）"_s);
    }
    if (!whole) {
        return false;
    }
    if (headLine) {
        m_headBytes += used;
    }
    switch (m_part) {
    case Part::StatusLine:
        return readStatusLine(line);
    case Part::Fields:
        return line.isEmpty() ? endOfHead() : readField(line);
    case Part::ChunkSize:
        return readChunkSize(line);
    case Part::ChunkEnd:
        if (!line.isEmpty()) {
            return fail(u"服务器回复的分块格式无效（分块数据后缺少行尾）"_s);
        }
        m_part = Part::ChunkSize;
        return true;
    case Part::Trailer:
        if (line.isEmpty()) {
            m_state = State::Done;
            return false;
        }
        return true; // trailer fields are not used
    default:
        return false;
    }
}

bool HttpAnswerReader::nextLine(QByteArrayView* line)
{
    const qsizetype lf = m_buffer.indexOf('\n', m_scan);
    if (lf < 0) {
        m_scan = m_buffer.size(); // the next search starts with the bytes still to come
        return false;
    }
    qsizetype end = lf;
    if (end > m_pos && m_buffer.at(end - 1) == '\r') {
        --end; // CR LF, or a bare LF
    }
    *line = QByteArrayView(m_buffer).sliced(m_pos, end - m_pos);
    // Both marks move past the line feed, so the next line starts and is searched for after it.
    m_pos = m_scan = lf + 1;
    return true;
}

qsizetype HttpAnswerReader::pendingLineBytes() const
{
    return m_buffer.size() - m_pos;
}

bool HttpAnswerReader::readStatusLine(QByteArrayView line)
{
    // HTTP-version SP 3DIGIT SP [reason]
    const qsizetype space = line.indexOf(' ');
    qint64 status = -1;
    // "HTTP/1.1 200 OK" has its space at 8 and a space at 12, so "200" is read. "HTTP/1.1 2000" is
    // refused because position 12 holds '0'.
    if (space > 0 && line.size() >= space + 4 && (line.size() == space + 4 || line.at(space + 4) == ' ')) {
        status = decimal(line.sliced(space + 1, 3));
    }
    // A CR left inside the line means a CR not directly before the line feed.
    if (!line.startsWith("HTTP/") || status < 100 || line.contains('\r') || line.contains('\0')) {
        return fail(u"服务器的回复不是HTTP回复"_s);
    }
    m_headStatus = int(status); // below 200 an interim answer: the real one follows
    m_headStatusLine = line.toByteArray();
    m_part = Part::Fields;
    return true;
}

bool HttpAnswerReader::readField(QByteArrayView line)
{
    // A folded line would continue the previous field's value, Transfer-Encoding or Content-Length included.
    if (isBlank(line.front())) {
        return fail(u"服务器回复的头部含折行的字段"_s);
    }
    if (line.contains('\r') || line.contains('\0')) {
        return fail(u"服务器回复的头部含无效字符"_s);
    }
    // Empty lines never reach here: step hands them to endOfHead, so line.front() above has a
    // character.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || m_headStatus < 200) {
        return true; // not a field, or a field of an interim answer: not used
    }
    // The name is lowercased, so field names match in any case.
    const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (name == "transfer-encoding") {
        // Codings from repeated Transfer-Encoding fields add up in order; empty elements such as
        // in "chunked,," are skipped.
        for (const QByteArray& coding : value.toByteArray().split(',')) {
            if (!coding.trimmed().isEmpty()) {
                m_codings.append(coding.trimmed().toLower());
            }
        }
    } else if (name == "content-length") {
        // A list of one value repeated is that value; different values leave the body's end unknown.
        for (const QByteArray& element : value.toByteArray().split(',')) {
            // "5, 5" gives length 5; "5, 6" marks the lengths as different; "5, x" marks the
            // length invalid.
            const qint64 length = decimal(element.trimmed());
            if (length < 0) {
                m_lengthInvalid = true;
            } else if (m_length >= 0 && length != m_length) {
                m_lengthsDiffer = true;
            } else {
                m_length = length;
            }
        }
    }
    return true;
}

bool HttpAnswerReader::endOfHead()
{
    if (m_headStatus < 200) {
        // Fields of the interim head were ignored by readField, so the next head starts clean.
        m_part = Part::StatusLine;
        return true;
    }
    m_status = m_headStatus;
    m_statusLine = m_headStatusLine;
    // 204 and 304 answers carry no body, whatever the fields declare.
    if (m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return false;
    }
    m_state = State::Body;
    if (!m_codings.isEmpty()) {
        // Transfer-Encoding overrides Content-Length. Only chunked is asked for (and understood).
        if (m_codings != QList<QByteArray> {"chunked"}) {
            return fail(u"服务器回复的传输编码不受支持："_s + QString::fromLatin1(m_codings.join(", ")));
        }
        m_part = Part::ChunkSize;
        return true;
    }
    if (m_lengthInvalid) {
        return fail(u"服务器回复的Content-Length无效"_s);
    }
    if (m_lengthsDiffer) {
        return fail(u"服务器回复含多个不同的Content-Length"_s);
    }
    // Without Content-Length the body runs until the connection closes; the caller then calls
    // finishAtEnd.
    if (m_length < 0) {
        m_part = Part::BodyToEnd;
        return true;
    }
    // A declared length over the limit fails before any body byte is read.
    if (m_length > m_limits.maxBodyBytes) {
        return fail(u"服务器回复的内容超过"_s + sizeText(m_limits.maxBodyBytes));
    }
    m_part = Part::LengthBody;
    return true;
}

bool HttpAnswerReader::readChunkSize(QByteArrayView line)
{
    const qsizetype semicolon = line.indexOf(';');
    // Chunk extensions after ';' are ignored.
    const qint64 size = hexadecimal((semicolon < 0 ? line : line.first(semicolon)).trimmed());
    if (size < 0) {
        return fail(u"服务器回复的分块格式无效（分块大小）"_s);
    }
    if (size == 0) {
        m_part = Part::Trailer;
        return true;
    }
    // The limit covers the body gathered so far plus this chunk.
    if (m_body.size() + size > m_limits.maxBodyBytes) {
        return fail(u"服务器回复的内容超过"_s + sizeText(m_limits.maxBodyBytes));
    }
    m_chunkLeft = size;
    m_part = Part::ChunkData;
    return true;
}

void HttpAnswerReader::takeBody(qsizetype count)
{
    m_body.append(m_buffer.constData() + m_pos, count);
    m_pos += count;
    // Keeps the line search from starting inside body bytes already taken.
    m_scan = qMax(m_scan, m_pos);
}

bool HttpAnswerReader::fail(const QString& why)
{
    // Only the first reason is kept; later failures only confirm Bad.
    if (m_error.isEmpty()) {
        m_error = why;
    }
    m_state = State::Bad;
    return false;
}

void HttpAnswerReader::compact()
{
    if (m_state == State::Done || m_state == State::Bad) {
        // After the answer ends, any bytes still buffered are dropped.
        m_buffer.clear();
        m_pos = m_scan = 0;
    } else if (m_pos >= kCompactAt && m_pos * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_pos);
        m_scan -= m_pos;
        m_pos = 0;
    }
}
