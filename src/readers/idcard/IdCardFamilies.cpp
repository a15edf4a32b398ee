/*
 * Dispatches device-ID queries and card readings by brand number. Brand 0 builds a fresh
 * TIDCardRead for each call, and brand 1 reuses the one SrIdCard made with this object.
 */
#include "readers/idcard/IdCardFamilies.h"

#include "readers/idcard/SrIdCard.h"
#include "readers/idcard/TIDCardRead.h"

IdCardFamilies::IdCardFamilies()
    : m_srCard(std::make_unique<SrIdCard>())
{
}

IdCardFamilies::~IdCardFamilies() = default;

QString IdCardFamilies::ReadDeviceID(quint8 brand)
{
    switch (brand) {
    case 0:
        return TIDCardRead().GetDeviceID();
    case 1:
        return m_srCard->ReadDeviceID();
    default:
        return {};
    }
}

void IdCardFamilies::ReadIDCard(quint8 brand, TIDCardInfo& info)
{
    // Cleared first, so an unknown brand or a failed reading leaves Result false.
    info.Result = false;
    if (brand == 0) {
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
        // The validity is joined as begin, '-', end, so "A" and "B" give "A-B".
        info.UserLife = reader.UserLifeBegin() + u'-' + reader.UserLifeEnd();
        info.PhotoFile = reader.PhotoFileName();
    } else if (brand == 1) {
        m_srCard->ReadIDCard(info);
    }
}
