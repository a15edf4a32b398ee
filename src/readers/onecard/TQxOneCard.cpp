/*
 * Drives a contactless card reader through functions bound by name from the dcrf32 library, and
 * maps membership records and nine bank slots onto fixed sectors and blocks. Reader operations
 * open the reader through the scoped OpenReader, check for a card, authenticate the sector with
 * SectorKey, read or write blocks of 32 hexadecimal digits and close the reader on every exit.
 * m_deviceHandle is the device state the private helpers share. The static helpers convert between
 * text, GBK bytes, hexadecimal digits and padded blocks; bank-slot building runs them both ways to
 * check data before anything is written.
 */
#include "readers/onecard/TQxOneCard.h"

#include "platform/text/HexDigit.h"
#include "platform/text/TextUtils.h"
#include "readers/loader/VendorLibrary.h"

#include <QMutex>
#include <cctype>
#include <climits>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kPort = 100;
constexpr int kBaud = 115200;
// Longest GBK text kept in a record: with the length byte it makes 16 bytes, the 32 hexadecimal
// digits of one block.
constexpr int kRecordBytes = 15;
// The account block spends 2 of its 32 digits on "00" and the phone block 2 on its count, leaving
// 30 digits for each value.
constexpr int kMaxDigits = 30;

QMutex s_instanceMutex;
std::unique_ptr<TQxOneCard> s_instance; // guarded by s_instanceMutex

bool ok(int16_t status)
{
    return static_cast<uint16_t>(status) == 0;
}

// Closes the reader when an operation ends, also when an exception passes.
class OpenReader
{
public:
    // When OpenDevice throws, no OpenReader exists and CloseDevice is skipped; m_deviceHandle then
    // already holds the negative result.
    explicit OpenReader(TQxOneCard& card)
        : m_card(card)
        , m_handle(card.OpenDevice())
    {
    }
    ~OpenReader()
    {
        m_card.CloseDevice();
    }
    int handle() const
    {
        return m_handle;
    }

private:
    TQxOneCard& m_card;
    int m_handle;
};

// Reads the digits at at and at + 1, e.g. "4A" gives 4 * 16 + 10 = 74; callers keep at + 1 inside
// the array.
int hexPair(const QByteArray& hex, qsizetype at)
{
    const int high = Text::hexDigitValue(static_cast<uchar>(hex.at(at)));
    const int low = Text::hexDigitValue(static_cast<uchar>(hex.at(at + 1)));
    if (high < 0 || low < 0) {
        throw EOneCardError(u"'%1' is not a valid integer value"_s.arg(QString::fromLatin1(hex.mid(at, 2))));
    }
    return high * 16 + low;
}

// StrToInt of a short decimal text, raising the conversion error.
int decimal(const QByteArray& text)
{
    qint64 value = 0;
    // Text starting with '$' or containing 'x' is refused as well as anything beyond int, so "05"
    // gives 5 but a hexadecimal form never passes.
    if (!Text::parseInteger(QString::fromLatin1(text), &value) || text.startsWith('$') || text.contains('x')
        || value < INT_MIN || value > INT_MAX) {
        throw EOneCardError(u"'%1' is not a valid integer value"_s.arg(QString::fromLatin1(text)));
    }
    return static_cast<int>(value);
}

bool isDigits(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// Bytes up to 0x20 count as blanks, so spaces, NULs and other control bytes are cut from both
// ends.
QByteArray trimBytes(const QByteArray& bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && static_cast<uchar>(bytes.at(begin)) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<uchar>(bytes.at(end - 1)) <= 0x20) {
        --end;
    }
    return bytes.mid(begin, end - begin);
}

bool isBlank(const QByteArray& value)
{
    // Empty, 32 '0' digits (hexadecimal form) or 16 zero bytes (text form) count as holding
    // nothing.
    return value.isEmpty() || value == QByteArray(32, '0') || value == QByteArray(16, '\0');
}

} // namespace

TQxOneCard& TQxOneCard::GetOneCard()
{
    QMutexLocker lock(&s_instanceMutex);
    // s_instance stays null when the constructor throws, so the next call tries to load the
    // library again.
    if (!s_instance) {
        s_instance.reset(new TQxOneCard());
    }
    return *s_instance;
}

QMutex& TQxOneCard::lock()
{
    static QMutex mutex;
    return mutex;
}

