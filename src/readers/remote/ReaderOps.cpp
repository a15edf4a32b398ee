/*
 * Runs a ReaderCall in this process against the reader classes and packs their returns into a
 * ReaderResult. run sends ID-card ops to runIdCard, the OS version to TLocalInfo and every other
 * op to runOneCard. Each path holds its own mutex, so two calls of one kind never overlap. Any
 * exception becomes a failed result carrying its text. library maps a call to the stem of the
 * library it uses, for error texts.
 */
#include "readers/remote/ReaderOps.h"

#include "platform/ui/EPlatformError.h"
#include "readers/idcard/IdCardFamilies.h"
#include "readers/localinfo/TLocalInfo.h"
#include "readers/onecard/TQxOneCard.h"

#include <QDate>
#include <QMutex>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace
{

// s_families is created on the first ID-card call and kept for the life of the process.
QMutex s_idCardMutex;
std::unique_ptr<IdCardFamilies> s_families; // guarded by s_idCardMutex
QMutex s_versionMutex;

QVariantList runOneCard(const ReaderCall& call)
{
    // QVariantList::value(i) returns an invalid QVariant for a missing argument, so conversions
    // yield 0, an empty text or a null date.
    const QVariantList& a = call.args;
    const QMutexLocker lock(&TQxOneCard::lock());
    TQxOneCard& card = TQxOneCard::GetOneCard();
    switch (call.op) {
    case ReaderCall::Beep:
        return {card.Beep(a.value(0).toInt())};
    case ReaderCall::IsQxCard:
        return {card.IsQxCard()};
    case ReaderCall::GetICId:
        return {card.GetICId()};
    case ReaderCall::GetOneCardNum:
        return {card.GetOneCardNum()};
    case ReaderCall::GetTollDate:
        return {card.GetTollDate()};
    case ReaderCall::GetExpiryDate:
        return {card.GetExpiryDate()};
    case ReaderCall::GetHeadOffice:
        return {card.GetHeadOffice()};
    case ReaderCall::GetSubsidiaries:
        return {card.GetSubsidiaries()};
    case ReaderCall::SetOneCardNum:
        return {card.SetOneCardNum(a.value(0).toString())};
    case ReaderCall::SetTollDate:
        return {card.SetTollDate(a.value(0).toDate())};
    case ReaderCall::SetExpiryDate:
        return {card.SetExpiryDate(a.value(0).toDate())};
    case ReaderCall::SetHeadOffice:
        return {card.SetHeadOffice(a.value(0).toString())};
    case ReaderCall::SetSubsidiaries:
        return {card.SetSubsidiaries(a.value(0).toString())};
    case ReaderCall::GetBankCardInfo: {
        BankSlotValues values;
        const bool found = card.GetBankCardInfo(a.value(0).toInt(), values);
        // The order is the found flag, then the four texts, as the header lists for
        // GetBankCardInfo.
        return {found, values.account, values.name, values.idCard, values.phone};
    }
    case ReaderCall::SetBankCardInfo:
        return {card.SetBankCardInfo(a.value(0).toInt(),
            a.value(1).toString(),
            a.value(2).toString(),
            a.value(3).toString(),
            a.value(4).toString())};
    case ReaderCall::IsNullCard:
        return {card.IsNullCard(a.value(0).toInt(), a.value(1).toString())};
    // An op not listed here gives an empty value list, which run still reports as success.
    default:
        return {};
    }
}

QVariantList runIdCard(const ReaderCall& call)
{
    const QMutexLocker lock(&s_idCardMutex);
    if (!s_families) {
        s_families = std::make_unique<IdCardFamilies>();
    }
    // The brand is narrowed to 8 bits, so 257 becomes 1.
    const auto brand = static_cast<quint8>(call.args.value(0).toInt());
    if (call.op == ReaderCall::IdDeviceID) {
        return {s_families->ReadDeviceID(brand)};
    }
    TIDCardInfo info;
    // The outcome comes back in info's fields, led by Result and Msg.
    s_families->ReadIDCard(brand, info);
    return {info.Result,
        info.Msg,
        info.Name,
        info.Sex,
        info.Nation,
        info.Born,
        info.Address,
        info.IDCardNo,
        info.GrantDept,
        info.UserLife,
        info.PhotoFile};
}

} // namespace

namespace ReaderOps
{

ReaderResult run(const ReaderCall& call)
{
    ReaderResult result;
    try {
        switch (call.op) {
        case ReaderCall::IdDeviceID:
        case ReaderCall::IdReadCard:
            result.values = runIdCard(call);
            break;
        case ReaderCall::ReadOSVersion: {
            const QMutexLocker lock(&s_versionMutex);
            result.values = {TLocalInfo::ReadOSVersion()};
            break;
        }
        default:
            result.values = runOneCard(call);
            break;
        }
        // ok is set only when the operation returned without throwing.
        result.ok = true;
    } catch (const EPlatformError& e) {
        result.error = e.message();
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (...) {
        result.error = u"读卡模块调用出错：未知的异常"_s;
    }
    return result;
}

QString library(const ReaderCall& call)
{
    switch (call.op) {
    case ReaderCall::IdDeviceID:
    case ReaderCall::IdReadCard:
        // Brand 1 maps to SRIDreadcard and any other brand to SynIDCardAPI; every membership-card
        // op maps to dcrf32.
        return call.args.value(0).toInt() == 1 ? u"SRIDreadcard"_s : u"SynIDCardAPI"_s;
    case ReaderCall::ReadOSVersion:
        return u"OSVersion"_s;
    default:
        return u"dcrf32"_s;
    }
}

} // namespace ReaderOps
