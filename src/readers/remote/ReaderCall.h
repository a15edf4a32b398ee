#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

/// One operation of a vendor reader library, as Korvane hands it to the reader module (KorvaneReaders), and
/// its result. Both travel as one frame each on the module's pipe (encode/decode below).
struct ReaderCall {
    enum Op : quint8 {
        // Membership card (TQxOneCard); arguments and values as the operation of the same name.
        Beep, ///< (int duration) -> bool
        IsQxCard, ///< () -> bool
        GetICId, ///< () -> text
        GetOneCardNum, ///< () -> text
        GetTollDate, ///< () -> text
        GetExpiryDate, ///< () -> text
        GetHeadOffice, ///< () -> text
        GetSubsidiaries, ///< () -> text
        SetOneCardNum, ///< (text) -> bool
        SetTollDate, ///< (date) -> bool
        SetExpiryDate, ///< (date) -> bool
        SetHeadOffice, ///< (text) -> bool
        SetSubsidiaries, ///< (text) -> bool
        GetBankCardInfo, ///< (int bankID) -> bool, account, name, identity number, phone
        SetBankCardInfo, ///< (int bankID, account, name, identity number, phone) -> bool
        IsNullCard, ///< (int bankID, text list) -> int
        // Identity cards (IdCardFamilies).
        IdDeviceID, ///< (int brand) -> text
        IdReadCard, ///< (int brand) -> the TIDCardInfo fields Result, Msg, Name ... UserLife, PhotoFile
        // Machine information (TLocalInfo).
        ReadOSVersion, ///< () -> text
    };

    Op op = GetICId;
    QVariantList args;

    QByteArray encode() const;
    /// @return false when @p bytes is no call.
    static bool decode(const QByteArray& bytes, ReaderCall& call);
};

/// The outcome of a ReaderCall. values is undefined unless ok; error is the exception's text otherwise.
struct ReaderResult {
    bool ok = false;
    QString error;
    QVariantList values;

    QByteArray encode() const;
    /// @return false when @p bytes is no result.
    static bool decode(const QByteArray& bytes, ReaderResult& result);

    static ReaderResult failure(const QString& message)
    {
        ReaderResult result;
        result.error = message;
        return result;
    }
};
