/*
 * Turns a task's caught errors into database records tagged with the task's product, company and
 * operator, and into message boxes that stop once a close is requested.
 */
#include "executor/task/TaskErrors.h"

#include "executor/task/TaskState.h"
#include "platform/ui/MessageBox.h"
#include "store/TdmDatabase.h"

TaskErrors::TaskErrors(const TaskState& state)
    : m_state(state)
{
}

void TaskErrors::setDatabase(TdmDatabase* database)
{
    m_database = database;
}

void TaskErrors::record(const QString& errType, const QString& errInfo) const
{
    if (m_database) {
        m_database->WriteErrRecord(m_state.FProductName, m_state.FTotalCompany, m_state.FOperator, errType, errInfo);
    }
}

void TaskErrors::report(const QString& errType, const QString& errInfo) const
{
    // The record is written even when show() suppresses the box after a close request.
    record(errType, errInfo);
    show(errInfo);
}

void TaskErrors::show(const QString& text) const
{
    if (!m_closeRequested) {
        ShowMessage(text);
    }
}

bool TaskErrors::closeRequested() const
{
    return m_closeRequested;
}

void TaskErrors::setCloseRequested()
{
    m_closeRequested = true;
}
