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
using ServiceReply::Later;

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

QString notAnObjectText(const QString& key, const JsonValue* value)
{
    return value ? u"参数[%1]不是JSON对象"_s.arg(key) : u"参数[%1]不存在"_s.arg(key);
}

// A data set in JSON form is an array; a missing key, null or an empty text leaves the set without data.
// Anything else would be stored as an empty set and only fail in Tessling, after the page heard success.
void checkJsonDataSet(const JsonValue* value, const QString& key)
{
    if (!value || value->isArray() || value->type() == JsonValue::Type::Null
        || (value->isString() && value->text().isEmpty())) {
        return;
    }
    throw EParamError(u"参数[%1]不是JSON数组"_s.arg(key));
}

// Loads one data set of the request into @p dataSet (see DataSetConversion). @return false with @p errText
// when the conversion failed (recorded and answered with that text); a set that cannot be read at all
// throws EParamError naming @p key.
bool loadDataSet(
    TClientDataSet& dataSet, const JsonValue& list, const QString& key, bool xml, bool compress, QString& errText)
{
    if (!xml) {
        const JsonValue* value = list.member(key);
        checkJsonDataSet(value, key);
        return DataSetConversion::LoadJsonDataset(dataSet, value, errText);
    }
    try {
        return DataSetConversion::LoadXmlDataset(dataSet, list.memberText(key), compress, errText);
    } catch (const EConversionError& e) {
        throw EParamError(key + u"："_s + e.message());
    }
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

namespace
{

using Row = TServiceActions::ActionRow;

} // namespace

// The action table, in its order: the first name equal to actionType (case ignored) runs.
std::span<const TServiceActions::ActionRow> TServiceActions::ActionTable()
{
    static const Row table[] = {
        {u"getBatchInterval", &TServiceActions::DoGetBatchInterval, 0, true},
        {u"getPrinters", &TServiceActions::DoGetPrinters, 0, false},
        {u"toQueuePrint", &TServiceActions::DoTask, TServiceActions::KindPrint, false},
        {u"toCustomPrint", &TServiceActions::DoTask, TServiceActions::KindCustomPrint, false},
        {u"toPictureUpload", &TServiceActions::DoTask, TServiceActions::KindPictureUpload, false},
        {u"toPrint", &TServiceActions::DoTask, TServiceActions::KindPrint, false},
        {u"toPreview", &TServiceActions::DoTask, TServiceActions::KindPreview, false},
        {u"toDesign", &TServiceActions::DoTask, TServiceActions::KindDesign, false},
        {u"upload", &TServiceActions::DoTask, TServiceActions::KindUpload, false},
        {u"down", &TServiceActions::DoTask, TServiceActions::KindDown, false},
        {u"bindPrinter", &TServiceActions::DoTask, TServiceActions::KindBindPrinter, false},
        {u"existsReportFile", &TServiceActions::DoExistsReportFile, 0, false},
        {u"existsServerReportFile", &TServiceActions::DoExistsServerReportFile, 0, false},
        {u"oneCard", &TServiceActions::DoOneCard, 0, false},
        {u"localInfo", &TServiceActions::DoLocalInfo, 0, false},
        {u"qxIdCard", &TServiceActions::DoQxIdCard, 0, false},
    };
    return table;
}

void TServiceActions::writeErrRecord(const TReportData* data, const QString& errType, const QString& errInfo) const
{
    if (!m_modules.database) {
        return;
    }
    if (data) {
        m_modules.database->WriteErrRecord(data->ProductName, data->TotalCompany, data->Operator, errType, errInfo);
    } else {
        m_modules.database->WriteErrRecord({}, {}, {}, errType, errInfo);
    }
}

void TServiceActions::Classify(Request& request) const
{
    if (request.status == JsonValue::Status::TooLarge) {
        // Answered like any other exhausted resource.
        request.ignored = false;
        return;
    }
    if (request.status != JsonValue::Status::Ok || !request.json.isObject()) {
        return;
    }
    request.ignored = false;
    request.echo.actionType = request.json.memberText(u"actionType");
    request.echo.requestId = request.json.memberText(u"requestId");
    request.frameError = frameErrorOf(request.echo, request.json.memberText(u"version"));
    if (request.frameError) {
        return;
    }
    for (const Row& row : ActionTable()) {
        if (request.echo.actionType.compare(QStringView(row.name), Qt::CaseInsensitive) == 0) {
            request.row = &row;
            return;
        }
    }
}

TServiceActions::Request TServiceActions::Read(QByteArray utf8) const
{
    Request request;
    try {
        if (utf8.startsWith("\xEF\xBB\xBF")) {
            // A byte order mark: read as the decoded text reads.
            return ReadText(QString::fromUtf8(utf8));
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
            return request;
        }
        utf8.truncate(end);
        utf8.remove(0, begin);
        request.status = request.json.readUtf8(std::move(utf8), &request.error);
        Classify(request);
    } catch (...) {
        // Only an exhausted resource gets here; the request ends without a reply.
        request = Request();
    }
    return request;
}

bool TServiceActions::IsQuick(const Request& request) const
{
    if (request.ignored || request.frameError) {
        return true;
    }
    if (request.status != JsonValue::Status::Ok) {
        return false;
    }
    return !request.row || request.row->quick;
}

std::optional<QByteArray> TServiceActions::Run(Request& request, Later* later) const
{
    Later notOffered;
    try {
        if (request.ignored) {
            return std::nullopt;
        }
        if (request.status == JsonValue::Status::TooLarge) {
            return ServiceReply::readError(request.error);
        }
        if (request.frameError) {
            return request.frameError;
        }
        if (!request.row) {
            return std::nullopt;
        }
        return (this->*request.row->handler)(
            request.json, request.echo, request.row->kind, later ? *later : notOffered);
    } catch (...) {
        // A failure the handler did not report ends the request without a reply.
        return std::nullopt;
    }
}

TServiceActions::Request TServiceActions::ReadText(const QString& message) const
{
    Request request;
    const QStringView text = trimmedMessage(message);
    if (text.isEmpty() || text[0] != QLatin1Char('{')) {
        return request;
    }
    try {
        // The request keeps its text: the caller's may go before the request runs.
        request.status = request.json.read(text.size() == message.size() ? message : text.toString(), &request.error);
        Classify(request);
    } catch (...) {
        // Only an exhausted resource gets here; the request ends without a reply.
        request = Request();
    }
    return request;
}

std::optional<QByteArray> TServiceActions::HandleMessage(QStringView message) const
{
    return DispatchAction(message);
}

std::optional<QByteArray> TServiceActions::HandleUtf8Message(QByteArray utf8) const
{
    Request request = Read(std::move(utf8));
    return Run(request);
}

std::optional<QByteArray> TServiceActions::DispatchAction(QStringView text) const
{
    Request request = ReadText(text.toString());
    return Run(request);
}

TServiceActions::Reply TServiceActions::DoGetBatchInterval(JsonValue&, const Echo& echo, quint8, Later&) const
{
    const int interval = qMax(1000, configuredBatchInterval());
    return ServiceReply::success(
        echo, ServiceReply::callSucceeded(), ",\"batchInterval\":" + QByteArray::number(interval));
}

TServiceActions::Reply TServiceActions::DoGetPrinters(JsonValue&, const Echo& echo, quint8, Later&) const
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

TServiceActions::Reply TServiceActions::DoTask(JsonValue& json, const Echo& echo, quint8 kind, Later&) const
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
                                              : TReportManage::CheckDownReport(m_modules, *data, msg);
        if (!found) {
            return ServiceReply::failure(echo, msg);
        }
    }
    WinMsg::LRESULT started = 0;
    if (m_targetWnd != 0) {
        started = TReportManage::SubmitTask(m_modules.reportManage, m_targetWnd, *data);
    }
    if (started > 32) {
        return ServiceReply::success(echo, ServiceReply::callSucceeded());
    }
    return ServiceReply::failure(echo, u"调用异常"_s);
}

