/*
 * Answers the oneCard, localInfo and qxIdCard requests. Each public action goes through
 * runSubCommand, which picks the sub-command from the request's action by its position in a name
 * table, and through answered, which turns a thrown EPlatformError or std::exception into a
 * failure reply. Parameters are read and checked on the calling worker thread. The part that
 * touches a reader is wrapped by onReader, which either queues it on that reader's lane and
 * answers through Later, or runs it at once. callReader rethrows a failed ReaderResult so that the
 * same catch answers it, and success replies are built by joining comma-led JSON fragments passed
 * to ServiceReply::success.
 */
#include "service/protocol/ReaderActions.h"

#include "data/json/JsonValue.h"
#include "data/json/JsonWriter.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/EPlatformError.h"
#include "readers/idcard/TQxIDCard.h"
#include "readers/localinfo/TLocalInfo.h"
#include "readers/onecard/TQxOneCard.h"
#include "readers/remote/ReaderClient.h"
#include "service/protocol/TServiceActions.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <climits>
#include <functional>

using namespace Qt::StringLiterals;
using ServiceReply::Echo;
using ServiceReply::Later;

namespace
{

using Reply = std::optional<QByteArray>;

// Index of the first name equal to @p action ignoring case, or -1.
template <size_t N> int subCommand(const QString& action, const char16_t* const (&names)[N])
{
    // Linear search. The returned index is the name's position in the table, so each table's order
    // must match the enum or case numbers its caller switches on.
    for (size_t i = 0; i < N; ++i) {
        if (action.compare(QStringView(names[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs @p run; whatever it throws is answered with its text.
template <typename Run> Reply answered(const Echo& full, Run run)
{
    try {
        // Only these two exception kinds become replies; any other type passes on to the caller.
        return run();
    } catch (const EPlatformError& e) {
        return ServiceReply::failure(full, e.message());
    } catch (const std::exception& e) {
        // what() is read as UTF-8 text.
        return ServiceReply::failure(full, QString::fromUtf8(e.what()));
    }
}

// Runs one sub-command: an empty action is refused, an unknown one gets no reply, and whatever the
// sub-command throws is answered with its text.
template <size_t N, typename Run>
Reply runSubCommand(const JsonValue& json, const Echo& echo, const char16_t* const (&names)[N], Run run)
{
    // memberText gives empty text for a missing key, so a missing action and an empty one both get
    // the refusal below.
    const QString action = json.memberText(u"action");
    if (action.isEmpty()) {
        return ServiceReply::failure(echo, u"参数[action]不能为空！"_s);
    }
    const int index = subCommand(action, names);
    // An unknown sub-command gets no reply at all, not a failure reply.
    if (index < 0) {
        return std::nullopt;
    }
    // The echo gains the action as the request wrote it, so replies repeat its letter case. The
    // refusal above uses echo, so it carries no action.
    Echo full = echo;
    full.action = action;
    // run receives the table index. Whatever it throws is answered with full, so those failure
    // replies carry the action too.
    return answered(full, [&] { return run(index, full); });
}

// Runs the part of a request that uses the reader of @p lane on that reader's thread, behind the requests
// before it: answered through @p later when offered, else waited for here.
Reply onReader(ReaderClient::Lane lane, Later& later, const Echo& full, std::function<Reply()> work)
{
    // Without an offer the work runs here on the worker thread and its reply is returned directly.
    if (!later.available()) {
        return answered(full, work);
    }
    // Once the offer is taken, this request must answer exactly once through taken, and this
    // function itself returns no reply.
    const Later::Taken taken = later.take();
    try {
        // The lambda holds its own copies of taken, full and work, because it runs after this
        // function and its caller have returned.
        ReaderClient::lane(lane).post([taken, full, work = std::move(work)] {
            Reply reply;
            try {
                // A request whose page has gone meanwhile does not use the reader.
                if (taken.wanted()) {
                    reply = answered(full, work);
                }
            } catch (...) {
                // Only an exhausted resource gets here; the request ends without a reply.
            }
            // answer is called on every path inside the lane: with nullopt when the page has gone
            // or the work threw something answered does not catch.
            taken.answer(std::move(reply));
        });
    } catch (...) {
        // Not queued: answered here, so that the connection goes on.
        taken.answer(std::nullopt);
    }
    // nullopt tells the caller that the reply comes later, through the taken offer.
    return std::nullopt;
}

// Runs one call of a reader library in the reader module; its failure is thrown with the module's text.
QVariantList callReader(ReaderClient::Lane lane, ReaderCall::Op op, const QVariantList& args = {})
{
    // The call waits for the lane. A failed result is rethrown, so answered() turns result.error
    // into a failure reply.
    const ReaderResult result = ReaderClient::lane(lane).call({op, args});
    if (!result.ok) {
        throw EPlatformError(result.error);
    }
    // Outputs come by position. Callers read them with value(i), which yields an empty QVariant
    // (reading as false, 0 or empty text) when too few come back.
    return result.values;
}

QVariantList callCard(ReaderCall::Op op, const QVariantList& args = {})
{
    return callReader(ReaderClient::Lane::MembershipCard, op, args);
}

// ownKeys must start with a comma, as textKey's fragments do.
QByteArray succeeded(const Echo& echo, const QByteArray& ownKeys = {})
{
    return ServiceReply::success(echo, u"成功"_s, ownKeys);
}

QByteArray textKey(const char* key, const QString& value)
{
    // Builds ,"key":"value" with a leading comma so that fragments can be joined. The key is
    // appended without escaping, so only plain literals may be passed.
    QByteArray out = ",\"" + QByteArray(key) + "\":";
    JsonWriter::appendString(out, value);
    return out;
}

const JsonValue& requireMember(const JsonValue& param, QStringView key)
{
    // member compares keys ignoring case and takes the first match.
    const JsonValue* value = param.member(key);
    if (!value) {
        // Only a missing key is refused. A present null passes and reads as its JSON text.
        throw EPlatformError(u"参数[%1]不存在"_s.arg(key));
    }
    return *value;
}

QString requireText(const JsonValue& param, QStringView key)
{
    // A string yields its characters; numbers, booleans, arrays and objects yield their JSON text,
    // e.g. 12 reads as "12".
    return requireMember(param, key).text();
}

// A present key whose value does not convert reads as 0, as integers do throughout the service.
int requireInt(const JsonValue& param, QStringView key)
{
    const QString text = requireMember(param, key).text();
    qint64 value = 0;
    // Accepts only values inside int's range, e.g. "42" gives 42, while "3000000000" falls
    // through.
    if (Text::parseInteger(text, &value) && value >= INT_MIN && value <= INT_MAX) {
        return static_cast<int>(value);
    }
    // Anything rejected above goes to memberInt with fallback 0, so e.g. "abc" becomes 0 rather
    // than an error.
    return param.memberInt(key, 0);
}

// A date in the program's format (year-month-day with "-"), optionally followed by a time of day.
QDate requireDate(const JsonValue& param, QStringView key)
{
    const QString text = requireText(param, key);
    // Groups 1 to 3 are year, month and day; 4 to 6 are an optional hour, minute and second. A
    // fraction of up to three digits is accepted and ignored, and blanks around the text are
    // allowed.
    static const QRegularExpression pattern(
        u"^\\s*(\\d{1,4})-(\\d{1,2})-(\\d{1,2})(?:\\s+(\\d{1,2})(?::(\\d{1,2}))?(?::(\\d{1,2}))?(?:\\.\\d{1,3})?)?\\s*$"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    QDate date;
    bool timeOk = true;
    if (match.hasMatch()) {
        // An unmatched text leaves date invalid, which ends in the throw below.
        int year = match.captured(1).toInt();
        // One digit counts too. E.g. with base 1975, "24" becomes 1924, which is below the base,
        // so 2024; "80" stays 1980; "5" becomes 2005.
        if (match.capturedLength(1) <= 2) {
            // Two digits name the year within the 100 years that begin 50 years before the current one.
            const int base = QDate::currentDate().year() - 50;
            // base / 100 * 100 is the base's century, e.g. 1975 gives 1900.
            year += base / 100 * 100;
            if (year < base) {
                year += 100;
            }
        }
        // QDate is invalid for an impossible day such as month 2, day 30, which ends in the throw
        // below.
        date = QDate(year, match.captured(2).toInt(), match.captured(3).toInt());
        if (match.capturedLength(4) > 0) {
            // A missing minute or second captures as empty text and converts to 0. QTime rejects
            // an hour above 23. The time is only checked, never returned.
            timeOk = QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt()).isValid();
        }
    }
    if (!date.isValid() || !timeOk) {
        // Thrown as EPlatformError so that answered() replies with this text.
        throw EPlatformError(u"'%1' is not a valid date and time"_s.arg(text));
    }
    return date;
}

QByteArray idCardObject(const TIDCardInfo& info, bool withPhoto)
{
    JsonWriter::ObjectWriter object;
    // Result and Msg are always written; the personal fields only when Result is true.
    object.add("Result", info.Result).add("Msg", info.Msg);
    if (info.Result) {
        object.add("Name", info.Name)
            .add("Sex", info.Sex)
            .add("Nation", info.Nation)
            .add("Born", info.Born)
            .add("Address", info.Address)
            .add("IDCardNo", info.IDCardNo)
            .add("GrantDept", info.GrantDept)
            .add("UserLife", info.UserLife);
        if (withPhoto) {
            // Only getIDCardInfo passes withPhoto, so getIDCardTextInfo never carries PhotoInfo.
            object.add("PhotoInfo", info.PhotoInfo);
        }
    }
    // The finished object is appended raw after its key by the callers.
    return object.finish();
}

// The order must match OneCardCommand: subCommand returns the index here and DoOneCard switches on
// it as that enum.
const char16_t* const kOneCardCommands[] = {
    u"beep",
    u"isQXCard",
    u"getICId",
    u"getOneCardNum",
    u"getBankCardInfo",
    u"getTollDate",
    u"getExpiryDate",
    u"getHeadOffice",
    u"getSubsidiaries",
    u"setOneCardNum",
    u"setBankCardInfo",
    u"setTollDate",
    u"setExpiryDate",
    u"setHeadOffice",
    u"setSubsidiaries",
    u"isNullCard",
};

// The values are kOneCardCommands indices. DoOneCard's takesParam test relies on every setter and
// IsNullCard coming at or after SetOneCardNum.
enum OneCardCommand {
    Beep,
    IsQXCard,
    GetICId,
    GetOneCardNum,
    GetBankCardInfo,
    GetTollDate,
    GetExpiryDate,
    GetHeadOffice,
    GetSubsidiaries,
    SetOneCardNum,
    SetBankCardInfo,
    SetTollDate,
    SetExpiryDate,
    SetHeadOffice,
    SetSubsidiaries,
    IsNullCard,
};

// DoLocalInfo tests these by index: 0 to 3 are answered on the worker, while 4 (getOSVersion) and
// 5 (getAll) also need the version lane.
const char16_t* const kLocalInfoCommands[] = {
    u"getComputerName",
    u"getLocalIP",
    u"getLocalIPList",
    u"getWanIp",
    u"getOSVersion",
    u"getAll",
};

// DoQxIdCard names 0 and 1; any other index reads the full card.
const char16_t* const kIdCardCommands[] = {
    u"getDeviceID",
    u"getIDCardTextInfo",
    u"getIDCardInfo",
};

} // namespace

namespace ReaderActions
{

Reply DoOneCard(const JsonValue& json, const Echo& echo, Later& later)
{
    return runSubCommand(json, echo, kOneCardCommands, [&](int command, const Echo& full) -> Reply {
        // GetBankCardInfo (4) and every index from SetOneCardNum (9) through IsNullCard (15) need
        // a param object; beep and the plain getters do not.
        const bool takesParam = command == GetBankCardInfo || command >= SetOneCardNum;
        QByteArray reply;
        // paramObject fills reply when param is missing or not an object. That reply is built from
        // echo, not full, so it carries no action.
        const JsonValue* param = takesParam ? TServiceActions::paramObject(json, echo, reply) : nullptr;
        if (takesParam && !param) {
            return reply;
        }

        // The parameters are read and checked before the card is touched.
        int bankID = 0;
        QString value;
        QString account, name, idCard, phone;
        QDate date;
        // A missing key throws out of this lambda, and runSubCommand answers its text before any
        // reader work is queued.
        switch (command) {
        case GetBankCardInfo:
            bankID = requireInt(*param, u"bankID");
            break;
        case SetOneCardNum:
            value = requireText(*param, u"oneCardNum");
            break;
        case SetBankCardInfo: {
            bankID = requireInt(*param, u"bankID");
            account = requireText(*param, u"account");
            name = requireText(*param, u"name");
            idCard = requireText(*param, u"IDCard");
            phone = requireText(*param, u"phone");
            // BuildBankSlot only decides here whether the four texts are accepted. The image stays
            // in this block, and the reader call later receives the texts.
            BankSlotImage image;
            if (account.isEmpty() || name.isEmpty() || idCard.isEmpty() || phone.isEmpty()
                || !TQxOneCard::BuildBankSlot(account, name, idCard, phone, image)) {
                return ServiceReply::failure(full, u"请确认数据是否正确！"_s);
            }
            break;
        }
        case SetTollDate:
            date = requireDate(*param, u"tollDate");
            break;
        case SetExpiryDate:
            date = requireDate(*param, u"expiryDate");
            break;
        case SetHeadOffice:
            value = requireText(*param, u"headOffice");
            break;
        case SetSubsidiaries:
            value = requireText(*param, u"subsidiaries");
            break;
        case IsNullCard:
            bankID = requireInt(*param, u"bankID");
            value = requireText(*param, u"bankNumberList");
            break;
        default:
            break;
        }

        // The card itself is used on the membership-card reader's thread.
        return onReader(ReaderClient::Lane::MembershipCard, later, full, [=]() -> Reply {
            // A false or missing first value becomes the placement failure reply.
            auto written = [&](ReaderCall::Op op, const QVariantList& args) {
                return callCard(op, args).value(0).toBool()
                    ? succeeded(full)
                    : ServiceReply::failure(full, u"写入失败，请确认卡片正确放置！"_s);
            };
            auto text = [](ReaderCall::Op op) { return callCard(op).value(0).toString(); };
            switch (command) {
            case Beep:
                // A false or missing first value is answered as a failure.
                return callCard(ReaderCall::Beep, {10}).value(0).toBool()
                    ? succeeded(full)
                    : ServiceReply::failure(full, u"请确认读卡器已正确连接！"_s);
            case IsQXCard:
                return succeeded(
                    full, callCard(ReaderCall::IsQxCard).value(0).toBool() ? ",\"QXCard\":true" : ",\"QXCard\":false");
            case GetICId:
                return succeeded(full, textKey("ICId", text(ReaderCall::GetICId)));
            case GetOneCardNum:
                return succeeded(full, textKey("oneCardNum", text(ReaderCall::GetOneCardNum)));
            case GetBankCardInfo: {
                // Value 0 says whether anything was found; values 1 to 4 are account, name, IDCard
                // and phone, in that order.
                const QVariantList values = callCard(ReaderCall::GetBankCardInfo, {bankID});
                if (!values.value(0).toBool()) {
                    return ServiceReply::failure(full, u"未获取到银行卡信息！"_s);
                }
                return succeeded(full,
                    textKey("account", values.value(1).toString()) + textKey("name", values.value(2).toString())
                        + textKey("IDCard", values.value(3).toString()) + textKey("phone", values.value(4).toString()));
            }
            case GetTollDate:
                return succeeded(full, textKey("tollDate", text(ReaderCall::GetTollDate)));
            case GetExpiryDate:
                return succeeded(full, textKey("expiryDate", text(ReaderCall::GetExpiryDate)));
            case GetHeadOffice:
                return succeeded(full, textKey("headOffice", text(ReaderCall::GetHeadOffice)));
            case GetSubsidiaries:
                return succeeded(full, textKey("subsidiaries", text(ReaderCall::GetSubsidiaries)));
            case SetOneCardNum:
                return written(ReaderCall::SetOneCardNum, {value});
            case SetBankCardInfo:
                return written(ReaderCall::SetBankCardInfo, {bankID, account, name, idCard, phone});
            case SetTollDate:
                return written(ReaderCall::SetTollDate, {date});
            case SetExpiryDate:
                return written(ReaderCall::SetExpiryDate, {date});
            case SetHeadOffice:
                return written(ReaderCall::SetHeadOffice, {value});
            case SetSubsidiaries:
                return written(ReaderCall::SetSubsidiaries, {value});
            case IsNullCard:
                // The first value is written as a bare integer under result; a missing value gives
                // 0.
                return succeeded(full,
                    ",\"result\":"
                        + QByteArray::number(callCard(ReaderCall::IsNullCard, {bankID, value}).value(0).toInt()));
            }
            // Every table index has a case above, so this gives no reply only if the enum and the
            // table differ.
            return std::nullopt;
        });
    });
}

Reply DoLocalInfo(const JsonValue& json, const Echo& echo, Later& later)
{
    return runSubCommand(json, echo, kLocalInfoCommands, [&](int command, const Echo& full) -> Reply {
        QByteArray keys;
        // 5 is getAll, which collects every key below in this order.
        const bool all = command == 5;
        if (all || command == 0) {
            keys += textKey("computerName", TLocalInfo::GetComputerName());
        }
        if (all || command == 1) {
            keys += textKey("localIP", TLocalInfo::GetLocalIP());
        }
        if (all || command == 2) {
            keys += textKey("localIPList", TLocalInfo::GetLocalIPList());
        }
        if (all || command == 3) {
            keys += textKey("wanIp", TLocalInfo::GetWanIp());
        }
        // Only getOSVersion (4) and getAll need the version lane; the others reply here from the
        // worker thread.
        if (!all && command != 4) {
            return succeeded(full, keys);
        }
        // The version library is called on its reader's thread.
        return onReader(ReaderClient::Lane::Version, later, full, [full, keys]() -> Reply {
            return succeeded(full,
                keys
                    + textKey("OSVersion",
                        callReader(ReaderClient::Lane::Version, ReaderCall::ReadOSVersion).value(0).toString()));
        });
    });
}

Reply DoQxIdCard(const JsonValue& json, const Echo& echo, Later& later)
{
    return runSubCommand(json, echo, kIdCardCommands, [&](int command, const Echo& full) -> Reply {
        // A device search holds the family across several calls, all on the identity-card reader's thread.
        return onReader(ReaderClient::Lane::IdentityCard, later, full, [command, full]() -> Reply {
            // TQxIDCard::lock() is held while the shared reader from GetIDCard() is used, so no
            // other holder of that lock can interleave with these calls.
            const QMutexLocker lock(&TQxIDCard::lock());
            TQxIDCard& reader = TQxIDCard::GetIDCard();
            switch (command) {
            case 0:
                return succeeded(full, textKey("deviceID", reader.GetDeviceID()));
            case 1:
                // idCardObject returns a whole object, which is appended raw after its key.
                return succeeded(full, ",\"idCardTextInfo\":" + idCardObject(reader.GetIDCardTextInfo(), false));
            default:
                return succeeded(full, ",\"idCardInfo\":" + idCardObject(reader.GetIDCardInfo(), true));
            }
        });
    });
}

} // namespace ReaderActions
