/*
 * Answers one session's requests. handle() routes each request map by ModuleType and ModuleName to
 * the SQL, transfer, remote-files or remote-ini handler. Each handler returns a reply map and
 * fills the Outcome used for the log line. Client paths go through the path mapper, and an empty
 * resolved path counts as refused. Open transfers sit in a map keyed by handles counted up from 1.
 * A begin call opens the file and returns a handle, upload blocks must then arrive in index order,
 * and an end or close call removes the entry.
 */
#include "middleware/server/MwRequestHandler.h"

#include "data/dataset/TClientDataSet.h"
#include "middleware/protocol/MwProtocol.h"
#include "middleware/server/Wildcard.h"
#include "platform/ini/TIniFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace
{

const auto ParamFileName = u"FileName"_s;

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// Joins code and text with a space as the log result, e.g. "0250111 Transfer refused by the
// server.", and returns the matching error reply.
QCborMap transferError(qint64 id, const Mw::TransferError& error, MwRequestHandler::Outcome& outcome)
{
    outcome.result = QString::fromLatin1(error.code) + u' ' + QString::fromLatin1(error.text);
    return Mw::errorReply(id, QString::fromLatin1(error.code), QString::fromLatin1(error.text));
}

// Does the same as transferError for the other modules' string codes.
QCborMap failure(qint64 id, QLatin1String code, const QString& text, MwRequestHandler::Outcome& outcome)
{
    outcome.result = code + u' ' + text;
    return Mw::errorReply(id, code, text);
}

// Derives the attribute bits from the local file: a folder gets Directory, anything else Archive,
// plus ReadOnly when this process cannot write it and Hidden for a leading dot. An unwritable
// ".cfg" file gives 0x20|0x01|0x02 = 0x23.
int attributesOf(const QFileInfo& info)
{
    int attributes = info.isDir() ? Mw::AttrDirectory : Mw::AttrArchive;
    if (!info.isWritable()) {
        attributes |= Mw::AttrReadOnly;
    }
    if (info.fileName().startsWith(u'.')) {
        attributes |= Mw::AttrHidden;
    }
    return attributes;
}

/// Windows masks: "*" and "?" wildcards, case ignored; "*.*" and an empty mask take every name.
QRegularExpression maskExpression(const QString& mask)
{
    // Mapping "*.*" to "*" is what lets names with no dot, such as most folders, be listed.
    const QString pattern = mask.isEmpty() || mask == u"*.*"_s ? u"*"_s : mask;
    return wildcardExpression(pattern, true);
}

} // namespace

// State of one open transfer, owned by m_transfers under its handle. An upload sets only target
// and a download sets only source. size is the declared size for an upload and the file's size at
// opening for a download.
struct MwRequestHandler::Transfer {
    bool upload = true;
    QString remoteFile;
    std::unique_ptr<QSaveFile> target; // upload: written to a temporary file, renamed by commit()
    std::unique_ptr<QFile> source; // download
    qint64 size = 0;
    qint64 done = 0; // bytes written (upload)
    qint64 nextBlock = 0; // upload: the block expected next
};

MwRequestHandler::MwRequestHandler(const QString& root, const QString& databaseFile)
    : m_mapper(root)
    , m_database(databaseFile)
{
}

MwRequestHandler::~MwRequestHandler() = default;

// Builds the name without checking the request. An unknown public ModuleName still gives e.g.
// "Foo/3", and only an unknown ModuleType gives "?".
QString MwRequestHandler::callName(const QCborMap& request)
{
    const QString type = request.value(u"ModuleType"_s).toString();
    if (type == Mw::ModuleDBAccessor) {
        return u"SQL"_s;
    }
    if (type == Mw::ModuleHeartbeat) {
        return type;
    }
    // A missing FunctionId reads as 0.
    const QString function = QString::number(request.value(u"FunctionId"_s).toInteger());
    if (type == Mw::ModuleFileTransfer) {
        return QString(Mw::ModuleFileTransfer) + u'/' + function;
    }
    if (type == Mw::ModulePublic) {
        return request.value(u"ModuleName"_s).toString() + u'/' + function;
    }
    return u"?"_s;
}