/// Loads the library and binds its functions by name; dc_halt is never called and may be missing.
TQxOneCard::TQxOneCard()
    : m_lib(std::make_unique<VendorLibrary>(u"dcrf32"_s))
{
    // A throw here leaves GetOneCard without an instance; m_lib is already built and releases the
    // library as the exception unwinds.
    if (!m_lib->isLoaded()) {
        throw EOneCardError(m_lib->loadErrorText());
    }
    // The target type comes from the member's own declared type, so each binding casts to the
    // signature that member was declared with.
    auto bind = [this](auto& entry, const char* name) {
        entry = m_lib->function<std::remove_reference_t<decltype(entry)>>(name);
        if (!entry) {
            throw EOneCardError(m_lib->functionErrorText(name));
        }
    };
    bind(dc_init, "dc_init");
    bind(dc_exit, "dc_exit");
    bind(dc_card, "dc_card");
    bind(dc_load_key_hex, "dc_load_key_hex");
    bind(dc_authentication, "dc_authentication");
    bind(dc_read_hex, "dc_read_hex");
    bind(dc_write_hex, "dc_write_hex");
    dc_halt = m_lib->function<HandleFn>("dc_halt");
    bind(dc_reset, "dc_reset");
    bind(dc_beep, "dc_beep");
}

TQxOneCard::~TQxOneCard()
{
    CloseDevice();
}

int TQxOneCard::OpenDevice()
{
    // A handle of 0 is returned, not thrown; later steps treat it as no reader through their >= 1,
    // > 0 and != 0 tests.
    m_deviceHandle = dc_init(kPort, kBaud);
    if (m_deviceHandle < 0) {
        throw EOneCardError(u"请检查是否连接了读卡器！"_s);
    }
    return m_deviceHandle;
}

void TQxOneCard::CloseDevice()
{
    // Only a positive handle is reset and released; setting -1 afterwards makes a second call, as
    // from the destructor, do nothing.
    if (m_deviceHandle > 0) {
        dc_reset(m_deviceHandle, 10);
        dc_exit(m_deviceHandle);
    }
    m_deviceHandle = -1;
}

QString TQxOneCard::GetCardSN()
{
    uint32_t serial = 0;
    if (m_deviceHandle >= 1 && ok(dc_card(m_deviceHandle, 1, &serial))) {
        return QString::number(serial);
    }
    return {};
}

bool TQxOneCard::AuthSector(int sector)
{
    // && stops at the first failure, so no authentication follows a refused key load; the card is
    // asked for again before the key.
    return m_deviceHandle >= 1 && !GetCardSN().isEmpty() && ok(dc_load_key_hex(m_deviceHandle, 0, sector, SectorKey))
        && ok(dc_authentication(m_deviceHandle, 0, sector));
}

QByteArray TQxOneCard::ReadBlock(int block, bool asText)
{
    // 32 hexadecimal digits and a terminator; qstrnlen stops at the first NUL, so a shorter answer
    // is not read past.
    char buffer[33] = {};
    if (!ok(dc_read_hex(m_deviceHandle, block, buffer))) {
        return {};
    }
    QByteArray data(buffer, qstrnlen(buffer, sizeof buffer));
    // Text form turns the digit pairs into bytes first, so the 0xFF fill is trimmed; hexadecimal
    // form trims trailing 'F' digits instead.
    if (asText) {
        data = HexToText(data);
    }
    return TrimPadding(data, asText);
}

bool TQxOneCard::WriteBlock(int block, const QByteArray& data, bool asText)
{
    const QByteArray hex = PadBlock(asText ? StrToHex(data) : data);
    return ok(dc_write_hex(m_deviceHandle, block, hex.constData()));
}

bool TQxOneCard::Beep(int duration)
{
    const OpenReader reader(*this);
    return reader.handle() != 0 && ok(dc_beep(m_deviceHandle, duration));
}

bool TQxOneCard::IsQxCard()
{
    const OpenReader reader(*this);
    return reader.handle() != 0 && !GetCardSN().isEmpty() && AuthSector(0);
}

QString TQxOneCard::GetICId()
{
    const OpenReader reader(*this);
    return GetCardSN();
}

