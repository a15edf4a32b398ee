#pragma once

#include "readers/idcard/TIDCardInfo.h"

#include <QString>
#include <memory>

class VendorLibrary;

/// The identity-card reader of the second family: libSRIDreadcard.so (readCard, getDeviceInfo) and its
/// photo decoder libWltRS.so (GetBmp). Both are bound when the object is made; a library missing then is
/// looked up again by the next operation, so a reader installed later works without a restart.
/// Not thread-safe; callers hold the identity-card lock of TQxIDCard.
class SrIdCard
{
public:
    SrIdCard();
    ~SrIdCard();

    /// Reads the card: fields up to their first zero byte, untrimmed; the photo as "sr" + time stamp +
    /// ".bmp" in the current folder when the decoder wrote it.
    /// @throws EIDCardReadError when a library cannot be loaded or lacks a function
    void ReadIDCard(TIDCardInfo& info);
    /// @return the device ID (at most 16 bytes up to the first zero), or empty when none answers.
    /// @throws EIDCardReadError as ReadIDCard
    QString ReadDeviceID();

    /// @return the code in decimal followed by its text (" 读取成功" for 0, " 未知状态" for an unknown code).
    static QString GetSrRetMsg(int code);

private:
    /// Binds whatever is not bound yet. @throws EIDCardReadError with the first failure
    void bind();
    /// @return true when GetBmp(baseName + ".wlt", 2) wrote the photo.
    bool WltToBmp(const QString& baseName);

    using ReadCardFn = int (*)(char*, int);
    using DeviceInfoFn = int (*)(char*);
    using GetBmpFn = int (*)(const char*, int);

    std::unique_ptr<VendorLibrary> m_reader;
    std::unique_ptr<VendorLibrary> m_decoder;
    ReadCardFn readCard = nullptr;
    DeviceInfoFn getDeviceInfo = nullptr;
    GetBmpFn GetBmp = nullptr;
};
