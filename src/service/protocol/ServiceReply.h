#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace ServiceReply