// A getter's record without its length byte; empty without a card or key.
QByteArray TQxOneCard::readRecord(int sector, int block)
{
    const OpenReader reader(*this);
    if (GetCardSN().isEmpty() || !AuthSector(sector)) {
        return {};
    }
    return ReadBlock(block, true).mid(1);
}

bool TQxOneCard::writeRecord(int sector, int block, const QByteArray& record)
{
    const OpenReader reader(*this);
    if (GetCardSN().isEmpty() || !AuthSector(sector)) {
        return false;
    }
    return WriteBlock(block, record, true);
}

QString TQxOneCard::GetOneCardNum()
{
    return Text::fromGbk(readRecord(15, 62));
}

QString TQxOneCard::GetTollDate()
{
    // A date record reads back as 13 bytes plus three 0xFF: ReadBlock trims the fill, readRecord
    // drops byte 0 and trimBytes removes the two zero bytes, leaving the 10-character date.
    return Text::fromGbk(trimBytes(readRecord(14, 56)));
}

QString TQxOneCard::GetExpiryDate()
{
    return Text::fromGbk(trimBytes(readRecord(14, 57)));
}

QString TQxOneCard::GetHeadOffice()
{
    return Text::fromGbk(readRecord(14, 58));
}

QString TQxOneCard::GetSubsidiaries()
{
    return Text::fromGbk(readRecord(13, 54));
}

bool TQxOneCard::SetOneCardNum(const QString& value)
{
    return writeRecord(15, 62, TextRecord(value));
}

bool TQxOneCard::SetTollDate(const QDate& date)
{
    return writeRecord(14, 56, DateRecord(date));
}

bool TQxOneCard::SetExpiryDate(const QDate& date)
{
    return writeRecord(14, 57, DateRecord(date));
}

bool TQxOneCard::SetHeadOffice(const QString& value)
{
    return writeRecord(14, 58, TextRecord(value));
}

bool TQxOneCard::SetSubsidiaries(const QString& value)
{
    return writeRecord(13, 54, TextRecord(value));
}

QByteArray TQxOneCard::TextRecord(const QString& text)
{
    // A cut inside a character would read back garbled: keep whole GBK characters only.
    const QByteArray bytes = Text::toGbk(text);
    // At most 1 + 15 bytes, which fills one block exactly; the getters skip byte 0 and do not use
    // its count.
    return char(bytes.size() & 0xFF) + Text::toGbk(Text::cutGbk(text, kRecordBytes));
}

QByteArray TQxOneCard::DateRecord(const QDate& date)
{
    return char(12) + date.toString(u"yyyy-MM-dd"_s).toLatin1() + QByteArray(2, '\0');
}

bool TQxOneCard::GetBankSlotBlocks(int bankID, BankSlot& slot)
{
    int detail = 0;
    switch (bankID) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
        detail = bankID + 3;
        break;
    case 10:
        detail = 10;
        break;
    case 12:
        detail = 6;
        break;
    default:
        return false;
    }
    // Blocks are numbered four per sector, so block n sits in sector n / 4. bankID 5: account
    // block 5 in sector 1, detail sector 8 with blocks 32, 33 and 34; bankID 12: block 12 in
    // sector 3, detail sector 6 with blocks 24 to 26.
    slot.accountSector = bankID / 4;
    slot.accountBlock = bankID;
    slot.detailSector = detail;
    slot.nameBlock = detail * 4;
    slot.identityBlock = detail * 4 + 1;
    slot.phoneBlock = detail * 4 + 2;
    return true;
}

BankSlotValues TQxOneCard::DecodeBankSlot(
    const QByteArray& accountHex, const QByteArray& nameText, const QByteArray& identityHex, const QByteArray& phoneHex)
{
    BankSlotValues values;
    if (!nameText.isEmpty()) {
        // The account's digit count is byte 0 of the name block; the digits follow the "00" prefix
        // of the account block.
        values.account = QString::fromLatin1(accountHex.mid(2, static_cast<uchar>(nameText.at(0))));
        values.name = Text::fromGbk(nameText.mid(1));
    }
    if (!identityHex.isEmpty()) {
        values.idCard =
            QString::fromLatin1(HexToDecPairs(identityHex.left(16))) + Text::fromGbk(HexToText(identityHex.mid(16)));
    }
    if (!phoneHex.isEmpty()) {
        // The phone block starts with its digit count in two decimal digits, e.g. "11" followed by
        // eleven digits.
        const int count = decimal(phoneHex.left(2));
        values.phone = count > 0 ? QString::fromLatin1(phoneHex.mid(2, count)) : QString();
    }
    return values;
}

