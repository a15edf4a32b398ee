#pragma once

#include "service/protocol/ServiceReply.h"

#include <QByteArray>
#include <optional>

class JsonValue;

/// The card and machine actions of the local service: oneCard (membership card), localInfo (machine
/// information) and qxIdCard (identity cards). Each reads the sub-command from the request's "action" and
/// answers one reply, or nothing for a sub-command outside its table. Failures are answered, never thrown.
///
/// Called on the service's worker threads, which read and check the request. The part that uses a reader
/// runs on that reader's thread (ReaderClient::post), one request after another across all connections:
/// membership cards, identity cards and the version library each have their own. When @p later is offered,
/// the request waits in that queue and is answered through it; otherwise the caller waits. The vendor
/// libraries are called in the reader module (ReaderClient): a library that crashes or hangs fails its
/// request with the module's text.
namespace ReaderActions
{

std::optional<QByteArray> DoOneCard(const JsonValue& json, const ServiceReply::Echo& echo, ServiceReply::Later& later);
std::optional<QByteArray> DoLocalInfo(
    const JsonValue& json, const ServiceReply::Echo& echo, ServiceReply::Later& later);
std::optional<QByteArray> DoQxIdCard(const JsonValue& json, const ServiceReply::Echo& echo, ServiceReply::Later& later);

} // namespace ReaderActions
