/*
 * Keeps one process-wide identity-card object that remembers the reader family chosen in
 * Config.ini. It forwards each device-ID query or card reading to the reader module's
 * identity-card lane. A failed call becomes an EIDCardReadError in this process, and the answer's
 * positional values are unpacked into TIDCardInfo.
 */
#include "readers/idcard/TQxIDCard.h"

#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "readers/idcard/TIDCardRead.h"
#include "readers/remote/ReaderClient.h"

#include <QMutex>

using namespace Qt::StringLiterals;

namespace
{

const QString kSection = u"UseDeviceBrand"_s;
const QString kKey = u"IDCard"_s;

QMutex s_instanceMutex;
std::unique_ptr<TQxIDCard> s_instance; // guarded by s_instanceMutex

TIniFile configIni()
{
    return TIniFile(AppPaths::programFile(u"Config.ini"_s));
}

// Runs one call of the identity-card libraries in the reader module.
QVariantList callFamily(ReaderCall::Op op, quint8 brand)
{
    const ReaderResult result = ReaderClient::lane(ReaderClient::Lane::IdentityCard).call({op, {int(brand)}});
    if (!result.ok) {
        throw EIDCardReadError(result.error);
    }
    return result.values;
}

} // namespace

TQxIDCard& TQxIDCard::GetIDCard()
{
    // Created on first use under the mutex, so two threads asking at once get the same object.
    QMutexLocker lock(&s_instanceMutex);
    if (!s_instance) {
        s_instance = std::make_unique<TQxIDCard>();
    }
    return *s_instance;
}

QMutex& TQxIDCard::lock()
{
    static QMutex mutex;
    return mutex;
}

TQxIDCard::TQxIDCard()
{
    LoadDeviceBrand();
}

TQxIDCard::~TQxIDCard() = default;

void TQxIDCard::LoadDeviceBrand()
{
    // Only the low byte is kept, so a stored 257 loads as brand 1.
    m_deviceBrand = static_cast<quint8>(configIni().readInteger(kSection, kKey, 0) & 0xFF);
}

void TQxIDCard::SaveDeviceBrand()
{
    configIni().writeInteger(kSection, kKey, m_deviceBrand);
}

void TQxIDCard::SetDeviceBrand(quint8 brand)
{
    // Config.ini is written only when the brand actually changes.
    if (brand == m_deviceBrand) {
        return;
    }
    m_deviceBrand = brand;
    SaveDeviceBrand();
}

QString TQxIDCard::ReadDeviceID()
{
    // Brands above 1 answer empty without a call to the module.
    if (m_deviceBrand > 1) {
        return {};
    }
    return callFamily(ReaderCall::IdDeviceID, m_deviceBrand).value(0).toString();
}

QString TQxIDCard::GetDeviceID()
{
    const quint8 saved = m_deviceBrand;
    try {
        // Tries brand 0, then brand 1; the first that answers an ID stays selected and saved, so
        // later readings use it.
        for (const quint8 brand : {quint8(0), quint8(1)}) {
            SetDeviceBrand(brand);
            const QString id = ReadDeviceID();
            if (!id.isEmpty()) {
                return id;
            }
        }
    } catch (...) {
        // A library that fails ends the search: the family in use before stays in use.
        SetDeviceBrand(saved);
        throw;
    }
    SetDeviceBrand(saved);
    return {};
}

void TQxIDCard::ReadIDCard(TIDCardInfo& info)
{
    info.Result = false;
    if (m_deviceBrand > 1) {
        return;
    }
    const QVariantList v = callFamily(ReaderCall::IdReadCard, m_deviceBrand);
    // Values are positional, and value() gives an empty QVariant past the end, so a short answer
    // leaves Result false and the texts empty.
    info.Result = v.value(0).toBool();
    info.Msg = v.value(1).toString();
    info.Name = v.value(2).toString();
    info.Sex = v.value(3).toString();
    info.Nation = v.value(4).toString();
    info.Born = v.value(5).toString();
    info.Address = v.value(6).toString();
    info.IDCardNo = v.value(7).toString();
    info.GrantDept = v.value(8).toString();
    info.UserLife = v.value(9).toString();
    info.PhotoFile = v.value(10).toString();
}

TIDCardInfo TQxIDCard::GetIDCardInfo()
{
    TIDCardInfo info;
    ReadIDCard(info);
    info.PhotoInfo = info.PhotoFile;
    return info;
}

TIDCardInfo TQxIDCard::GetIDCardTextInfo()
{
    TIDCardInfo info;
    ReadIDCard(info);
    // The text-only form drops the photo path, and PhotoInfo is never set here.
    info.PhotoFile.clear();
    return info;
}