bool TQxOneCard::BuildBankSlot(
    const QString& account, const QString& name, const QString& idCard, const QString& phone, BankSlotImage& image)
{
    const QString trimmedAccount = Text::trim(account);
    const QString trimmedName = Text::trim(name);
    const QString trimmedId = Text::trim(idCard);
    const QString trimmedPhone = Text::trim(phone);
    if (!isDigits(trimmedAccount) || !isDigits(trimmedPhone)) {
        return false;
    }
    BankSlotImage built;
    try {
        built.account = PadBlock("00" + trimmedAccount.toLatin1());
        const QByteArray nameBytes = char(trimmedAccount.size() & 0xFF) + Text::toGbk(Text::cutGbk(trimmedName, 15));
        built.name = PadBlock(StrToHex(nameBytes));
        // An 18-character number gives 16 digits for its first 16 characters and 4 for the last
        // two, 20 of the 32.
        built.identity =
            PadBlock(DecPairsToHex(trimmedId.left(16).toLatin1()) + StrToHex(Text::toGbk(trimmedId.mid(16))));
        built.phone =
            PadBlock(QByteArray::number(trimmedPhone.size()).rightJustified(2, '0') + trimmedPhone.toLatin1());
        // What a later reading would give must be what was asked for.
        const BankSlotValues back = DecodeBankSlot(TrimPadding(built.account, false),
            TrimPadding(HexToText(built.name), true),
            TrimPadding(built.identity, false),
            TrimPadding(built.phone, false));
        // Whatever the blocks could not hold or would change, such as an identity number too long
        // for 32 digits, shows here as a difference.
        if (back.account != trimmedAccount.left(kMaxDigits) || back.idCard != trimmedId
            || back.phone != trimmedPhone.left(kMaxDigits) || back.name != Text::cutGbk(trimmedName, 15)) {
            return false;
        }
    } catch (const EOneCardError&) {
        return false;
    }
    image = built;
    return true;
}

bool TQxOneCard::GetBankCardInfo(int bankID, BankSlotValues& values)
{
    values = {};
    BankSlot slot;
    if (!GetBankSlotBlocks(bankID, slot)) {
        return false;
    }
    const OpenReader reader(*this);
    if (GetCardSN().isEmpty() || !AuthSector(slot.accountSector)) {
        return false;
    }
    const QByteArray accountHex = ReadBlock(slot.accountBlock, false);
    // The detail blocks lie in another sector, which needs its own authentication after the
    // account block is read.
    if (!AuthSector(slot.detailSector)) {
        return false;
    }
    const QByteArray nameText = ReadBlock(slot.nameBlock, true);
    const QByteArray identityHex = ReadBlock(slot.identityBlock, false);
    const QByteArray phoneHex = ReadBlock(slot.phoneBlock, false);
    values = DecodeBankSlot(accountHex, nameText, identityHex, phoneHex);
    return true;
}

bool TQxOneCard::SetBankCardInfo(
    int bankID, const QString& account, const QString& name, const QString& idCard, const QString& phone)
{
    BankSlot slot;
    BankSlotImage image;
    // The blocks are built and checked before the reader is opened, so data that fails the check
    // never reaches the card.
    if (!GetBankSlotBlocks(bankID, slot) || !BuildBankSlot(account, name, idCard, phone, image)) {
        return false;
    }
    const OpenReader reader(*this);
    return !GetCardSN().isEmpty() && AuthSector(slot.accountSector)
        && WriteBlock(slot.accountBlock, image.account, false) && AuthSector(slot.detailSector)
        && WriteBlock(slot.nameBlock, image.name, false) && WriteBlock(slot.identityBlock, image.identity, false)
        && WriteBlock(slot.phoneBlock, image.phone, false);
}

