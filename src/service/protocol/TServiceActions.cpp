#include "service/protocol/TServiceActions.h"

#include "data/json/JsonValue.h"
#include "data/json/JsonWriter.h"
#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "platform/print/Printers.h"
#include "platform/text/TextUtils.h"
#include "service/conversion/DataSetConversion.h"
#include "service/conversion/WorkerNotifier.h"
#include "service/protocol/ReaderActions.h"
#include "service/tasks/TReportManage.h"
#include "store/TReportData.h"
#include "store/TdmDatabase.h"

#include <QFile>
#include <QMutex>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using ServiceReply::Echo;

namespace
{

const QString kErrTypeParams = u"TWebSocketServer.GetPrintParams"_s;

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

// A failure of the parameter reader that ends the request with "获取参数报错" and an error record.
class EParamError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

void writeErrRecord(const TReportData* data, const QString& errType, const QString& errInfo)
{
    if (!dmDatabase) {
        return;
    }
    if (data) {
        dmDatabase->WriteErrRecord(data->ProductName, data->TotalCompany, data->Operator, errType, errInfo);
    } else {
        dmDatabase->WriteErrRecord({}, {}, {}, errType, errInfo);
    }
}

QString notAnObjectText(const QString& key, const JsonValue* value)
{
    return value ? u"参数[%1]不是JSON对象"_s.arg(key) : u"参数[%1]不存在"_s.arg(key);
}

bool isTaskOf(quint8 kind, std::initializer_list<quint8> kinds)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A file time stamp this old cannot be repeated by a later change (file times advance in coarse steps).
constexpr qint64 kSettledFileMs = 100;

/// @return [Config] BatchInterval of Config.ini, 2000 when missing. The file is read again whenever it may have
/// changed (another file, size or time stamp, as one stat shows); while it stays the same the value read last
/// is used, so that a page's frequent asks cost no file reads.
int configuredBatchInterval()
{
    struct FileKey {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified {};

        bool operator==(const FileKey& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    static QMutex mutex;
    static std::optional<FileKey> lastKey; // guarded by mutex
    static int lastValue = 0; // guarded by mutex

    const QString fileName = AppPaths::programFile(u"Config.ini"_s);
    struct stat info = {};
    std::optional<FileKey> key;
    if (::stat(QFile::encodeName(fileName).constData(), &info) == 0) {
        key = FileKey {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    }
    QMutexLocker lock(&mutex);
    if (key && lastKey && *key == *lastKey) {
        return lastValue;
    }
    lastValue = TIniFile(fileName).readInteger(u"Config"_s, u"BatchInterval"_s, 2000);
    // File times advance in steps of a few milliseconds: a file changed within the last step may change again
    // without a new time stamp, so its value is only kept once its time stamp lies clearly in the past.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ageMs =
        key ? (now.tv_sec - key->modified.tv_sec) * 1000 + (now.tv_nsec - key->modified.tv_nsec) / 1000000 : 0;
    lastKey = ageMs > kSettledFileMs ? key : std::nullopt;
    return lastValue;
}

/// @return @p message without leading and trailing blanks and control characters.
QStringView trimmedMessage(QStringView message)
{
    qsizetype begin = 0;
    qsizetype end = message.size();
    while (begin < end && isBlankOrControl(message[begin])) {
        ++begin;
    }
    while (end > begin && isBlankOrControl(message[end - 1])) {
        --end;
    }
    return message.mid(begin, end - begin);
}

/// @return the frame error for the last empty key of the frame, or nothing when all three are there.
std::optional<QByteArray> frameErrorOf(const Echo& echo, const QString& version)
{
    if (version.isEmpty()) {
        return ServiceReply::frameError(u"参数[version]不能为空！"_s);
    }
    if (echo.requestId.isEmpty()) {
        return ServiceReply::frameError(u"参数[requestId]不能为空！"_s);
    }
    if (echo.actionType.isEmpty()) {
        return ServiceReply::frameError(u"参数[actionType]不能为空！"_s);
    }
    return std::nullopt;
}

} // namespace

bool TServiceActions::HandleQuickly(QStringView message, std::optional<QByteArray>& reply) const
{
    const QStringView text = trimmedMessage(message);
    if (text.isEmpty() || text[0] != QLatin1Char('{')) {
        reply = std::nullopt;
        return true;
    }
    try {
        JsonValue json;
        const JsonValue::Status status = json.read(text);
        if (status == JsonValue::Status::TooLarge) {
            return false;
        }
        if (status != JsonValue::Status::Ok || !json.isObject()) {
            reply = std::nullopt;
            return true;
        }
        Echo echo;
        echo.actionType = json.memberText(u"actionType");
        echo.requestId = json.memberText(u"requestId");
        if (auto error = frameErrorOf(echo, json.memberText(u"version"))) {
            reply = std::move(error);
            return true;
        }
        if (echo.actionType.compare(QLatin1String("getBatchInterval"), Qt::CaseInsensitive) == 0) {
            reply = DoGetBatchInterval(json, echo);
            return true;
        }
    } catch (...) {
        // Left to a worker, which answers an exhausted resource as it always does.
    }
    return false;
}

std::optional<QByteArray> TServiceActions::HandleMessage(QStringView message) const
{
    const QStringView text = trimmedMessage(message);
    if (text.isEmpty() || text[0] != QLatin1Char('{')) {
        return std::nullopt;
    }
    try {
        return DispatchAction(text);
    } catch (...) {
        // Only an exhausted resource gets here; the request ends without a reply.
        return std::nullopt;
    }
}

std::optional<QByteArray> TServiceActions::HandleUtf8Message(QByteArray utf8) const
{
    if (utf8.startsWith("\xEF\xBB\xBF")) {
        // A byte order mark: read as the decoded text reads.
        return HandleMessage(QString::fromUtf8(utf8));
    }
    qsizetype begin = 0;
    qsizetype end = utf8.size();
    while (begin < end && uchar(utf8[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && uchar(utf8[end - 1]) <= 0x20) {
        --end;
    }
    if (begin == end || utf8[begin] != '{') {
        return std::nullopt;
    }
    utf8.truncate(end);
    utf8.remove(0, begin);
    try {
        JsonValue json;
        QString error;
        const JsonValue::Status status = json.readUtf8(std::move(utf8), &error);
        return Dispatch(json, int(status), error);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> TServiceActions::DispatchAction(QStringView text) const
{
    JsonValue json;
    QString error;
    const JsonValue::Status status = json.read(text, &error);
    return Dispatch(json, int(status), error);
}

TServiceActions::Reply TServiceActions::Dispatch(JsonValue& json, int readStatus, const QString& error) const
{
    const auto status = JsonValue::Status(readStatus);
    if (status == JsonValue::Status::TooLarge) {
        // The request would take more memory than one may: answered like any other exhausted resource.
        return ServiceReply::readError(error);
    }
    if (status != JsonValue::Status::Ok || !json.isObject()) {
        return std::nullopt;
    }
    Echo echo;
    echo.actionType = json.memberText(u"actionType");
    echo.requestId = json.memberText(u"requestId");
    if (auto error = frameErrorOf(echo, json.memberText(u"version"))) {
        return error;
    }

    enum class Handler {
        BatchInterval,
        Printers,
        Task,
        ExistsLocal,
        ExistsServer,
        OneCard,
        LocalInfo,
        QxIdCard,
    };
    struct Row {
        const char16_t* name;
        Handler handler;
        quint8 kind; ///< task kind of a Task row
    };
    // The action table, in its order: the first name equal to actionType (case ignored) runs.
    static const Row table[] = {
        {u"getBatchInterval", Handler::BatchInterval, 0},
        {u"getPrinters", Handler::Printers, 0},
        {u"toQueuePrint", Handler::Task, KindPrint},
        {u"toCustomPrint", Handler::Task, KindCustomPrint},
        {u"toPictureUpload", Handler::Task, KindPictureUpload},
        {u"toPrint", Handler::Task, KindPrint},
        {u"toPreview", Handler::Task, KindPreview},
        {u"toDesign", Handler::Task, KindDesign},
        {u"upload", Handler::Task, KindUpload},
        {u"down", Handler::Task, KindDown},
        {u"bindPrinter", Handler::Task, KindBindPrinter},
        {u"existsReportFile", Handler::ExistsLocal, 0},
        {u"existsServerReportFile", Handler::ExistsServer, 0},
        {u"oneCard", Handler::OneCard, 0},
        {u"localInfo", Handler::LocalInfo, 0},
        {u"qxIdCard", Handler::QxIdCard, 0},
    };
    for (const Row& row : table) {
        if (echo.actionType.compare(QStringView(row.name), Qt::CaseInsensitive) != 0) {
            continue;
        }
        try {
            switch (row.handler) {
            case Handler::BatchInterval:
                return DoGetBatchInterval(json, echo);
            case Handler::Printers:
                return DoGetPrinters(json, echo);
            case Handler::Task:
                return DoTask(json, echo, row.kind);
            case Handler::ExistsLocal:
                return DoExistsReportFile(json, echo, false);
            case Handler::ExistsServer:
                return DoExistsReportFile(json, echo, true);
            case Handler::OneCard:
                return DoOneCard(json, echo);
            case Handler::LocalInfo:
                return DoLocalInfo(json, echo);
            case Handler::QxIdCard:
                return DoQxIdCard(json, echo);
            }
        } catch (...) {
            // A failure the handler did not report ends the request without a reply.
        }
        return std::nullopt;
    }
    return std::nullopt;
}

TServiceActions::Reply TServiceActions::DoGetBatchInterval(const JsonValue&, const Echo& echo) const
{
    const int interval = qMax(1000, configuredBatchInterval());
    return ServiceReply::success(
        echo, ServiceReply::callSucceeded(), ",\"batchInterval\":" + QByteArray::number(interval));
}

TServiceActions::Reply TServiceActions::DoGetPrinters(const JsonValue&, const Echo& echo) const
{
    QByteArray printers = ",\"printers\":[";
    bool first = true;
    for (const QString& name : Printers::installedPrinters()) {
        if (!first) {
            printers.append(',');
        }
        first = false;
        printers.append("{\"name\":");
        JsonWriter::appendString(printers, name);
        printers.append('}');
    }
    printers.append(']');
    return ServiceReply::success(echo, ServiceReply::callSucceeded(), printers);
}

const JsonValue* TServiceActions::paramObject(const JsonValue& json, const Echo& echo, QByteArray& reply)
{
    const JsonValue* param = json.member(u"param");
    if (!param || !param->isObject()) {
        reply = ServiceReply::failure(echo, u"获取参数异常："_s + notAnObjectText(u"param"_s, param));
        return nullptr;
    }
    return param;
}

TServiceActions::Reply TServiceActions::DoTask(JsonValue& json, const Echo& echo, quint8 kind) const
{
    QByteArray reply;
    const JsonValue* param = paramObject(json, echo, reply);
    if (!param) {
        return reply;
    }
    std::unique_ptr<TReportData> data = GetPrintParams(*param, kind, echo, reply);
    // The task holds all it needs: the request's text and nodes go before the task is stored.
    json = JsonValue();
    if (!data) {
        return reply;
    }
    if (kind == KindUpload || kind == KindDown) {
        QString msg;
        const bool found = kind == KindUpload ? TReportManage::CheckUploadReport(*data, msg)
                                              : TReportManage::CheckDownReport(*data, msg);
        if (!found) {
            return ServiceReply::failure(echo, msg);
        }
    }
    WinMsg::LRESULT started = 0;
    if (m_targetWnd != 0) {
        started = TReportManage::SubmitTask(m_targetWnd, *data);
    }
    if (started > 32) {
        return ServiceReply::success(echo, ServiceReply::callSucceeded());
    }
    return ServiceReply::failure(echo, u"调用异常"_s);
}

TServiceActions::Reply TServiceActions::DoExistsReportFile(const JsonValue& json, const Echo& echo, bool onServer) const
{
    QByteArray reply;
    const JsonValue* param = paramObject(json, echo, reply);
    if (!param) {
        return reply;
    }
    std::unique_ptr<TReportData> data = GetPrintParams(*param, onServer ? KindDown : KindUpload, echo, reply);
    if (!data) {
        return reply;
    }
    QString msg;
    const bool found =
        onServer ? TReportManage::ExistsServerReportFile(*data, msg) : TReportManage::ExistsReportFile(*data, msg);
    return found ? ServiceReply::success(echo, u"成功"_s) : ServiceReply::failure(echo, msg);
}

TServiceActions::Reply TServiceActions::DoOneCard(const JsonValue& json, const Echo& echo) const
{
    return ReaderActions::DoOneCard(json, echo);
}

TServiceActions::Reply TServiceActions::DoLocalInfo(const JsonValue& json, const Echo& echo) const
{
    return ReaderActions::DoLocalInfo(json, echo);
}

TServiceActions::Reply TServiceActions::DoQxIdCard(const JsonValue& json, const Echo& echo) const
{
    return ReaderActions::DoQxIdCard(json, echo);
}

/// Reads the request's parameters for one task kind: the texts, the required keys in their order, the
/// copies and flags, and the data sets (JSON arrays or XML row sets, an index list for Dataset1).
/// Refusals answer their text without an error record; a conversion failure answers its own text with an
/// error record; any other failure answers "获取参数报错" and records the step that failed.
std::unique_ptr<TReportData> TServiceActions::GetPrintParams(
    const JsonValue& param, quint8 kind, const Echo& echo, QByteArray& reply) const
{
    auto data = std::make_unique<TReportData>();
    QString step = u"1"_s;
    auto refuse = [&](const QString& message) {
        reply = ServiceReply::failure(echo, message);
        return nullptr;
    };
    auto conversionFailed = [&](const QString& errText) {
        writeErrRecord(nullptr, kErrTypeParams, errText);
        reply = ServiceReply::failure(echo, errText);
        return nullptr;
    };
    try {
        data->ReportOperator = kind;
        data->ProductName = param.memberText(u"productName");
        data->TotalCompany = param.memberText(u"companyName");
        data->Operator = param.memberText(u"operator");
        data->ReportSetPrinter = param.memberText(u"reportSetPrinter");
        if (kind == KindPictureUpload) {
            data->PictureUploadParams = param.toJson();
        }
        step = u"2"_s;
        if (kind != KindPictureUpload) {
            if (data->ProductName.isEmpty()) {
                return refuse(u"产品名称不能为空"_s);
            }
            step = u"3"_s;
            if (data->TotalCompany.isEmpty()) {
                return refuse(u"公司名称不能为空"_s);
            }
        } else {
            step = u"3"_s;
            data->PictureUploadParams = param.toJson();
            if (data->PictureUploadParams.isEmpty()) {
                return refuse(u"图片上传-参数param不能为空"_s);
            }
        }
        step = u"4"_s;
        if (kind == KindCustomPrint) {
            if (const JsonValue* list = param.member(u"reportFileList")) {
                if (list->isArray()) {
                    data->ReportFileList = list->toJson();
                } else {
                    WorkerNotifier::reportFileListInvalid(u"参数[reportFileList]不是JSON数组"_s);
                }
            }
        }
        if (isTaskOf(kind, {KindPrint, KindPreview, KindDesign, KindUpload, KindDown, KindCustomPrint})) {
            data->PrintType = param.memberText(u"printType");
            data->UseRange = param.memberText(u"useRange");
            step = u"5"_s;
            if (isTaskOf(kind, {KindPrint, KindPreview, KindDesign, KindCustomPrint})) {
                if (data->PrintType.isEmpty()) {
                    return refuse(u"打印类型不能为空"_s);
                }
                step = u"6"_s;
                if (kind != KindCustomPrint && data->UseRange.isEmpty()) {
                    return refuse(u"应用范围不能为空"_s);
                }
            }
        }
        step = u"7"_s;
        if (kind == KindPrint) {
            data->PrintNumber = TReportData::BoundPrintNumber(param.memberInt(u"printCount", 1));
        } else if (kind == KindCustomPrint) {
            data->ExportExcel = param.memberBool(u"exportExcel");
        }

        step = u"8"_s;
        QString errText;
        if (kind == KindBindPrinter) {
            const JsonValue* list = param.member(u"datasetList");
            if (!list || !list->isObject()) {
                throw EParamError(notAnObjectText(u"datasetList"_s, list));
            }
            const bool xml = param.memberText(u"datasetType").compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
            const bool compress = param.memberBool(u"datasetCompress");
            step = u"9"_s;
            const bool ok = xml
                ? DataSetConversion::LoadXmlDataset(
                    data->PrintTypeList, list->memberText(u"printTypeList"), compress, errText)
                : DataSetConversion::LoadJsonDataset(data->PrintTypeList, list->member(u"printTypeList"), errText);
            if (!ok) {
                return conversionFailed(errText);
            }
        }

        step = u"10"_s;
        if (isTaskOf(kind, {KindPrint, KindPreview, KindDesign, KindCustomPrint})) {
            const JsonValue* list = param.member(u"datasetList");
            if (list && !list->isObject()) {
                list = nullptr;
            }
            const bool xml = param.memberText(u"datasetType").compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
            const bool compress = param.memberBool(u"datasetCompress");
            step = u"11"_s;
            if (list) {
                for (int i = 1; i <= 10; ++i) {
                    const QString key = u"dataset"_s + QString::number(i);
                    const bool ok = xml
                        ? DataSetConversion::LoadXmlDataset(*data->dataSet(i), list->memberText(key), compress, errText)
                        : DataSetConversion::LoadJsonDataset(*data->dataSet(i), list->member(key), errText);
                    if (!ok) {
                        return conversionFailed(errText);
                    }
                }
            }
            const QString index = Text::trim(param.memberText(u"indexList"));
            if (!index.isEmpty() && data->Dataset1.recordCount() == 1) {
                DataSetConversion::ExpandIndexList(data->Dataset1, index);
            }
        }
        step = u"12"_s;
        return data;
    } catch (const EPlatformError& e) {
        writeErrRecord(data.get(), kErrTypeParams, u"获取参数时报错[%1]：%2"_s.arg(step, e.message()));
    } catch (const std::exception& e) {
        writeErrRecord(data.get(), kErrTypeParams, u"获取参数时报错[%1]：%2"_s.arg(step, QString::fromUtf8(e.what())));
    }
    reply = ServiceReply::failure(echo, u"获取参数报错"_s);
    return nullptr;
}
