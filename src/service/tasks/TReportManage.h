#pragma once

#include "platform/messages/WindowMessages.h"
#include "service/protocol/ServiceModules.h"

#include <QString>
#include <memory>

class TMessageWindow;
class TQBParcel;
struct TReportData;

/// Turns accepted task requests into stored tasks and starts Tessling for each, on the main thread.
///
/// Owns the hidden task window: WM_QXPRINT with WParam 6 and LParam a TReportData runs AddTask and answers
/// the start result (> 32 started; 0 when the task was not stored); every other message answers 0. Only a
/// TReportData that a worker of this process has registered as pending (PendingTask) is read; any other
/// LParam, e.g. a number sent by another process, answers 0.
///
/// The class methods check report templates locally and on the middleware server; they run on any thread and
/// use the modules they are given.
class TReportManage
{
public:
    /// Creates the task window; call on the main thread.
    TReportManage();
    ~TReportManage();

    TReportManage(const TReportManage&) = delete;
    TReportManage& operator=(const TReportManage&) = delete;

    /// @return the task window's handle, 0 when it could not be created.
    WinMsg::HWND handle() const;

    /// The database that stores the tasks and their error records; set on the main thread before the service
    /// opens. Without one no task is stored.
    void setDatabase(TdmDatabase* database)
    {
        m_database = database;
    }

    /// Stores the task described by @p data and starts Tessling with "<handle> 0 <ID>".
    /// @return the start result (> 32 started, 2/5/8/11/0 failure, an error record written); 0 when the
    ///         task was not stored
    int AddTask(const TReportData& data);

    /// Hands a worker's task request to the task window @p hwnd. When that is the window of @p owner, AddTask
    /// runs on the calling thread, so that the request waits for no other thread (the database module stores
    /// one task at a time; starts of the executor may overlap). Any other window gets WM_QXPRINT with WParam 6
    /// and the caller waits for its answer.
    /// @return the task window's answer (> 32 started; 0 when the task was not stored)
    static WinMsg::LRESULT SubmitTask(TReportManage* owner, WinMsg::HWND hwnd, const TReportData& data);

    /// Destroys the task window; messages still on their way then answer 0.
    void FreeTasks();

    /// Builds the task parcel for @p data, items in their fixed order. The parcel refers to the data sets of
    /// @p data (no copy): @p data must outlive it.
    static void BuildParcel(const TReportData& data, WinMsg::HWND handle, TQBParcel& parcel);

    /// Marks a TReportData as handed to the task window for as long as the guard lives.
    class PendingTask
    {
    public:
        explicit PendingTask(const TReportData* data);
        ~PendingTask();
        PendingTask(const PendingTask&) = delete;
        PendingTask& operator=(const PendingTask&) = delete;

    private:
        const TReportData* m_data;
    };

    /// The server report folder: only when @p dir is empty, the PublicSet setting (a "\" appended), or
    /// "X:\ReportServer\" when the server does not answer one. Errors are recorded, never raised.
    static void GetServerReportDir(const ServiceModules& modules, const TReportData& taskData, QString& dir);

    /// Each check empties @p msg; true when the tested file or folder exists, else false with @p msg
    /// holding the reply text. A name part that could leave its folder ("." / ".." or holding "/", "\",
    /// ":" or a control character) is never looked up and counts as not found.
    static bool CheckUploadReport(const TReportData& taskData, QString& msg);
    static bool CheckDownReport(const ServiceModules& modules, const TReportData& taskData, QString& msg);
    static bool ExistsReportFile(const TReportData& taskData, QString& msg);
    static bool ExistsServerReportFile(const ServiceModules& modules, const TReportData& taskData, QString& msg);

    /// @return the text of a start result of 32 or less ("未知异常" for values without one).
    static QString StartErrorText(int result);

private:
    WinMsg::LRESULT onMessage(WinMsg::UINT msg, WinMsg::WPARAM wParam, WinMsg::LPARAM lParam);

    std::unique_ptr<TMessageWindow> m_window;
    TdmDatabase* m_database = nullptr;
};
