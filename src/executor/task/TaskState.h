#pragma once

#include "data/parcel/TQBParcel.h"
#include "platform/messages/WindowMessages.h"

#include <QString>

/// The state of Tessling's one task: the command line, the task parcel and the values read from it, and the
/// paths that the template routines derive. Plain data; the main form fills the command-line and parcel
/// fields, the template routines the roots and version-file fields. The result code is not here: it has one
/// writer, TTaskTemplates (see resultCode()).
struct TaskState {
    QString FLocalReportRoot; ///< program folder + "/Report/"
    QString FServerReportRoot; ///< server template root ending in "\"; empty until read
    WinMsg::HWND FCallerWnd = 0; ///< window that receives WM_TASKSTART and WM_PRINTCLOSE
    qint32 FDataID = 0; ///< 0: stored-task path; sent back in WM_PRINTCLOSE
    qint32 FTaskID = 0; ///< `print` row to load (stored-task path only)
    TQBParcel FParcel; ///< the task parcel, kept for the whole run
    quint8 FReportOperator = 0; ///< task kind (TaskKind): low eight bits of the parcel's ReportOperator
    QString FProductName;
    QString FTotalCompany;
    QString FOperator;
    QString FPrintType;
    QString FUseRange;
    QString FPrinter; ///< printer asked for by the task; empty from Korvane
    qint32 FPrintNumber = 0; ///< copies
    QString FReportSetPrinter; ///< "1": keep the printer that the template sets
    bool FExportExcel = false;
    QString FPictureUploadParams; ///< JSON text
    QString FReportFileList; ///< JSON text
    QString FLocalIni; ///< local version.ini of the product and company
    QString FServerIni; ///< server version.ini of the product and company
    QString FVersionKey; ///< key of the template in version.ini
};
