#pragma once

#include "platform/ui/EPlatformError.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <memory>

class QMutex;
class VendorLibrary;

/// A failure of the membership-card reader: the library cannot be loaded or lacks a function, or no reader
/// is attached. Also raised for a number that does not convert.
class EOneCardError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

/// The blocks of one bank slot, as found in the slot table.
struct BankSlot {
    int accountSector = 0;
    int detailSector = 0;
    int accountBlock = 0;
    int nameBlock = 0;
    int identityBlock = 0;
    int phoneBlock = 0;
};

/// The four blocks of a bank slot, each as the 32 hexadecimal digits written to the card.
struct BankSlotImage {
    QByteArray account;
    QByteArray name;
    QByteArray identity;
    QByteArray phone;
};

/// The values of a bank slot as read back.
struct BankSlotValues {
    QString account;
    QString name;
    QString idCard;
    QString phone;
};

/// The membership card on a contactless reader (libdcrf32.so): membership number, dates, head office,
/// subsidiaries and nine bank slots in fixed blocks of a 1 KB card.
///
/// One instance for the run (GetOneCard). Every operation opens the reader, works and closes it again on
/// every path; nothing of the device survives between operations. Operations must not overlap: callers
/// hold lock() around each whole request, the instance's creation included. Texts on the card are GBK.
class TQxOneCard
{
public:
    /// The reader's key of every sector, key mode 0.
    static constexpr const char* SectorKey = "760985207690";

    /// @return the one reader, made (the library loaded) on the first successful call.
    /// @throws EOneCardError when the library cannot be loaded or lacks a called function; the next call
    ///         tries again
    static TQxOneCard& GetOneCard();
    /// The lock that keeps reader operations of several connections apart.
    static QMutex& lock();

    ~TQxOneCard();

    /// Opens the reader. @return the device handle (0 counts as no reader for the later steps)
    /// @throws EOneCardError "请检查是否连接了读卡器！" when the handle is below 0
    int OpenDevice();
    void CloseDevice();

    bool Beep(int duration);
    bool IsQxCard();
    /// @return the card's serial number as unsigned decimal text, or empty when no card answers.
    QString GetICId();

    QString GetOneCardNum();
    QString GetTollDate();
    QString GetExpiryDate();
    QString GetHeadOffice();
    QString GetSubsidiaries();
    bool SetOneCardNum(const QString& value);
    bool SetTollDate(const QDate& date);
    bool SetExpiryDate(const QDate& date);
    bool SetHeadOffice(const QString& value);
    bool SetSubsidiaries(const QString& value);

    /// @return false for a slot outside the table, no card, or a sector that refuses the key.
    bool GetBankCardInfo(int bankID, BankSlotValues& values);
    /// Checks all four blocks before the card is touched (see BuildBankSlot).
    /// @return false for a slot outside the table, data that would not read back, no card, a refused key
    ///         or a failed write (blocks written before it keep their new content)
    bool SetBankCardInfo(
        int bankID, const QString& account, const QString& name, const QString& idCard, const QString& phone);
    /// @return the slot's first stored (not blank) value, or empty.
    QByteArray GetBankSlotData(int bankID);
    /// @return 0 blank card, 1 reader handle 0, 2 no card, 3 the sector numbered @p bankID refuses the key
    ///         (also for a number outside 0..15), 4 the card is in use
    int IsNullCard(int bankID, const QString& bankNumberList);

    /// @return false for a number outside the slot table.
    static bool GetBankSlotBlocks(int bankID, BankSlot& slot);
    /// Builds the four blocks of a bank slot from trimmed values and checks that they read back: account
    /// and phone must be decimal digits (at most 30 are stored), the identity number must read back the
    /// same, the name is cut to whole GBK characters within 15 bytes.
    /// @return false when the data is not right
    static bool BuildBankSlot(
        const QString& account, const QString& name, const QString& idCard, const QString& phone, BankSlotImage& image);
    /// Reads a slot's values from its blocks as read from the card (fill removed).
    /// @throws EOneCardError when the identity or phone block holds a count or pair that is not a number
    static BankSlotValues DecodeBankSlot(const QByteArray& accountHex,
        const QByteArray& nameText,
        const QByteArray& identityHex,
        const QByteArray& phoneHex);
    /// @return a text record: its length (modulo 256) in byte 0, then the text cut to whole GBK characters
    ///         within 15 bytes.
    static QByteArray TextRecord(const QString& text);
    /// @return the record of a date: byte 12, "yyyy-MM-dd" and two zero bytes.
    static QByteArray DateRecord(const QDate& date);

    // Block forms and conversions.
    /// Removes the fill: trailing 0xFF bytes (text form) or trailing upper-case "F" digits (hexadecimal form).
    static QByteArray TrimPadding(const QByteArray& data, bool asText);
    /// @return @p hex laid over 32 "F" digits, cut to 32.
    static QByteArray PadBlock(const QByteArray& hex);
    /// Decimal pairs to hexadecimal bytes; a trailing single character is ignored.
    /// @throws EOneCardError for a pair that is not a decimal number
    static QByteArray DecPairsToHex(const QByteArray& digits);
    /// Hexadecimal pairs to decimal numbers of at least two digits; a trailing single digit is ignored.
    static QByteArray HexToDecPairs(const QByteArray& hex);
    /// Hexadecimal pairs to bytes; a trailing single digit is ignored.
    static QByteArray HexToText(const QByteArray& hex);
    /// Bytes to upper-case hexadecimal pairs.
    static QByteArray StrToHex(const QByteArray& bytes);

private:
    TQxOneCard();

    QString GetCardSN();
    bool AuthSector(int sector);
    QByteArray ReadBlock(int block, bool asText);
    bool WriteBlock(int block, const QByteArray& data, bool asText);
    QByteArray readRecord(int sector, int block);
    bool writeRecord(int sector, int block, const QByteArray& record);

    using InitFn = int32_t (*)(int32_t, int32_t);
    using HandleFn = int16_t (*)(int32_t);
    using CardFn = int16_t (*)(int32_t, int32_t, uint32_t*);
    using LoadKeyFn = int16_t (*)(int32_t, int32_t, int32_t, const char*);
    using AuthFn = int16_t (*)(int32_t, int32_t, int32_t);
    using ReadFn = int16_t (*)(int32_t, int32_t, char*);
    using WriteFn = int16_t (*)(int32_t, int32_t, const char*);
    using HandleIntFn = int16_t (*)(int32_t, int32_t);

    std::unique_ptr<VendorLibrary> m_lib;
    int32_t m_deviceHandle = -1; ///< -1 while no reader is open
    InitFn dc_init = nullptr;
    HandleFn dc_exit = nullptr;
    CardFn dc_card = nullptr;
    LoadKeyFn dc_load_key_hex = nullptr;
    AuthFn dc_authentication = nullptr;
    ReadFn dc_read_hex = nullptr;
    WriteFn dc_write_hex = nullptr;
    HandleFn dc_halt = nullptr; ///< never called; may be missing
    HandleIntFn dc_reset = nullptr;
    HandleIntFn dc_beep = nullptr;
};