QCborMap MwRequestHandler::handle(const QCborMap& request, Outcome& outcome)
{
    // Missing fields read as 0, an empty string or an empty map, so a bare request ends in the
    // Unknown module reply, as does any ModuleType or public module name not routed below.
    const qint64 id = request.value(u"Id"_s).toInteger();
    const QString type = request.value(u"ModuleType"_s).toString();
    const QString name = request.value(u"ModuleName"_s).toString();
    const int function = int(request.value(u"FunctionId"_s).toInteger());
    const QCborMap params = request.value(u"Params"_s).toMap();
    if (type == Mw::ModuleDBAccessor) {
        return handleSql(id, request, outcome);
    }
    if (type == Mw::ModuleFileTransfer) {
        return handleTransfer(id, function, params, outcome);
    }
    if (type == Mw::ModulePublic && name == Mw::NameRemoteFiles) {
        return handleRemoteFiles(id, function, params, outcome);
    }
    if (type == Mw::ModulePublic && name == Mw::NameRemoteIniFile) {
        return handleRemoteIni(id, function, params, outcome);
    }
    return failure(id, Mw::ErrBadRequest, u"Unknown module."_s, outcome);
}

// --- remote files ----------------------------------------------------------------------------------

QCborMap MwRequestHandler::handleRemoteFiles(qint64 id, int function, const QCborMap& params, Outcome& outcome)
{
    QCborMap items;
    switch (function) {
    case Mw::FnFileExists: {
        // detail is set before resolving so that even a refused path is logged as the client sent
        // it.
        outcome.detail = params.value(ParamFileName).toString();
        const QString path = m_mapper.resolve(outcome.detail);
        // A refused path answers false rather than an error, as a missing file does; a folder of
        // that name also gives false.
        const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
        items[u"FileExists"_s] = exists;
        outcome.result = boolText(exists);
        return Mw::successReply(id, items);
    }
    case Mw::FnDirectoryExists: {
        outcome.detail = params.value(u"DirectoryName"_s).toString();
        const QString path = m_mapper.resolve(outcome.detail);
        const bool exists = !path.isEmpty() && QFileInfo(path).isDir();
        items[u"DirectoryExists"_s] = exists;
        outcome.result = boolText(exists);
        return Mw::successReply(id, items);
    }
    case Mw::FnCreateDir: {
        outcome.detail = params.value(u"DirName"_s).toString();
        const QString path = m_mapper.resolve(outcome.detail);
        // mkpath also creates missing parents and succeeds on an existing folder; isDir then
        // confirms that a folder, not a file, stands there.
        if (path.isEmpty() || !QDir().mkpath(path) || !QFileInfo(path).isDir()) {
            return failure(id, Mw::ErrFailed, u"Folder cannot be created."_s, outcome);
        }
        outcome.result = u"ok"_s;
        return Mw::successReply(id);
    }
    case Mw::FnFileMD5: {
        outcome.detail = params.value(ParamFileName).toString();
        const QString path = m_mapper.resolve(outcome.detail);
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        // A refused path, a folder and an unopenable file all answer ErrNotFound; only a read
        // failure while hashing gives ErrFailed.
        if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            return failure(id, Mw::ErrNotFound, u"File not found."_s, outcome);
        }
        if (!hash.addData(&file)) {
            return failure(id, Mw::ErrFailed, u"File cannot be read."_s, outcome);
        }
        // The digest is 32 lower-case hex characters.
        items[u"FileMD5Value"_s] = QString::fromLatin1(hash.result().toHex());
        outcome.result = items[u"FileMD5Value"_s].toString();
        return Mw::successReply(id, items);
    }
    case Mw::FnFileList: {
        outcome.detail = params.value(u"Path"_s).toString();
        return fileList(id, outcome.detail, params, outcome);
    }
    case Mw::FnFileInfo: {
        outcome.detail = params.value(ParamFileName).toString();
        const QString path = m_mapper.resolve(outcome.detail);
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists()) {
            return failure(id, Mw::ErrNotFound, u"File not found."_s, outcome);
        }
        items[u"FileName"_s] = info.fileName();
        // A folder reports size 0. FileModifyTime is in milliseconds since the epoch, the unit
        // FnSetFileModifyTime takes back.
        items[u"FileSize"_s] = info.isDir() ? 0 : info.size();
        items[u"FileAttributes"_s] = attributesOf(info);
        items[u"FileModifyTime"_s] = info.lastModified().toMSecsSinceEpoch();
        outcome.result = u"ok"_s;
        return Mw::successReply(id, items);
    }
    case Mw::FnSetFileModifyTime: {
        outcome.detail = params.value(ParamFileName).toString();
        const QString path = m_mapper.resolve(outcome.detail);
        QFile file(path);
        // The time is read as UTC milliseconds since the epoch, matching what FnFileInfo returns.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(params.value(u"FileModifyTime"_s).toInteger(), Qt::UTC);
        // The file is opened only so that setFileTime has an open file to act on; nothing is read
        // or written.
        if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            return failure(id, Mw::ErrNotFound, u"File not found."_s, outcome);
        }
        if (!file.setFileTime(time, QFileDevice::FileModificationTime)) {
            return failure(id, Mw::ErrFailed, file.errorString(), outcome);
        }
        outcome.result = u"ok"_s;
        return Mw::successReply(id);
    }
    default:
        return failure(id, Mw::ErrBadRequest, u"Unknown function."_s, outcome);
    }
}

