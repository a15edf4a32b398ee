#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

/// The service's reply texts (UTF-8), byte for byte: keys in a fixed order, no blanks between tokens.
namespace ServiceReply
{

/// {"result":true,"code":200,"message":"连接成功"}, sent when a WebSocket connection opens.
QByteArray greeting();
/// {"result":false,"code":500,"message":M} for a request frame with a missing key.
QByteArray frameError(const QString& message);
/// {"result":false,"code":500,"message":"获取数据异常：" + text} for a message that cannot be read.
QByteArray readError(const QString& text);

/// The request's echo inside resultObject; action is written only when non-null (card and machine actions).
struct Echo {
    QString actionType;
    QString requestId;
    QString action; ///< written between actionType and requestId unless null
};

/// {"result":true,"code":200,"message":M,"resultObject":{"actionType":A,"requestId":R<ownKeys>}};
/// @p ownKeys is a rendered fragment such as ,"batchInterval":2000 (leading comma included) or empty.
QByteArray success(const Echo& echo, const QString& message, const QByteArray& ownKeys = {});
/// {"result":false,"code":500,"message":M,"resultObject":{"actionType":A,"requestId":R}}.
QByteArray failure(const Echo& echo, const QString& message);

/// The usual success message, "接口调用成功".
QString callSucceeded();

/// A reply given later, from another thread: the transport offers one to a request that may wait for a card
/// reader, so that the request waits in that reader's queue instead of holding a worker. A handler that takes
/// it returns no reply and answers exactly once through it instead; one that does not take it answers as usual.
class Later
{
public:
    /// Gives the reply (or nothing); runs on the thread that answers.
    using Answer = std::function<void(std::optional<QByteArray> reply)>;
    /// Says whether the reply is still wanted (the connection may have gone meanwhile).
    using Wanted = std::function<bool()>;

    struct Taken {
        Answer answer;
        Wanted wanted;
    };

    /// Not offered: handlers answer at once.
    Later() = default;
    Later(Answer answer, Wanted wanted);

    /// @return true when offered and not yet taken.
    bool available() const
    {
        return bool(m_taken.answer) && !m_isTaken;
    }
    bool taken() const
    {
        return m_isTaken;
    }
    /// Takes the offer; available() must be true.
    Taken take();

private:
    Taken m_taken;
    bool m_isTaken = false;
};

} // namespace ServiceReply
