/*
 * Wraps the first family's library for a single operation. The constructor loads it and binds all
 * fifteen entry points, throwing at the first missing one, and the object then serves one reading
 * or one SAM ID query. ReadCard finds the reader, opens its port, sets the output formats and
 * reads a 547-byte record into m_record. The field getters then slice that record at fixed
 * offsets, decode GBK and trim. A scope guard closes the port on every path after it was opened.
 */
#include "readers/idcard/TIDCardRead.h"

#include "platform/text/TextUtils.h"
#include "readers/loader/VendorLibrary.h"
#include "readers/remote/ReaderNotes.h"

#include <type_traits>

using namespace Qt::StringLiterals;

namespace
{

// The record ends with the photo file name field at offset 292, which is 255 bytes long: 292 + 255
// = 547.
constexpr int kRecordSize = 547;
constexpr int kSamIdSize = 201;

// Text of a zero-ended field of at most size bytes.
QByteArray zeroEnded(const char* data, int size)
{
    return QByteArray(data, qstrnlen(data, static_cast<uint>(size)));
}

// Every call of this reader goes to its one library, from the loading on.
std::unique_ptr<VendorLibrary> loadLibrary()
{
    ReaderNotes::enter(u"SynIDCardAPI"_s);
    return std::make_unique<VendorLibrary>(u"SynIDCardAPI"_s);
}

} // namespace

TIDCardRead::TIDCardRead()
    : m_lib(loadLibrary())
    , m_record(kRecordSize, '\0')
{
    if (!m_lib->isLoaded()) {
        throw EIDCardReadError(m_lib->loadErrorText());
    }
    // The lambda takes each member by reference and looks the symbol up with the member's own
    // pointer type, so each declaration in the header fixes the signature used.
    auto bind = [this](auto& entry, const char* name) {
        entry = m_lib->function<std::remove_reference_t<decltype(entry)>>(name);
        if (!entry) {
            throw EIDCardReadError(m_lib->functionErrorText(name));
        }
    };
    bind(Syn_FindReader, "Syn_FindReader");
    bind(Syn_OpenPort, "Syn_OpenPort");
    bind(Syn_ClosePort, "Syn_ClosePort");
    bind(Syn_SetSexType, "Syn_SetSexType");
    bind(Syn_SetNationType, "Syn_SetNationType");
    bind(Syn_SetBornType, "Syn_SetBornType");
    bind(Syn_SetUserLifeBType, "Syn_SetUserLifeBType");
    bind(Syn_SetUserLifeEType, "Syn_SetUserLifeEType");
    bind(Syn_SetPhotoPath, "Syn_SetPhotoPath");
    bind(Syn_SetPhotoType, "Syn_SetPhotoType");
    bind(Syn_SetPhotoName, "Syn_SetPhotoName");
    bind(Syn_StartFindIDCard, "Syn_StartFindIDCard");
    bind(Syn_SelectIDCard, "Syn_SelectIDCard");
    bind(Syn_ReadMsg, "Syn_ReadMsg");
    bind(Syn_GetSAMIDToStr, "Syn_GetSAMIDToStr");
}

TIDCardRead::~TIDCardRead() = default;

bool TIDCardRead::ReadCard(QString& message)
{
    message.clear();
    // Cleared first, so a failed or short reading never leaves the previous card's fields for the
    // getters.
    m_record.fill('\0');
    const int port = Syn_FindReader();
    // Syn_FindReader answers the port number, with 0 meaning no reader.
    if (port == 0) {
        message = u"没有找到读卡器！"_s;
        return false;
    }
    const int opened = Syn_OpenPort(port);
    if (opened != 0) {
        message = GetRetMsg(opened);
        return false;
    }
    // From here on, every return, including the failures below, closes the port through this
    // guard's destructor.
    struct PortCloser {
        TIDCardRead* reader;
        int port;
        ~PortCloser()
        {
            reader->Syn_ClosePort(port);
        }
    } closer {this, port};
    if (!SetFormats()) {
        message = u"设置返回数据格式失败！"_s;
        return false;
    }
    unsigned char found[4] = {};
    unsigned char selected[8] = {};
    // Only Syn_ReadMsg's status decides the outcome of the reading.
    Syn_StartFindIDCard(port, found, 0);
    Syn_SelectIDCard(port, selected, 0);
    const int status = Syn_ReadMsg(port, 0, reinterpret_cast<unsigned char*>(m_record.data()));
    if (status != 0) {
        message = GetRetMsg(status);
        return false;
    }
    return true;
}

