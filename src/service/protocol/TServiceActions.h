#pragma once

#include "data/json/JsonValue.h"
#include "platform/messages/WindowMessages.h"
#include "service/protocol/ServiceModules.h"
#include "service/protocol/ServiceReply.h"
#include "store/TaskKind.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <span>

struct TReportData;

/// The JSON protocol of the local service, apart from any socket: takes the text of one WebSocket message
/// and gives the reply to send, or nothing. Stateless apart from the task window's handle and the modules,
/// both set before the service opens; one instance serves every worker thread at once.
///
/// A message is read once (Read) and then run (Run), possibly on another thread: the transport answers a
/// quick request on its own thread and hands any other one, already read, to a worker.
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
    /// The modules the actions use (see ServiceModules); set before the service opens.
    void setModules(const ServiceModules& modules)
    {
        m_modules = modules;
    }

    struct ActionRow;

    /// One message, read: what Run needs and nothing else (the message's bytes are let go).
    struct Request {
        JsonValue json;
        JsonValue::Status status = JsonValue::Status::Ok;
        QString error; ///< the reader's text when status is not Ok
        bool ignored = true; ///< empty, not "{...}", not JSON or not an object: no reply
        ServiceReply::Echo echo;
        std::optional<QByteArray> frameError; ///< a frame key is missing: this is the reply
        const ActionRow* row = nullptr; ///< the action; null when no row matches (no reply)
    };

    /// Reads one message of well-formed UTF-8: trims it, parses it, checks the frame and finds the action.
    /// Never throws (a resource that runs out makes the request one that gets no reply).
    Request Read(QByteArray utf8) const;
    /// @return true when running @p request needs nothing but itself and Config.ini and never waits (no
    ///         reply, a frame error, getBatchInterval), so that the transport may run it on its own thread.
    bool IsQuick(const Request& request) const;
    /// Reads one message as HandleMessage does (trimmed; no request unless it is a JSON object), without
    /// running it. Never throws.
    /// @param message the message text as received (text messages) or decoded from UTF-8 (binary ones)
    Request ReadText(const QString& message) const;
    /// Runs a request that Read gave: the reply, or nothing. Never throws.
    /// @param later offered by a caller that can take the reply from another thread: a card or machine
    ///        request that uses a reader then waits in that reader's queue, answers through it and returns
    ///        nothing here (later->taken() tells); without it, such a request waits here for its reader
    std::optional<QByteArray> Run(Request& request, ServiceReply::Later* later = nullptr) const;

    /// Handles one message: trims it, ignores anything that is not a JSON object, checks the frame and runs
    /// the action. Never throws.
    /// @param message the message text as received (text messages) or decoded from UTF-8 (binary ones)
    /// @return the reply, or nothing when the message gets no reply
    std::optional<QByteArray> HandleMessage(QStringView message) const;
    /// Run(Read(@p utf8)): as HandleMessage(QString::fromUtf8(@p utf8)) for well-formed UTF-8, without a UTF-16
    /// copy; the bytes are let go once a task's parameters have been read.
    std::optional<QByteArray> HandleUtf8Message(QByteArray utf8) const;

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

    /// Finds the action of a request whose JSON was read (@p request's json, status and error set).
    void Classify(Request& request) const;

    Reply DoGetBatchInterval(
        JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    Reply DoGetPrinters(JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    /// The eight task actions differ only by their kind (and the file check of upload and down).
    /// @p json is let go once the task's parameters are read.
    Reply DoTask(JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    Reply DoExistsReportFile(
        JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    Reply DoExistsServerReportFile(
        JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    Reply CheckTemplateFile(const JsonValue& json, const ServiceReply::Echo& echo, bool onServer) const;
    // Card and machine actions (ReaderActions).
    Reply DoOneCard(JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    Reply DoLocalInfo(JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    Reply DoQxIdCard(JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
    void writeErrRecord(const TReportData* data, const QString& errType, const QString& errInfo) const;

    WinMsg::HWND m_targetWnd = 0;
    ServiceModules m_modules;

public:
    /// One row of the action table: a new action is one row.
    struct ActionRow {
        const char16_t* name; ///< compared with actionType, case ignored
        Reply (TServiceActions::*handler)(
            JsonValue& json, const ServiceReply::Echo& echo, quint8 kind, ServiceReply::Later& later) const;
        quint8 kind; ///< the task kind a task row creates
        bool quick; ///< needs nothing but the request and Config.ini, never waits
    };

private:
    static std::span<const ActionRow> ActionTable();
};
