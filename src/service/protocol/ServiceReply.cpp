/*
 * Builds the service's reply texts by appending fixed key fragments and escaped strings to byte
 * arrays, so key order and spacing never vary. head writes result, code and message. Top-level
 * replies close it with one brace, and echo replies nest resultObject and close two. Later holds
 * an offered answer callback and hands it out once.
 */
#include "service/protocol/ServiceReply.h"

#include "data/json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace ServiceReply
{

namespace
{

QByteArray head(bool ok, const QString& message)
{
    // Only two codes occur: 200 with true, 500 with false.
    QByteArray out = ok ? QByteArrayLiteral("{\"result\":true,\"code\":200,\"message\":")
                        : QByteArrayLiteral("{\"result\":false,\"code\":500,\"message\":");
    JsonWriter::appendString(out, message);
    return out;
}

QByteArray withEcho(bool ok, const Echo& echo, const QString& message, const QByteArray& ownKeys)
{
    QByteArray out = head(ok, message);
    out.append(",\"resultObject\":{\"actionType\":");
    JsonWriter::appendString(out, echo.actionType);
    // A null action is left out; an empty but non-null one is written as "".
    if (!echo.action.isNull()) {
        out.append(",\"action\":");
        JsonWriter::appendString(out, echo.action);
    }
    out.append(",\"requestId\":");
    JsonWriter::appendString(out, echo.requestId);
    // ownKeys is appended unchecked, so it must begin with a comma and hold valid JSON.
    out.append(ownKeys);
    out.append("}}");
    return out;
}

} // namespace

QByteArray greeting()
{
    return head(true, u"连接成功"_s) + '}';
}

QByteArray frameError(const QString& message)
{
    return head(false, message) + '}';
}

QByteArray readError(const QString& text)
{
    return head(false, u"获取数据异常："_s + text) + '}';
}

QByteArray success(const Echo& echo, const QString& message, const QByteArray& ownKeys)
{
    return withEcho(true, echo, message, ownKeys);
}

QByteArray failure(const Echo& echo, const QString& message)
{
    return withEcho(false, echo, message, {});
}

QString callSucceeded()
{
    return u"接口调用成功"_s;
}

Later::Later(Answer answer, Wanted wanted)
    : m_taken {std::move(answer), std::move(wanted)}
{
}

Later::Taken Later::take()
{
    // m_isTaken is set so that available() stays false afterwards, whatever state the moved-from
    // callbacks are left in.
    Q_ASSERT(available());
    m_isTaken = true;
    return std::move(m_taken);
}

} // namespace ServiceReply
