#pragma once

#include <QString>

struct TaskState;
class TdmDatabase;

/// The error convention of Tessling's task routines: a caught error becomes an error record with the task's
/// product, company and operator, and most routines show the same text in the plain message box.
///
/// Once the caller has asked Tessling to close (closeRequested), boxes are no longer shown: they would be
/// cancelled at once. Main thread only.
class TaskErrors
{
public:
    /// @param state the task whose product, company and operator go into each record
    explicit TaskErrors(const TaskState& state);

    /// Sets the database that receives the records; nullptr (before it exists) records nothing.
    void setDatabase(TdmDatabase* database);

    /// Writes an error record (when the database exists).
    void record(const QString& errType, const QString& errInfo) const;
    /// Records and shows @p errInfo.
    void report(const QString& errType, const QString& errInfo) const;
    /// Shows @p text in the plain message box unless a close was requested.
    void show(const QString& text) const;

    bool closeRequested() const;
    void setCloseRequested();

private:
    const TaskState& m_state;
    TdmDatabase* m_database = nullptr;
    bool m_closeRequested = false;
};