QByteArray TQxOneCard::GetBankSlotData(int bankID)
{
    BankSlot slot;
    if (!GetBankSlotBlocks(bankID, slot)) {
        return {};
    }
    const OpenReader reader(*this);
    if (GetCardSN().isEmpty() || !AuthSector(slot.accountSector)) {
        return {};
    }
    const QByteArray account = ReadBlock(slot.accountBlock, false);
    // The blocks are asked in order account, name, identity, phone; the first non-blank one
    // answers, the name in text form, the others as hexadecimal digits.
    if (!isBlank(account)) {
        return account;
    }
    if (!AuthSector(slot.detailSector)) {
        return {};
    }
    const QByteArray name = ReadBlock(slot.nameBlock, true);
    if (!isBlank(name)) {
        return name;
    }
    const QByteArray identity = ReadBlock(slot.identityBlock, false);
    if (!isBlank(identity)) {
        return identity;
    }
    const QByteArray phone = ReadBlock(slot.phoneBlock, false);
    return isBlank(phone) ? QByteArray() : phone;
}

int TQxOneCard::IsNullCard(int bankID, const QString& bankNumberList)
{
    {
        // The reader is opened here only to test the handle and is closed at the scope's end; each
        // later step opens it again.
        const OpenReader reader(*this);
        if (reader.handle() == 0) {
            return 1;
        }
    }
    if (Text::trim(GetICId()).isEmpty()) {
        return 2;
    }
    // A number that names no sector cannot authenticate: the library is not asked for it.
    if (bankID < 0 || bankID > 15) {
        return 3;
    }
    {
        const OpenReader reader(*this);
        if (!AuthSector(bankID)) {
            return 3;
        }
    }
    if (!GetTollDate().isEmpty()) {
        return 4;
    }
    // Each non-empty entry between '|' is a slot number, e.g. "1|5|" checks slots 1 and 5; text
    // that does not convert becomes 0, which names no slot and is skipped.
    const QStringList entries = bankNumberList.split(u'|');
    for (const QString& entry : entries) {
        if (entry.isEmpty()) {
            continue;
        }
        qint64 number = 0;
        if (!Text::parseInteger(entry, &number) || number < INT_MIN || number > INT_MAX) {
            number = 0;
        }
        BankSlot slot;
        if (!GetBankSlotBlocks(static_cast<int>(number), slot)) {
            continue;
        }
        const QByteArray data = trimBytes(GetBankSlotData(static_cast<int>(number)));
        if (!data.isEmpty() && data != QByteArray(32, '0')) {
            return 4;
        }
    }
    return 0;
}

QByteArray TQxOneCard::TrimPadding(const QByteArray& data, bool asText)
{
    // e.g. "3132FFFF" in hexadecimal form gives "3132"; only upper-case 'F' counts as fill.
    const char fill = asText ? char(0xFF) : 'F';
    qsizetype end = data.size();
    while (end > 0 && data.at(end - 1) == fill) {
        --end;
    }
    return data.left(end);
}

QByteArray TQxOneCard::PadBlock(const QByteArray& hex)
{
    // e.g. "0012345" becomes those 7 digits followed by 25 'F'.
    QByteArray block(32, 'F');
    const qsizetype n = qMin<qsizetype>(hex.size(), 32);
    block.replace(0, n, hex.left(n));
    return block;
}

QByteArray TQxOneCard::DecPairsToHex(const QByteArray& digits)
{
    QByteArray out;
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const QByteArray pair = digits.mid(i, 2);
        if (!std::isdigit(static_cast<uchar>(pair.at(0))) || !std::isdigit(static_cast<uchar>(pair.at(1)))) {
            throw EOneCardError(u"'%1' is not a valid integer value"_s.arg(QString::fromLatin1(pair)));
        }
        // Each pair is read as a decimal number and written as two upper-case hexadecimal digits:
        // "19" gives "13", "07" gives "07".
        out.append(QByteArray::number(pair.toInt(), 16).rightJustified(2, '0').toUpper());
    }
    return out;
}

QByteArray TQxOneCard::HexToDecPairs(const QByteArray& hex)
{
    QByteArray out;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        // The reverse of DecPairsToHex: "13" gives "19", while a byte above 99 such as "FF" gives
        // three digits, "255".
        out.append(QByteArray::number(hexPair(hex, i)).rightJustified(2, '0'));
    }
    return out;
}

QByteArray TQxOneCard::HexToText(const QByteArray& hex)
{
    QByteArray out;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        out.append(char(hexPair(hex, i)));
    }
    return out;
}

QByteArray TQxOneCard::StrToHex(const QByteArray& bytes)
{
    return bytes.toHex().toUpper();
}