QCborMap MwRequestHandler::fileList(qint64 id, const QString& dir, const QCborMap& params, Outcome& outcome)
{
    const QString path = m_mapper.resolve(dir);
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return failure(id, Mw::ErrNotFound, u"Folder not found."_s, outcome);
    }
    // FileAttributes defaults to 63, all six low bits, which lets folders and hidden entries
    // through. Only its Directory and Hidden bits filter below.
    const int wanted = int(params.value(u"FileAttributes"_s).toInteger(63));
    const QRegularExpression mask = maskExpression(params.value(u"FileMask"_s).toString());
    // Hidden and System make QDir include dot files and system entries, so the attribute filter
    // decides; "." and ".." are left out.
    QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Sorts case-insensitively and breaks ties case-sensitively, so "A.txt" comes before "a.txt"
    // in a fixed order.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const int order = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.fileName() < b.fileName();
    });

    TClientDataSet list;
    // The field order fixes the column indexes 0 to 3 used by setValue below.
    bool ok = list.addFieldDef(u"FileName"_s, FieldType::WideString, 255)
        && list.addFieldDef(u"FileSize"_s, FieldType::LargeInt)
        && list.addFieldDef(u"FileAttributes"_s, FieldType::Integer)
        && list.addFieldDef(u"FileModifyTime"_s, FieldType::DateTime) && list.createDataSet();
    for (const QFileInfo& entry : std::as_const(entries)) {
        const int attributes = attributesOf(entry);
        // Once ok is false, every remaining entry is skipped, so the first failure ends in the
        // error reply.
        if (!ok || !mask.match(entry.fileName()).hasMatch()) {
            continue;
        }
        // An entry stays only when the wanted bits include its Directory and Hidden bits; ReadOnly
        // and Archive never exclude. FileAttributes 0x20 lists only visible files, with no
        // folders.
        if (((attributes & Mw::AttrDirectory) && !(wanted & Mw::AttrDirectory))
            || ((attributes & Mw::AttrHidden) && !(wanted & Mw::AttrHidden))) {
            continue;
        }
        // A file's size is its byte count and a folder's is 0; post() commits the record appended
        // just before.
        ok = list.append() && list.setValue(0, entry.fileName())
            && list.setValue(1, entry.isDir() ? qint64(0) : entry.size()) && list.setValue(2, attributes)
            && list.setValue(3, entry.lastModified()) && list.post();
    }
    if (!ok) {
        return failure(id, Mw::ErrFailed, u"File list cannot be built."_s, outcome);
    }
    QCborMap items;
    items[u"FileList"_s] = list.data();
    // The log result counts listed entries, e.g. "12 entries".
    outcome.result = QString::number(list.recordCount()) + u" entries"_s;
    return Mw::successReply(id, items);
}

// --- remote ini files ------------------------------------------------------------------------------

