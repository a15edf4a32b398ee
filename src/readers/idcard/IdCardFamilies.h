#pragma once

#include "readers/idcard/TIDCardInfo.h"

#include <QString>
#include <memory>

class SrIdCard;

/// The library side of the identity-card readers: one device-ID query or one reading with the family named
/// by the caller (0: libSynIDCardAPI.so, loaded for each operation; 1: libSRIDreadcard.so and libWltRS.so,
/// bound when the object is made and again by an operation that finds them missing). Runs in the reader
/// module; TQxIDCard keeps the family and asks it. Not thread-safe.
class IdCardFamilies
{
public:
    IdCardFamilies();
    ~IdCardFamilies();

    /// @return the device ID of @p brand's reader, or empty when none answers (or @p brand is neither family)
    /// @throws EIDCardReadError when a library cannot be loaded or lacks a function
    QString ReadDeviceID(quint8 brand);
    /// Reads the card with family @p brand into @p info (Result false with Msg when the reading fails;
    /// nothing for another brand).
    /// @throws EIDCardReadError as ReadDeviceID
    void ReadIDCard(quint8 brand, TIDCardInfo& info);

private:
    std::unique_ptr<SrIdCard> m_srCard;
};
