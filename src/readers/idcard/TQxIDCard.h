#pragma once

#include "readers/idcard/TIDCardInfo.h"

#include <QString>

class QMutex;

/// The identity-card front: keeps the reader family (the device brand, [UseDeviceBrand] IDCard of
/// Config.ini, read once when made), searches the families for a device ID and reads cards.
///
/// One instance for the run (GetIDCard), made at Korvane's start. Operations must not overlap: callers hold
/// lock() around each whole request. The libraries are called in the reader module (IdCardFamilies there,
/// through ReaderClient): a library that crashes or hangs fails the operation with the module's text.
class TQxIDCard
{
public:
    /// @return the one instance, made on the first call (Korvane makes it at its start).
    static TQxIDCard& GetIDCard();
    /// The lock that keeps identity-card requests of several connections apart.
    static QMutex& lock();

    TQxIDCard();
    ~TQxIDCard();

    TQxIDCard(const TQxIDCard&) = delete;
    TQxIDCard& operator=(const TQxIDCard&) = delete;

    quint8 deviceBrand() const
    {
        return m_deviceBrand;
    }

    /// Tries family 0, then family 1; the family that answered stays set and saved. When none answers, or
    /// a library fails, the brand saved before is restored (memory and Config.ini).
    /// @return the device ID, or empty when no reader answered
    /// @throws EIDCardReadError when a library cannot be loaded or lacks a function
    QString GetDeviceID();
    /// Reads the card with the current family, with the photo path in PhotoInfo (empty without a photo).
    /// @throws EIDCardReadError as GetDeviceID
    TIDCardInfo GetIDCardInfo();
    /// As GetIDCardInfo, without the photo.
    TIDCardInfo GetIDCardTextInfo();

private:
    void LoadDeviceBrand();
    void SaveDeviceBrand();
    void SetDeviceBrand(quint8 brand);
    QString ReadDeviceID();
    void ReadIDCard(TIDCardInfo& info);

    quint8 m_deviceBrand = 0;
};
