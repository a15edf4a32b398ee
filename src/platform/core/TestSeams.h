#pragma once

#include <QString>
#include <QStringList>
#include <optional>

/// Every environment seam of the programs, in one place. Tests and the scripts set these variables to watch or
/// steer a real program without its windows, printers or servers; each is inert unless set, and nothing in
/// production sets one. Code asks through these functions, never reads the variables itself; the names are fixed,
/// since test harnesses in other processes set them. All functions are thread-safe and read the environment on
/// every call (tests may change a variable between two uses).
///
///   variable                      accessor              read by                      effect when set
///   KORVANE_MSGBOX_LOG            messageBoxLog         platform/ui/MessageBox       boxes are logged, not shown
///   KORVANE_MSGBOX_ANSWERS        messageBoxAnswers     platform/ui/MessageBox       answers of the logged boxes
///   KORVANE_OPEN_LOG              openLog               platform/process             what would open is logged
///   KORVANE_MSG_DIR               messageDir            platform/messages            folder of the message sockets
///   KORVANE_PRINTERS              printers              platform/print               replaces the printer list
///   KORVANE_DEFAULT_PRINTER       defaultPrinter        platform/print               replaces the default printer
///   KORVANE_MW_PORT               middlewareSetting     middleware/client            middleware server port
///   KORVANE_MW_TASK_TIMEOUT_MS    middlewareSetting     middleware/client            time one call may take
///   KORVANE_MW_HEARTBEAT_MS       middlewareSetting     middleware/client            probe interval when idle
///   KORVANE_MW_RECONNECT_MS       middlewareSetting     middleware/client            reconnector interval
///   KORVANE_MW_STALL_MS           middlewareStallMs     middleware/tools/mwserver    time before a stalled frame drops
///   KORVANE_HTTP_HEAD_TIMEOUT_MS  httpHeadTimeoutMs     service/transport            time for a request head
///   KORVANE_LISTEN_ADDRESS        listenAddress         service/transport            address the service binds
///   KORVANE_OUTPUT_STALL_MS       outputStallMs         service/transport            time output may stall
///   KORVANE_WANIP_URL             wanIpUrl              readers/localinfo            page that tells the WAN address
///   KORVANE_READER_TIMEOUT_MS     readerTimeoutMs       readers/remote               time one reader call may take
///   TESSLING_PRINT_TO_DIR         printToDir            executor (report output)     print jobs become PDF files
///   TESSLING_PREVIEW_LOG          previewLog            executor (report output)     previews are logged and closed
///   TESSLING_DESIGN_EDIT          designEditLog         executor (report output)     the designer gets one edit
///   TESSLING_LOAD_PAUSE_MS        templateLoadPauseMs   executor (task templates)    pause between load tries
///   TESSLING_BIND_SCRIPT          bindScript            executor/bind                commands for the binding dialog
///   TESSLING_BIND_LOG             bindLog               executor/bind                the binding dialog's dumps
///   TESSLING_MANAGER_SCRIPT       managerScript         executor/manager             a user's steps in the manager
///   TESSLING_UPLOAD_LOG           uploadLog             upload                       the upload window's state
///
/// In-process hooks (no environment) live beside their module: AppPaths::setProgramDirForTesting,
/// MessageBoxHook::install, TdmDatabase::setTaskFileNamesForTesting, TWebSocketServer::setLimitsForTesting,
/// TFrmUploadPicture::setFolderChooserForTesting, DataSetConversion::setMaxDataSetCellsForTesting and
/// TdmQBServer's set...ForTesting, which store into setMiddlewareSetting below.
namespace TestSeams
{

// Message boxes -----------------------------------------------------------------------------------------------

/// KORVANE_MSGBOX_LOG=<file>: no box is shown; each box appends one JSON line to <file> (MessageBox.h).
/// @return the file, empty when the seam is off
QString messageBoxLog();

/// KORVANE_MSGBOX_ANSWERS=6,7,1: the answers of the logged boxes, consumed in order within the process.
/// @return the variable's text, empty when unset
QString messageBoxAnswers();

// Processes and window messages -------------------------------------------------------------------------------

/// KORVANE_OPEN_LOG=<file>: a file or address to open with the default program is appended to <file> as one
/// line instead of being opened.
/// @return the file, empty when the seam is off
QString openLog();

/// KORVANE_MSG_DIR=<folder>: the folder of the window-message sockets, in place of $XDG_RUNTIME_DIR/korvane-msg.
/// @return the folder as given, empty when unset
QString messageDir();

// Printers ----------------------------------------------------------------------------------------------------

/// KORVANE_PRINTERS="A|B|C": replaces the installed printers; set but empty means no printers, and a replaced
/// list has no default printer unless KORVANE_DEFAULT_PRINTER names one.
/// @return the names without empty parts; nullopt when the variable is unset
std::optional<QStringList> printers();

/// KORVANE_DEFAULT_PRINTER=<name>: replaces the default printer (set but empty: none).
/// @return the name; nullopt when the variable is unset
std::optional<QString> defaultPrinter();

// Middleware client and server ---------------------------------------------------------------------------------

/// The middleware client's numbers, read when a TdmQBServer is created.
enum class MwSetting {
    Port, ///< KORVANE_MW_PORT: the server's port
    TaskTimeoutMs, ///< KORVANE_MW_TASK_TIMEOUT_MS: how long one call may take
    HeartbeatMs, ///< KORVANE_MW_HEARTBEAT_MS: how often an idle connection is probed
    ReconnectMs, ///< KORVANE_MW_RECONNECT_MS: the reconnector's interval
};

/// @return the in-process value of @p setting when one is set (> 0), else the variable's value when it is a
///         number > 0, else nullopt (the module's default applies)
std::optional<int> middlewareSetting(MwSetting setting);

/// Sets the in-process value of @p setting for modules created afterwards; it wins over the variable. 0 clears it.
/// For tests that create the module in their own process.
void setMiddlewareSetting(MwSetting setting, int value);

/// KORVANE_MW_STALL_MS=<ms>: the middleware server drops a connection whose frame stalls this long.
/// @return the time when the variable is a number > 0, else nullopt
std::optional<int> middlewareStallMs();

// Service -----------------------------------------------------------------------------------------------------

/// KORVANE_HTTP_HEAD_TIMEOUT_MS=<ms>: how long the service waits for a request head.
/// @return the time when the variable is a number > 0, else nullopt
std::optional<int> httpHeadTimeoutMs();

/// KORVANE_LISTEN_ADDRESS=<address>: the address the service listens on, in place of every interface.
/// @return the address as given, empty when unset
QString listenAddress();

/// KORVANE_OUTPUT_STALL_MS=<ms>: how long a connection's output may make no progress before it is closed.
/// @return the time when the variable is a number > 0, else nullopt
std::optional<int> outputStallMs();

// Readers -----------------------------------------------------------------------------------------------------

/// KORVANE_WANIP_URL=<url>: the page asked for the machine's WAN address, in place of the built-in one.
/// @return the address as given, empty when unset
QString wanIpUrl();

/// KORVANE_READER_TIMEOUT_MS=<ms>: how long one call of a reader library may take before the reader module is
/// killed, in place of 30 s.
/// @return the time when the variable is a number > 0, else nullopt
std::optional<int> readerTimeoutMs();

// Tessling ----------------------------------------------------------------------------------------------------

/// TESSLING_PRINT_TO_DIR=<folder>: a print job is written as <folder>/job-<n>.pdf instead of going to the
/// spooler, and "<printer name>\t<file name>" is appended to <folder>/jobs.log.
/// @return the folder, empty when the seam is off
QString printToDir();

/// TESSLING_PREVIEW_LOG=<file>: a modal preview is closed as soon as it shows, after "<preview buttons>\t<page
/// count>" was appended to <file>.
/// @return the file, empty when the seam is off
QString previewLog();

/// TESSLING_DESIGN_EDIT=<file>: the preview's design button is pressed, the designer gets one unsaved edit and
/// "edited" is appended to <file>.
/// @return the file, empty when the seam is off
QString designEditLog();

/// TESSLING_LOAD_PAUSE_MS=<ms>: the pause between two tries to load a template.
/// @return the pause when the variable is a number >= 0, else nullopt
std::optional<int> templateLoadPauseMs();

/// TESSLING_BIND_SCRIPT="cmd;cmd;...": commands the printer-binding dialog runs once it shows.
/// @return the commands, empty when the seam is off
QString bindScript();

/// TESSLING_BIND_LOG=<file>: the printer-binding dialog appends one JSON line per "dump" command.
/// @return the file, empty when the seam is off
QString bindLog();

/// TESSLING_MANAGER_SCRIPT=<file>: the report manager plays the file's steps once it shows, then closes.
/// @return the file, empty when the seam is off
QString managerScript();

/// TESSLING_UPLOAD_LOG=<file>: the picture-upload window logs its state as JSON lines and closes once idle.
/// @return the file, empty when the seam is off
QString uploadLog();

} // namespace TestSeams
