#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

/// One operation of a vendor reader library, as Korvane hands it to the reader module (KorvaneReaders), and
/// its result. Both travel as one frame each on the module's pipe (encode/decode below).
///
/// The values of a call and of its result are a flat list of the four kinds the operations take and give:
/// bool, integer (qint64), text and date, each behind a tag byte. Nothing nests, at most MaxValues values
/// and MaxTextBytes bytes of UTF-8 per text; anything else is no frame of this protocol. Every frame carries
/// the number of the call it belongs to, so that bytes the module sends for anything but the running call
/// are never taken for its answer.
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

    /// Most values in one call or result.
    static constexpr int MaxValues = 16;
    /// Most bytes of one text (UTF-8).
    static constexpr int MaxTextBytes = 8192;
    /// Most characters of a library name the module reports (it lands in the texts of failures).
    static constexpr int MaxLibraryNameChars = 64;

    Op op = GetICId;
    QVariantList args; ///< bool, integer, text or date values only
    quint32 id = 0; ///< the call's number on its pipe, set by the sender

    /// @return the frame's payload; a value of another kind is sent as its text.
    QByteArray encode() const;
    /// @return false when @p bytes is no call.
    static bool decode(const QByteArray& bytes, ReaderCall& call);

    /// The module's note that call @p id enters the library @p stem (see ReaderNotes).
    static QByteArray encodeNote(quint32 id, const QString& stem);
    /// @param stem set to the library's name, cut to MaxLibraryNameChars characters
    /// @return false when @p bytes is no note of call @p id.
    static bool decodeNote(const QByteArray& bytes, quint32 id, QString& stem);
};

/// The outcome of a ReaderCall. values is undefined unless ok; error is the exception's text otherwise.
struct ReaderResult {
    bool ok = false;
    QString error;
    QVariantList values; ///< bool, integer, text or date values only

    /// @return the frame's payload for call @p id.
    QByteArray encode(quint32 id) const;
    /// @return false when @p bytes is not a result of call @p id in the form encode() writes.
    static bool decode(const QByteArray& bytes, quint32 id, ReaderResult& result);

    static ReaderResult failure(const QString& message)
    {
        ReaderResult result;
        result.error = message;
        return result;
    }
};
