#pragma once

#include "platform/ui/EPlatformError.h"

#include <QByteArray>
#include <QString>
#include <memory>

class VendorLibrary;

/// A failure of the first reader family's library: it cannot be loaded or lacks a function.
class EIDCardReadError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

/// The identity-card reader of the first family (libSynIDCardAPI.so), made for one operation: the
/// constructor loads and binds the library, the destructor releases it. Not thread-safe; callers hold the
/// identity-card lock of TQxIDCard.
class TIDCardRead
{
public:
    /// @throws EIDCardReadError when the library cannot be loaded or lacks a function
    TIDCardRead();
    ~TIDCardRead();

    /// Finds the reader, opens its port, sets the formats and reads the card into the record; the port is
    /// closed again once it was opened.
    /// @param message cleared, then set to why the reading failed
    /// @return true when the card was read
    bool ReadCard(QString& message);
    /// @return the last nine characters of the reader's SAM ID (all of it when shorter), or empty.
    QString GetDeviceID();
    /// @return the status text of a code of Syn_OpenPort or Syn_ReadMsg.
    static QString GetRetMsg(int code);

    // Fields of the record last read: up to the first zero byte, trimmed.
    QString Name() const;
    QString Sex() const;
    QString Nation() const;
    QString Born() const;
    QString Address() const;
    QString IDCardNo() const;
    QString GrantDept() const;
    QString UserLifeBegin() const;
    QString UserLifeEnd() const;
    QString PhotoFileName() const;

private:
    bool SetFormats();
    QString GetSAMID();
    QString field(int offset, int size) const;

    using VoidFn = int (*)();
    using IntFn = int (*)(int);
    using IntIntFn = int (*)(int, int);
    using PathFn = int (*)(int, const char*);
    using BufferFn = int (*)(int, unsigned char*, int);
    using ReadMsgFn = int (*)(int, int, unsigned char*);
    using SamIdFn = int (*)(int, char*, int);

    std::unique_ptr<VendorLibrary> m_lib;
    VoidFn Syn_FindReader = nullptr;
    IntFn Syn_OpenPort = nullptr;
    IntFn Syn_ClosePort = nullptr;
    IntFn Syn_SetSexType = nullptr;
    IntFn Syn_SetNationType = nullptr;
    IntFn Syn_SetBornType = nullptr;
    IntFn Syn_SetUserLifeBType = nullptr;
    IntIntFn Syn_SetUserLifeEType = nullptr;
    PathFn Syn_SetPhotoPath = nullptr;
    IntFn Syn_SetPhotoType = nullptr;
    IntFn Syn_SetPhotoName = nullptr;
    BufferFn Syn_StartFindIDCard = nullptr;
    BufferFn Syn_SelectIDCard = nullptr;
    ReadMsgFn Syn_ReadMsg = nullptr;
    SamIdFn Syn_GetSAMIDToStr = nullptr;
    QByteArray m_record; ///< the card-data record, 547 bytes
};