TServiceActions::Reply TServiceActions::DoExistsReportFile(JsonValue& json, const Echo& echo, quint8, Later&) const
{
    return CheckTemplateFile(json, echo, false);
}

TServiceActions::Reply TServiceActions::DoExistsServerReportFile(
    JsonValue& json, const Echo& echo, quint8, Later&) const
{
    return CheckTemplateFile(json, echo, true);
}

TServiceActions::Reply TServiceActions::CheckTemplateFile(const JsonValue& json, const Echo& echo, bool onServer) const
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
    const bool found = onServer ? TReportManage::ExistsServerReportFile(m_modules, *data, msg)
                                : TReportManage::ExistsReportFile(*data, msg);
    return found ? ServiceReply::success(echo, u"成功"_s) : ServiceReply::failure(echo, msg);
}

TServiceActions::Reply TServiceActions::DoOneCard(JsonValue& json, const Echo& echo, quint8, Later& later) const
{
    return ReaderActions::DoOneCard(json, echo, later);
}

TServiceActions::Reply TServiceActions::DoLocalInfo(JsonValue& json, const Echo& echo, quint8, Later& later) const
{
    return ReaderActions::DoLocalInfo(json, echo, later);
}

TServiceActions::Reply TServiceActions::DoQxIdCard(JsonValue& json, const Echo& echo, quint8, Later& later) const
{
    return ReaderActions::DoQxIdCard(json, echo, later);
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
            if (!loadDataSet(data->PrintTypeList, *list, u"printTypeList"_s, xml, compress, errText)) {
                return conversionFailed(errText);
            }
        }

        step = u"10"_s;
        if (isTaskOf(kind, {KindPrint, KindPreview, KindDesign, KindCustomPrint})) {
            // A missing list (or null) prints without data; any other value that is no object is a mistake.
            const JsonValue* list = param.member(u"datasetList");
            if (list && list->type() == JsonValue::Type::Null) {
                list = nullptr;
            }
            if (list && !list->isObject()) {
                throw EParamError(notAnObjectText(u"datasetList"_s, list));
            }
            const bool xml = param.memberText(u"datasetType").compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
            const bool compress = param.memberBool(u"datasetCompress");
            step = u"11"_s;
            if (list) {
                for (int i = 1; i <= 10; ++i) {
                    const QString key = u"dataset"_s + QString::number(i);
                    if (!loadDataSet(*data->dataSet(i), *list, key, xml, compress, errText)) {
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
