#pragma once

#include "service/protocol/ServiceReply.h"

#include <QByteArray>
#include <optional>

class JsonValue;

/// The card and machine actions of the local service: oneCard (membership card), localInfo (machine
/// information) and qxIdCard (identity cards). Each reads the sub-command from the request's "action" and
/// answers one reply, or nothing for a sub-command outside its table. Failures are answered, never thrown.
///
/// Called on the service's worker threads. Membership-card sub-commands run one at a time across all
/// connections, as do identity-card sub-commands (TQxIDCard::lock). The vendor libraries are called in the
/// reader module (ReaderClient): a library that crashes or hangs fails its request with the module's text.
namespace ReaderActions
{

std::optional<QByteArray> DoOneCard(const JsonValue& json, const ServiceReply::Echo& echo);
std::optional<QByteArray> DoLocalInfo(const JsonValue& json, const ServiceReply::Echo& echo);
std::optional<QByteArray> DoQxIdCard(const JsonValue& json, const ServiceReply::Echo& echo);

} // namespace ReaderActions
