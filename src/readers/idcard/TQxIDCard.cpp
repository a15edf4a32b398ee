#include "readers/idcard/TQxIDCard.h"

#include "platform/core/AppPaths.h"
#include "platform/ini/TIniFile.h"
#include "readers/idcard/SrIdCard.h"
#include "readers/idcard/TIDCardRead.h"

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

} // namespace

TQxIDCard& TQxIDCard::GetIDCard()
{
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
    : m_srCard(std::make_unique<SrIdCard>())
{
    LoadDeviceBrand();
}

TQxIDCard::~TQxIDCard() = default;

void TQxIDCard::LoadDeviceBrand()
{
    m_deviceBrand = static_cast<quint8>(configIni().readInteger(kSection, kKey, 0) & 0xFF);
}

void TQxIDCard::SaveDeviceBrand()
{
    configIni().writeInteger(kSection, kKey, m_deviceBrand);
}

void TQxIDCard::SetDeviceBrand(quint8 brand)
{
    if (brand == m_deviceBrand) {
        return;
    }
    m_deviceBrand = brand;
    SaveDeviceBrand();
}

QString TQxIDCard::ReadDeviceID()
{
    switch (m_deviceBrand) {
    case 0:
        return TIDCardRead().GetDeviceID();
    case 1:
        return m_srCard->ReadDeviceID();
    default:
        return {};
    }
}

QString TQxIDCard::GetDeviceID()
{
    const quint8 saved = m_deviceBrand;
    try {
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
    if (m_deviceBrand == 0) {
        TIDCardRead reader;
        QString message;
        info.Result = reader.ReadCard(message);
        if (!info.Result) {
            info.Msg = message;
            return;
        }
        info.Name = reader.Name();
        info.Sex = reader.Sex();
        info.Nation = reader.Nation();
        info.Born = reader.Born();
        info.Address = reader.Address();
        info.IDCardNo = reader.IDCardNo();
        info.GrantDept = reader.GrantDept();
        info.UserLife = reader.UserLifeBegin() + u'-' + reader.UserLifeEnd();
        info.PhotoFile = reader.PhotoFileName();
    } else if (m_deviceBrand == 1) {
        m_srCard->ReadIDCard(info);
    }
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
    info.PhotoFile.clear();
    return info;
}
