#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QString>

/// Wire protocol shared by the middleware client and server (see src/middleware/PROTOCOL.md):
/// frames of a 4-byte big-endian length followed by one CBOR map.
namespace Mw
{

inline constexpr int ProtocolVersion = 1;
inline constexpr int BlockSize = 65536;
/// Largest frame a server accepts (a block plus its envelope); larger frames end the session.
inline constexpr qsizetype MaxRequestFrame = 1024 * 1024;
/// Largest frame a client accepts (query results and file lists can be large).
inline constexpr qsizetype MaxReplyFrame = 256 * 1024 * 1024;

// Module addressing, as the client components name it.
inline constexpr QLatin1String ModulePublic("Public");
inline constexpr QLatin1String ModuleDBAccessor("DBAccessor");
inline constexpr QLatin1String ModuleFileTransfer("FileTransfer");
/// A request without parameters that the server answers at once: proves the connection alive.
inline constexpr QLatin1String ModuleHeartbeat("Heartbeat");
inline constexpr QLatin1String NameRemoteFiles("RemoteFiles");
inline constexpr QLatin1String NameRemoteIniFile("RemoteIniFile");

enum RemoteFilesFunction : int {
    FnFileList = 3,
    FnFileInfo = 4,
    FnSetFileModifyTime = 5,
    FnFileExists = 19,
    FnDirectoryExists = 20,
    FnCreateDir = 24,
    FnFileMD5 = 25,
};

enum RemoteIniFunction : int {
    FnIniCreate = 1,
    FnIniReadInteger = 8,
    FnIniWriteInteger = 11,
};

enum TransferFunction : int {
    FnUploadBegin = 1,
    FnUploadBlock = 2,
    FnUploadEnd = 3,
    FnDownloadBegin = 4,
    FnDownloadBlock = 5,
    FnTransferClose = 6,
};

/// Windows attribute bits carried in file lists and file information.
enum FileAttribute : int {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
};

/// Transfer failures: seven-digit code and English text, as the callers show them.
struct TransferError {
    const char* code;
    const char* text;
};
inline constexpr TransferError TransferNotReady {"0250102", "System not ready to transfer."};
inline constexpr TransferError TransferLocalNotFound {"0250103", "Local file not found."};
inline constexpr TransferError TransferRemoteNotFound {"0250104", "Remote file not found."};
inline constexpr TransferError TransferLocalWrite {"0250105", "Local file cannot be written."};
inline constexpr TransferError TransferLocalRead {"0250106", "Local file cannot be read."};
inline constexpr TransferError TransferRemoteWrite {"0250107", "Remote file cannot be written."};
inline constexpr TransferError TransferTimeout {"0250108", "Transfer timed out."};
inline constexpr TransferError TransferConnectionLost {"0250109", "Connection lost during transfer."};
inline constexpr TransferError TransferRemoteRead {"0250110", "Remote file cannot be read."};
inline constexpr TransferError TransferRefused {"0250111", "Transfer refused by the server."};
/// The caller stopped waiting (its InterruptibleWait was interrupted); never sent by a server.
inline constexpr TransferError TransferCancelled {"0250112", "Transfer cancelled."};

/// Server-side error codes of the other modules (ErrorCode of a reply).
inline constexpr QLatin1String ErrBadRequest("1001");
inline constexpr QLatin1String ErrNotFound("1002");
inline constexpr QLatin1String ErrFailed("1003");
inline constexpr QLatin1String ErrSqlRefused("2001");
inline constexpr QLatin1String ErrSqlFailed("2002");
inline constexpr QLatin1String ErrNoDatabase("2003");
inline constexpr QLatin1String ErrResultTooLarge("2004");
inline constexpr QLatin1String ErrServerBusy("2005");

/// @return the frame bytes (length prefix and CBOR) of @p message.
QByteArray encodeFrame(const QCborMap& message);

/// Splits a byte stream into frames. After a malformed or oversized frame hasError() stays true.
class FrameReader
{
public:
    explicit FrameReader(qsizetype maxFrame);
    /// Appends received bytes.
    void feed(const QByteArray& bytes);
    /// @return false when no complete frame is buffered (or after an error).
    bool next(QCborMap& message);
    bool hasError() const;
    /// @return the bytes of a frame begun but not yet complete (0 between frames).
    qsizetype pendingBytes() const;

private:
    qsizetype m_maxFrame;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_error = false;
};

/// HMAC-SHA256 proof of the log-in secret over the server's nonce.
QByteArray loginDigest(const QString& password, const QString& transferKey, const QByteArray& nonce);

/// @return a request to a function of a public module ("RemoteFiles", "RemoteIniFile"); the caller adds Id.
QCborMap publicRequest(QLatin1String moduleName, int function, const QCborMap& params);

/// Reply helpers: a reply carries Id, Success, ErrorCode, ErrorText and Items.
QCborMap successReply(qint64 id, const QCborMap& items = {});
QCborMap errorReply(qint64 id, const QString& code, const QString& text);

} // namespace Mw