bool TIDCardRead::SetFormats()
{
    // Short-circuits: the first setter that does not answer 0 stops the chain, and the reading
    // fails.
    return Syn_SetSexType(1) == 0 && Syn_SetNationType(1) == 0 && Syn_SetBornType(1) == 0
        && Syn_SetUserLifeBType(2) == 0 && Syn_SetUserLifeEType(2, 0) == 0 && Syn_SetPhotoPath(1, nullptr) == 0
        && Syn_SetPhotoType(0) == 0 && Syn_SetPhotoName(0) == 0;
}

QString TIDCardRead::GetSAMID()
{
    char buffer[kSamIdSize] = {};
    const int port = Syn_FindReader();
    // The buffer is zero-initialised and read for at most 201 bytes, so an unterminated answer
    // still ends within the buffer.
    if (port != 0 && Syn_GetSAMIDToStr(port, buffer, 1) == 0) {
        return Text::fromGbk(zeroEnded(buffer, kSamIdSize));
    }
    return {};
}

QString TIDCardRead::GetDeviceID()
{
    // QString::right returns the whole string when it is shorter than nine, and an empty string
    // when the SAM ID query failed.
    return GetSAMID().right(9);
}

QString TIDCardRead::GetRetMsg(int code)
{
    switch (code) {
    case 0x90:
        return u"操作成功！"_s;
    case 0x91:
        return u"居民身份证中无此项内容！"_s;
    case 0x9F:
        return u"寻找居民身份证成功！"_s;
    case 0x01:
        return u"端口打开失败/端口尚未打开/端口号不合法！"_s;
    case 0x02:
        return u"PC接收超时，在规定的时间内未接收到规定长度的数据！"_s;
    case 0x03:
        return u"数据传输错误！"_s;
    case 0x05:
        return u"SAM_A串口不可用，只有Syn_GetCOMBaud函数返回！"_s;
    case 0x09:
        return u"打开文件失败！"_s;
    case 0x10:
        return u"接收业务终端数据的校验和错！"_s;
    case 0x11:
        return u"接收业务终端数据的长度错！"_s;
    case 0x21:
        return u"接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误！"_s;
    case 0x23:
        return u"越权操作！"_s;
    case 0x24:
        return u"无法识别的错误！"_s;
    case 0x80:
        return u"寻找居民身份证失败！"_s;
    case 0x81:
        return u"选取居民身份证失败！"_s;
    case 0x31:
        return u"居民身份证认证SAM_A失败！"_s;
    case 0x32:
        return u"SAM_A认证居民身份证失败！"_s;
    case 0x33:
        return u"信息验证失败！"_s;
    case 0x37:
        return u"指纹信息验证错误！"_s;
    case 0x3F:
        return u"信息长度错误！"_s;
    case 0x40:
        return u"无法识别的居民身份证类型！"_s;
    case 0x41:
        return u"读居民身份证操作失败！"_s;
    case 0x47:
        return u"取随机数失败！"_s;
    case 0x60:
        return u"SAM_A自检失败，不能接收命令！"_s;
    case 0x66:
        return u"SAM_A没经过授权，无法使用！"_s;
    // Any code not listed, including an unlisted value from Syn_OpenPort or Syn_ReadMsg, gets this
    // text.
    default:
        return u"未知的返回结果！"_s;
    }
}

QString TIDCardRead::field(int offset, int size) const
{
    // For example, Sex reads bytes 32 to 37 and stops earlier at a zero byte; the GBK text is then
    // trimmed.
    return Text::trim(Text::fromGbk(zeroEnded(m_record.constData() + offset, size)));
}

QString TIDCardRead::Name() const
{
    return field(0, 32);
}

QString TIDCardRead::Sex() const
{
    return field(32, 6);
}

QString TIDCardRead::Nation() const
{
    return field(38, 20);
}

QString TIDCardRead::Born() const
{
    return field(58, 18);
}

QString TIDCardRead::Address() const
{
    return field(76, 72);
}

QString TIDCardRead::IDCardNo() const
{
    return field(148, 38);
}

QString TIDCardRead::GrantDept() const
{
    return field(186, 32);
}

QString TIDCardRead::UserLifeBegin() const
{
    return field(218, 18);
}

QString TIDCardRead::UserLifeEnd() const
{
    return field(236, 18);
}

QString TIDCardRead::PhotoFileName() const
{
    return field(292, 255);
}