QCborMap MwRequestHandler::handleRemoteIni(qint64 id, int function, const QCborMap& params, Outcome& outcome)
{
    // All three functions use the same IniFileName. folderExists checks the parent folder of the
    // ini file, which creating and writing need.
    outcome.detail = params.value(u"IniFileName"_s).toString();
    const QString path = m_mapper.resolve(outcome.detail);
    const QString section = params.value(u"SectionName"_s).toString();
    const QString key = params.value(u"KeyName"_s).toString();
    const bool folderExists = !path.isEmpty() && QFileInfo(QFileInfo(path).absolutePath()).isDir();
    QCborMap items;
    switch (function) {
    case Mw::FnIniCreate: {
        // An existing file counts as created. NewOnly makes the open fail rather than truncate if
        // the file appears between the check and the open.
        bool created = QFileInfo(path).isFile();
        if (!created && folderExists && !QFileInfo::exists(path)) {
            QFile file(path);
            created = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        }
        items[u"ProcessResult"_s] = created;
        outcome.result = boolText(created);
        return Mw::successReply(id, items);
    }
    case Mw::FnIniReadInteger: {
        const int defaultValue = int(params.value(u"DefaultValue"_s).toInteger());
        // The log detail gains section and key, e.g. "app.ini [Main] Version".
        outcome.detail += u" ["_s + section + u"] "_s + key;
        // A refused path reads like a missing file: the default.
        const int value = path.isEmpty() || !QFileInfo(path).isFile()
            ? defaultValue
            : TIniFile(path).readInteger(section, key, defaultValue);
        // ProcessResult is always true for a read; a refused or missing file shows up only as the
        // default value.
        items[u"IntegerValue"_s] = value;
        items[u"ProcessResult"_s] = true;
        outcome.result = QString::number(value);
        return Mw::successReply(id, items);
    }
    case Mw::FnIniWriteInteger: {
        const int value = int(params.value(u"IntegerValue"_s).toInteger());
        outcome.detail += u" ["_s + section + u"] "_s + key + u'=' + QString::number(value);
        // Writing needs an accepted path whose folder exists and which is not itself a folder; the
        // file need not exist yet.
        const bool written =
            folderExists && !QFileInfo(path).isDir() && TIniFile(path).writeInteger(section, key, value);
        items[u"ProcessResult"_s] = written;
        outcome.result = boolText(written);
        return Mw::successReply(id, items);
    }
    default:
        return failure(id, Mw::ErrBadRequest, u"Unknown function."_s, outcome);
    }
}

void MwRequestHandler::setReplyLimits(qint64 maxBytes, ReplyBudget* budget, int waitMs)
{
    m_database.setLimits(maxBytes, budget, waitMs);
}

// --- database --------------------------------------------------------------------------------------

QCborMap MwRequestHandler::handleSql(qint64 id, const QCborMap& request, Outcome& outcome)
{
    // The log shows the SQL with whitespace runs collapsed, but select runs the text exactly as
    // sent.
    outcome.detail = request.value(u"Params"_s).toMap().value(u"SQL"_s).toString().simplified();
    // Only UpgradeInfo, in any letter case, is served; any other TargetDatabaseId is refused
    // before the SQL is looked at.
    if (request.value(u"TargetDatabaseId"_s).toString().compare(u"UpgradeInfo"_s, Qt::CaseInsensitive) != 0) {
        return failure(id, Mw::ErrNoDatabase, u"Unknown database."_s, outcome);
    }
    QByteArray packet;
    QString code;
    QString error;
    if (!m_database.select(
            request.value(u"Params"_s).toMap().value(u"SQL"_s).toString(), packet, code, error, &outcome.reservation)) {
        outcome.result = code + u' ' + error;
        return Mw::errorReply(id, code, error);
    }
    QCborMap items;
    items[u"DataPacket"_s] = packet;
    outcome.result = u"ok"_s;
    return Mw::successReply(id, items);
}

// --- transfers -------------------------------------------------------------------------------------

