#include "upload/TPictureRequests.h"

#include "data/json/JsonValue.h"
#include "data/json/JsonWriter.h"
#include "platform/text/TextUtils.h"
#include "upload/HttpPost.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <climits>

namespace
{

/// A parameter that is missing, of the wrong kind or fails its check; caught at the edge of each request.
struct ReadError {
    QString text;
};

const JsonValue& member(const JsonValue& object, QStringView key)
{
    const JsonValue* value = object.member(key);
    if (!value) {
        throw ReadError {TPictureRequests::missingKeyText(key)};
    }
    return *value;
}

QString textOf(const JsonValue& value)
{
    return TPictureRequests::valueText(value);
}

QString text(const JsonValue& object, QStringView key)
{
    return textOf(member(object, key));
}

/// @return the text of @p key. @throws ReadError with @p blankError when it is blank after trimming
QString filled(const JsonValue& object, QStringView key, const QString& blankError)
{
    QString value = text(object, key);
    if (Text::trim(value).isEmpty()) {
        throw ReadError {blankError};
    }
    return value;
}

/// The top-level credentials, checked in their order.
struct Credentials {
    QString userName;
    QString userPass;

    explicit Credentials(const JsonValue& params)
        : userName(filled(params, u"userName", QStringLiteral("金融代码userName不能为空")))
        , userPass(filled(params, u"userPass", QStringLiteral("金融密码userPass不能为空")))
    {
    }
};

/// Quotes a part's name or file name as browsers do: a quotation mark becomes %22, CR %0D and LF %0A, so
/// that neither ends the value nor the header line; everything else, backslashes included, stays as it is.
QByteArray quotedParameter(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size() + 2);
    out += '"';
    for (const char c : value) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace

void TFileUploadResult::clear()
{
    Success = false;
    ResponseText.clear();
    ErrorText.clear();
}

QString TPictureRequests::valueText(const JsonValue& value)
{
    return value.type() == JsonValue::Type::Null ? QString() : value.text();
}

bool TPictureRequests::valueInt(const JsonValue& value, int* out)
{
    if (value.type() != JsonValue::Type::Number && value.type() != JsonValue::Type::String) {
        return false;
    }
    qint64 number = 0;
    if (!Text::parseInteger(value.text(), &number) || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    *out = int(number);
    return true;
}

QString TPictureRequests::missingKeyText(QStringView key)
{
    return QStringLiteral("参数缺少键\"%1\"").arg(key);
}

void TPictureRequests::setReadTimeout(int ms)
{
    m_limits.readTimeoutMs = ms;
}

bool TPictureRequests::userPassCopied() const
{
    return m_userPassCopied;
}

const JsonValue& TPictureRequests::uploadParam(const JsonValue& params)
{
    const JsonValue& param = member(params, u"uploadParam");
    if (!param.isObject()) {
        throw ReadError {QStringLiteral("参数\"uploadParam\"不是JSON对象")};
    }
    if (!param.member(u"userPass")) {
        member(params, u"userPass"); // the copy reads it: missing, it fails before every check
        m_userPassCopied = true;
    }
    return param;
}

/**
 * Checks the picture and the parameters in the fixed order (the first failing check is reported and
 * nothing is sent), builds the body of the variant and posts it to `uploadUrl`.
 */
bool TPictureRequests::UploadPictureFile(const JsonValue& params,
    int uploadFileLocation,
    const QString& filePath,
    const QString& fileName,
    TFileUploadResult& result)
{
    result.clear();
    try {
        const JsonValue& param = uploadParam(params);
        if (!QFile::exists(filePath)) {
            result.ErrorText = QStringLiteral("本地文件不存在: ") + filePath;
            return false;
        }
        const Credentials user(params);
        const bool known = uploadFileLocation == VariantParamJson || uploadFileLocation == VariantFields;
        QString fileType;
        if (known) {
            fileType = text(param, u"fileType");
            if (fileType != u"business" && fileType != u"system") {
                throw ReadError {QStringLiteral("文件类型只能是business或system")};
            }
        }
        QList<FormPart> parts;
        if (uploadFileLocation == VariantFields) {
            const QString product = filled(param, u"product", QStringLiteral("产品线product不能为空"));
            const QString sign = filled(param, u"sign", QStringLiteral("签名sign不能为空"));
            const QString timeStamp = filled(param, u"timeStamp", QStringLiteral("时间戳timeStamp不能为空"));
            parts = {
                {"userName", user.userName.toUtf8(), {}, false},
                {"userPass", user.userPass.toUtf8(), {}, false},
                {"fileType", fileType.toUtf8(), {}, false},
                {"sign", sign.toUtf8(), {}, false},
                {"timeStamp", timeStamp.toUtf8(), {}, false},
                {"product", product.toUtf8(), {}, false},
                {"fileName", fileName.toUtf8(), {}, false},
                {"file", {}, filePath, true},
            };
        } else if (uploadFileLocation == VariantParamJson) {
            const QString tableName = text(param, u"tableName");
            const QString sourceId = text(param, u"sourceId");
            const QByteArray json = JsonWriter::ObjectWriter()
                                        .add("userName", user.userName)
                                        .add("userPass", user.userPass)
                                        .add("tableName", tableName)
                                        .add("fileType", fileType)
                                        .add("filename", fileName)
                                        .add("sourceId", sourceId)
                                        .finish();
            parts = {{"param", json, {}, false}, {"uploadFile", {}, filePath, true}};
        }
        return post(text(params, u"uploadUrl"), parts, result);
    } catch (const ReadError& e) {
        result.ErrorText = e.text;
    }
    return false;
}

/**
 * Checks the credentials and the order numbers, then posts the request object as the one field `param` to
 * `bindImageUrl`.
 */
bool TPictureRequests::BindPictures(
    const JsonValue& params, const QString& orderNos, const QByteArray& filesJson, TFileUploadResult& result)
{
    result.clear();
    try {
        uploadParam(params);
        const Credentials user(params);
        if (orderNos.isEmpty()) {
            throw ReadError {QStringLiteral("订单编号列表不能为空")};
        }
        const QByteArray content = JsonWriter::ObjectWriter()
                                       .add("orderNos", orderNos)
                                       .addRaw("files", filesJson)
                                       .add("imageType", text(params, u"imageType"))
                                       .finish();
        const QByteArray request = JsonWriter::ObjectWriter()
                                       .add("userName", user.userName)
                                       .add("userPass", user.userPass)
                                       .addRaw("content", content)
                                       .finish();
        return post(text(params, u"bindImageUrl"), {{"param", request, {}, false}}, result);
    } catch (const ReadError& e) {
        result.ErrorText = e.text;
    }
    return false;
}

QString TPictureRequests::paramsText(const JsonValue& params, bool copyUserPass)
{
    const JsonValue* param = params.member(u"uploadParam");
    if (!copyUserPass || !param || !param->isObject() || param->member(u"userPass")) {
        return params.toJson();
    }
    const JsonValue* pass = params.member(u"userPass");
    QString out(QLatin1Char('{'));
    for (size_t i = 0; i < params.keys().size(); ++i) {
        if (i > 0) {
            out += QLatin1Char(',');
        }
        QString scratch;
        JsonWriter::appendString(out, params.keys()[i].textView(scratch));
        out += QLatin1Char(':');
        const JsonValue& value = params.items()[i];
        if (&value != param) {
            value.appendJson(out);
            continue;
        }
        out += param->toJson().chopped(1);
        if (!param->keys().empty()) {
            out += QLatin1Char(',');
        }
        out += QLatin1String("\"userPass\":");
        JsonWriter::appendString(out, pass ? textOf(*pass) : QString());
        out += QLatin1Char('}');
    }
    out += QLatin1Char('}');
    return out;
}

/**
 * Posts @p parts as multipart/form-data, once, and waits for the answer without following a redirect.
 * @return true with the body in result.ResponseText on a 2xx answer; false with the error text otherwise
 */
bool TPictureRequests::post(const QString& url, const QList<FormPart>& parts, TFileUploadResult& result) const
{
    // A plain token, so that the header needs no quotes: some servers take the rest of the header as is.
    const QByteArray boundary = "--------" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray body;
    for (const FormPart& part : parts) {
        // The disposition first, as browsers write a part's head.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quotedParameter(part.name);
        if (part.isFile) {
            QFile file(part.filePath);
            if (!file.open(QIODevice::ReadOnly)) {
                result.ErrorText = file.errorString();
                return false;
            }
            body += "; filename=" + quotedParameter(part.filePath.toUtf8())
                + "\r\nContent-Type: application/octet-stream\r\n\r\n" + file.readAll() + "\r\n";
        } else {
            body += "\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + part.value + "\r\n";
        }
    }
    body += "--" + boundary + "--\r\n";

    const HttpPost::Result answer =
        HttpPost::post(QUrl(url), "multipart/form-data; boundary=" + boundary, body, m_limits);
    if (answer.answered && answer.status >= 200 && answer.status <= 299) {
        result.ResponseText = QString::fromUtf8(answer.body);
        result.Success = true;
        return true;
    }
    const QString error = answer.answered ? QString::fromLatin1(answer.statusLine) : answer.error;
    result.ErrorText = error + QStringLiteral("(HTTP状态码:") + QString::number(answer.status) + QLatin1Char(')');
    return false;
}
