#pragma once

#include "upload/HttpPost.h"

#include <QByteArray>
#include <QList>
#include <QString>

class JsonValue;

/// The answer of one picture request. Both requests clear it first, so one record serves several calls.
struct TFileUploadResult {
    bool Success = false; ///< true when the request was sent and an answer with a 2xx status arrived
    QString ResponseText; ///< the answer's body (UTF-8); set only when Success
    QString ErrorText; ///< why the call failed; set only when not Success

    void clear();
};

/// The picture-upload window's two HTTP requests: one picture to the file service, and the uploaded pictures'
/// addresses to the order service. Addresses and credentials come whole from the task's parameters.
///
/// Each call checks its parameters, posts one multipart/form-data body and waits for the answer: the body goes
/// out exactly once (HttpPost: a connection lost before the answer is a failure, never a second copy), redirects
/// are not followed, a read that waits longer than the read time-out fails, an answer not whole after two
/// minutes or beyond HttpPost's caps (64 KiB of head, 4 MiB of body) fails, a status outside 200..299 fails.
/// Part names and file names are quoted as browsers write them ('"' as %22, CR as %0D, LF as %0A).
/// While waiting, the calling thread keeps painting and handling timers and sockets, but user input is held
/// back until the call returns. Neither call raises nor shows anything: failures end in ErrorText, a failed
/// POST as the client's error text + "(HTTP状态码:" + status + ")" (-1 without a status line).
/// Every text sent is UTF-8. GUI thread only (or any thread with an event loop).
class TPictureRequests
{
public:
    static constexpr int defaultReadTimeoutMs = 10000;
    /// How long one request may take in all, however its server spreads the answer's bytes.
    static constexpr int deadlineMs = 120000;

    /// Variants of the file service (`uploadFileLocation`).
    static constexpr int VariantParamJson = 0;
    static constexpr int VariantFields = 1;

    /// For tests: how long one read may wait.
    void setReadTimeout(int ms);

    /// Sends the picture at @p filePath (its full local path) under the bare name @p fileName to the file
    /// service `uploadUrl`, in the body of @p uploadFileLocation (0 or 1; any other value posts an empty body).
    /// @param params the task's parameter object (`userName`, `userPass`, `uploadUrl`, `uploadParam`)
    /// @param result cleared, then filled
    /// @return result.Success
    bool UploadPictureFile(const JsonValue& params,
        int uploadFileLocation,
        const QString& filePath,
        const QString& fileName,
        TFileUploadResult& result);

    /// Binds uploaded pictures to their orders at `bindImageUrl`.
    /// @param orderNos the comma text of every order number of the task; empty fails before sending
    /// @param filesJson the JSON array of entries {"orderNo","name","url"}, placed unchanged
    /// @return result.Success
    bool BindPictures(
        const JsonValue& params, const QString& orderNos, const QByteArray& filesJson, TFileUploadResult& result);

    /// @return true once a call found `uploadParam` without `userPass`: the parameters' text then carries
    /// the top-level `userPass` inside `uploadParam` (see paramsText()).
    bool userPassCopied() const;

    /// @return @p params as compact JSON, keys in their order; with @p copyUserPass, `uploadParam` gets the
    /// top-level `userPass` appended when it has none.
    static QString paramsText(const JsonValue& params, bool copyUserPass);

    /// @return a parameter read as text: a string's characters, null as empty text, anything else as its JSON text.
    static QString valueText(const JsonValue& value);
    /// Reads a number or a text holding a decimal integer. @return false when @p value is neither
    static bool valueInt(const JsonValue& value, int* out);
    /// @return the error text of a parameter key that is read but missing.
    static QString missingKeyText(QStringView key);

    /// One part of a multipart/form-data body: a text field, or a file read from filePath.
    struct FormPart {
        QByteArray name;
        QByteArray value; ///< a text field's bytes, sent unchanged
        QString filePath; ///< a file part's local path, also sent as its file name
        bool isFile = false;
    };

private:
    /// Takes `uploadParam` (an object, else throws) and notes whether `userPass` had to be copied in (the
    /// top-level `userPass` is read for the copy: missing, it throws).
    const JsonValue& uploadParam(const JsonValue& params);
    bool post(const QString& url, const QList<FormPart>& parts, TFileUploadResult& result) const;

    HttpPost::Limits m_limits {.readTimeoutMs = defaultReadTimeoutMs, .deadlineMs = deadlineMs, .answer = {}};
    bool m_userPassCopied = false;
};