QCborMap MwRequestHandler::handleTransfer(qint64 id, int function, const QCborMap& params, Outcome& outcome)
{
    // A missing Handle reads as -1, which matches no transfer because handles start at 1. For
    // block, end and close calls, detail then shows the open transfer's file.
    const qint64 handle = params.value(u"Handle"_s).toInteger(-1);
    const auto found = m_transfers.find(handle);
    Transfer* transfer = found == m_transfers.end() ? nullptr : found->second.get();
    if (transfer) {
        outcome.detail = transfer->remoteFile;
    }
    QCborMap items;
    switch (function) {
    case Mw::FnUploadBegin:
    case Mw::FnDownloadBegin: {
        outcome.detail = params.value(ParamFileName).toString();
        // The limit counts open handles, so with 16 open the next begin is refused until one is
        // ended or closed.
        if (m_transfers.size() >= MaxTransfers) {
            return transferError(id, Mw::TransferRefused, outcome);
        }
        const QString path = m_mapper.resolve(outcome.detail);
        auto job = std::make_unique<Transfer>();
        job->remoteFile = outcome.detail;
        if (function == Mw::FnUploadBegin) {
            // A missing FileSize reads as -1 and is refused. It is the exact byte count the
            // uploaded blocks must add up to.
            job->size = params.value(u"FileSize"_s).toInteger(-1);
            if (path.isEmpty() || job->size < 0 || QFileInfo(path).isDir()
                || !QDir().mkpath(QFileInfo(path).absolutePath())) {
                return transferError(id, Mw::TransferRemoteWrite, outcome);
            }
            job->target = std::make_unique<QSaveFile>(path);
            if (!job->target->open(QIODevice::WriteOnly)) {
                return transferError(id, Mw::TransferRemoteWrite, outcome);
            }
        } else {
            job->upload = false;
            if (path.isEmpty() || !QFileInfo(path).isFile()) {
                return transferError(id, Mw::TransferRemoteNotFound, outcome);
            }
            job->source = std::make_unique<QFile>(path);
            if (!job->source->open(QIODevice::ReadOnly)) {
                return transferError(id, Mw::TransferRemoteRead, outcome);
            }
            // The download size is fixed at opening, and blocks are cut against this value
            // afterwards.
            job->size = job->source->size();
            items[u"FileSize"_s] = job->size;
        }
        // Handles only count up, so a handle from a closed transfer never finds a later one.
        const qint64 newHandle = m_nextHandle++;
        items[u"Handle"_s] = newHandle;
        m_transfers.emplace(newHandle, std::move(job));
        outcome.result = u"handle "_s + QString::number(newHandle);
        return Mw::successReply(id, items);
    }
    case Mw::FnUploadBlock: {
        const QByteArray data = params.value(u"Data"_s).toByteArray();
        const qint64 index = params.value(u"BlockIndex"_s).toInteger(-1);
        // Upload blocks must come in order from index 0, each at most BlockSize (65536) bytes,
        // without passing the declared size. A refused block leaves the transfer's state
        // unchanged.
        if (!transfer || !transfer->upload || index != transfer->nextBlock || data.size() > Mw::BlockSize
            || transfer->done + data.size() > transfer->size) {
            return transferError(id, Mw::TransferRefused, outcome);
        }
        // done and nextBlock advance only after a full write.
        if (transfer->target->write(data) != data.size()) {
            return transferError(id, Mw::TransferRemoteWrite, outcome);
        }
        transfer->done += data.size();
        ++transfer->nextBlock;
        outcome.result = u"block "_s + QString::number(index);
        return Mw::successReply(id);
    }
    case Mw::FnUploadEnd: {
        if (!transfer || !transfer->upload) {
            return transferError(id, Mw::TransferRefused, outcome);
        }
        // commit() runs only when the byte count equals the declared size. The entry is erased
        // either way, so a failed end leaves nothing under the final name.
        const bool complete = transfer->done == transfer->size && transfer->target->commit();
        m_transfers.erase(handle);
        if (!complete) {
            return transferError(id, Mw::TransferRemoteWrite, outcome);
        }
        outcome.result = u"ok"_s;
        return Mw::successReply(id);
    }
    case Mw::FnDownloadBlock: {
        const qint64 index = params.value(u"BlockIndex"_s).toInteger(-1);
        // Bound the index before multiplying: a huge one would wrap round into the file.
        if (!transfer || transfer->upload || index < 0 || index > transfer->size / Mw::BlockSize
            || index * Mw::BlockSize >= transfer->size) {
            return transferError(id, Mw::TransferRefused, outcome);
        }
        const qint64 offset = index * Mw::BlockSize;
        const qint64 length = qMin<qint64>(Mw::BlockSize, transfer->size - offset);
        QByteArray data;
        // A failed seek leaves data empty, and like a short read that becomes a RemoteRead error.
        if (transfer->source->seek(offset)) {
            data = transfer->source->read(length);
        }
        if (data.size() != length) {
            return transferError(id, Mw::TransferRemoteRead, outcome);
        }
        items[u"Data"_s] = data;
        outcome.result = u"block "_s + QString::number(index);
        return Mw::successReply(id, items);
    }
    case Mw::FnTransferClose:
        // Dropping an unfinished upload removes its temporary file.
        m_transfers.erase(handle);
        // An unknown or already closed handle also gets a success reply, since erasing a missing
        // key does nothing.
        outcome.result = u"closed"_s;
        return Mw::successReply(id);
    default:
        return failure(id, Mw::ErrBadRequest, u"Unknown function."_s, outcome);
    }
}
