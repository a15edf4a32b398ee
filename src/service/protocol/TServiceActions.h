#pragma once

#include "platform/messages/WindowMessages.h"
#include "service/protocol/ServiceReply.h"
#include "store/TaskKind.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

class JsonValue;
struct TReportData;

/// The JSON protocol of the local service, apart from any socket: takes the text of one WebSocket message
/// and gives the reply to send, or nothing. Stateless apart from the task window's handle; one instance
/// serves every worker thread at once.
///
/// Task requests are handed to the task window (WM_QXPRINT, WParam 6, LParam the TReportData) with a
/// blocking send, so the calling thread waits until the main thread has stored the task.
class TServiceActions
{
public:
    /// Kinds of task (ReportOperator) that the requests create.
    using TaskKind = ::TaskKind;
    using enum ::TaskKind;

    /// The window that stores tasks; 0 makes every task request fail with "调用异常".
    void setTargetWnd(WinMsg::HWND hwnd)
    {
        m_targetWnd = hwnd;
    }
    WinMsg::HWND targetWnd() const
    {
        return m_targetWnd;
    }

    /// Handles one message: trims it, ignores anything that is not a JSON object, checks the frame and runs
    /// the action. Never throws.
    /// @param message the message text as received (text messages) or decoded from UTF-8 (binary ones)
    /// @return the reply, or nothing when the message gets no reply
    std::optional<QByteArray> HandleMessage(QStringView message) const;
    /// As HandleMessage(QString::fromUtf8(@p utf8)), for well-formed UTF-8, without a UTF-16 copy: the
    /// request is read from the bytes, and they are let go once a task's parameters have been read.
    std::optional<QByteArray> HandleUtf8Message(QByteArray utf8) const;

    /// Handles @p message only when that needs nothing but the message and Config.ini, so that the transport
    /// may answer it at once on its own thread: a message that gets no reply, a frame error, getBatchInterval.
    /// Never waits and never throws.
    /// @param reply receives the reply (or nothing) when the message was handled
    /// @return false when the message needs a worker; @p reply is then untouched
    bool HandleQuickly(QStringView message, std::optional<QByteArray>& reply) const;

    /// Parses one trimmed request text, checks the frame and calls the action's handler. A text that holds
    /// more JSON values than JsonValue::defaultMaxValues() gets the read error reply.
    std::optional<QByteArray> DispatchAction(QStringView text) const;

    /// Reads the request's param object into a new TReportData for task kind @p kind.
    /// @param reply set to the failure reply when nothing is returned
    /// @return the filled record, or nullptr after a refusal or failure (error records written as needed)
    std::unique_ptr<TReportData> GetPrintParams(
        const JsonValue& param, quint8 kind, const ServiceReply::Echo& echo, QByteArray& reply) const;

    /// @return the request's param object, or nullptr with @p reply set to the "获取参数异常：" failure.
    static const JsonValue* paramObject(const JsonValue& json, const ServiceReply::Echo& echo, QByteArray& reply);

private:
    using Reply = std::optional<QByteArray>;

    Reply DoGetBatchInterval(const JsonValue& json, const ServiceReply::Echo& echo) const;
    Reply DoGetPrinters(const JsonValue& json, const ServiceReply::Echo& echo) const;
    /// The eight task actions differ only by their kind (and the file check of upload and down).
    /// @p json is let go once the task's parameters are read.
    Reply DoTask(JsonValue& json, const ServiceReply::Echo& echo, quint8 kind) const;
    /// The action of a request already read (status and error of the read).
    Reply Dispatch(JsonValue& json, int status, const QString& error) const;
    Reply DoExistsReportFile(const JsonValue& json, const ServiceReply::Echo& echo, bool onServer) const;
    // Card and machine actions (ReaderActions).
    Reply DoOneCard(const JsonValue& json, const ServiceReply::Echo& echo) const;
    Reply DoLocalInfo(const JsonValue& json, const ServiceReply::Echo& echo) const;
    Reply DoQxIdCard(const JsonValue& json, const ServiceReply::Echo& echo) const;

    WinMsg::HWND m_targetWnd = 0;
};
