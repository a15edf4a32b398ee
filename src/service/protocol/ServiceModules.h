#pragma once

class TdmDatabase;
class TdmQBServer;
class TReportManage;

/// The long-lived modules that the service's actions use, owned by TSysManage and handed over by reference.
/// They are set on the main thread before the service opens and stay unchanged while it runs, so workers read
/// them without a lock; TSysManage stops the service and waits for its workers before any of them goes.
struct ServiceModules {
    TReportManage* reportManage = nullptr; ///< stores the tasks on its own window; null: tasks go by message
    TdmDatabase* database = nullptr; ///< error records; null: none written
    TdmQBServer* qbServer = nullptr; ///< the middleware module; null: nothing is found on the server
};
