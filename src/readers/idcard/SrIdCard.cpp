/*
 * Drives the second reader family through two vendor libraries bound lazily: bind() loads whatever
 * is still missing, and each operation calls it first, so a load that failed at construction is
 * retried later. ReadIDCard fills a fixed buffer through readCard, decodes GBK fields at fixed
 * offsets and asks the decoder for a bitmap photo. ReadDeviceID takes the first bytes of the
 * device-info buffer. GetSrRetMsg turns a failure code into the message shown.
 */
#include "readers/idcard/SrIdCard.h"

#include "platform/text/TextUtils.h"
#include "readers/idcard/TIDCardRead.h"
#include "readers/loader/VendorLibrary.h"
#include "readers/remote/ReaderNotes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kReadBufferSize = 3638;
constexpr int kDeviceBufferSize = 118;
constexpr int kDeviceIdBytes = 16;

QString zeroEnded(const QByteArray& buffer, int offset, int size)
{
    const char* data = buffer.constData() + offset;
    // qstrnlen stops at the first zero or after size bytes, so a field that fills its slot is cut
    // at the slot's end instead of running into the next one.
    return Text::fromGbk(QByteArray(data, qstrnlen(data, static_cast<uint>(size))));
}

} // namespace

SrIdCard::SrIdCard()
{
    try {
        bind();
    } catch (const EIDCardReadError&) {
        // Korvane starts without the reader; its operations report the load error.
    }
}

SrIdCard::~SrIdCard() = default;

void SrIdCard::bind()
{
    // Function pointers are committed only after every lookup in a library succeeded. On a throw,
    // the local VendorLibrary is destroyed and the members stay null, so the next call tries
    // again.
    if (!readCard || !getDeviceInfo) {
        ReaderNotes::enter(u"SRIDreadcard"_s);
        auto reader = std::make_unique<VendorLibrary>(u"SRIDreadcard"_s);
        if (!reader->isLoaded()) {
            throw EIDCardReadError(reader->loadErrorText());
        }
        const auto read = reader->function<ReadCardFn>("readCard");
        if (!read) {
            throw EIDCardReadError(reader->functionErrorText("readCard"));
        }
        const auto device = reader->function<DeviceInfoFn>("getDeviceInfo");
        if (!device) {
            throw EIDCardReadError(reader->functionErrorText("getDeviceInfo"));
        }
        m_reader = std::move(reader);
        readCard = read;
        getDeviceInfo = device;
    }
    if (!GetBmp) {
        ReaderNotes::enter(u"WltRS"_s);
        auto decoder = std::make_unique<VendorLibrary>(u"WltRS"_s);
        if (!decoder->isLoaded()) {
            throw EIDCardReadError(decoder->loadErrorText());
        }
        const auto getBmp = decoder->function<GetBmpFn>("GetBmp");
        if (!getBmp) {
            throw EIDCardReadError(decoder->functionErrorText("GetBmp"));
        }
        m_decoder = std::move(decoder);
        GetBmp = getBmp;
    }
}

void SrIdCard::ReadIDCard(TIDCardInfo& info)
{
    bind();
    QByteArray buffer(kReadBufferSize, '\0');
    ReaderNotes::enter(u"SRIDreadcard"_s);
    const int code = readCard(buffer.data(), 15);
    // On failure only Msg is set, and Result keeps whatever the caller left; IdCardFamilies sets
    // it to false.
    if (code != 0) {
        info.Msg = GetSrRetMsg(code);
        return;
    }
    // The time stamp has seconds resolution, so two readings within one second get the same base
    // name.
    const QString baseName = u"sr"_s + QDateTime::currentDateTime().toString(u"yyMMddHHmmss"_s);
    if (WltToBmp(baseName)) {
        info.PhotoFile = QDir::current().absoluteFilePath(baseName + u".bmp"_s);
    }
    info.Name = zeroEnded(buffer, 2404, 100);
    info.Sex = zeroEnded(buffer, 2554, 10);
    info.Nation = zeroEnded(buffer, 2354, 50);
    info.Born = zeroEnded(buffer, 2304, 30);
    info.Address = zeroEnded(buffer, 0, 1024);
    info.IDCardNo = zeroEnded(buffer, 2334, 20);
    info.GrantDept = zeroEnded(buffer, 1024, 256);
    info.UserLife = zeroEnded(buffer, 2504, 50);
    info.Result = true;
}

QString SrIdCard::ReadDeviceID()
{
    bind();
    // Cleared first: the library need not end the ID with a zero byte.
    QByteArray buffer(kDeviceBufferSize, '\0');
    ReaderNotes::enter(u"SRIDreadcard"_s);
    if (getDeviceInfo(buffer.data()) != 0) {
        return {};
    }
    return zeroEnded(buffer, 0, kDeviceIdBytes);
}

bool SrIdCard::WltToBmp(const QString& baseName)
{
    ReaderNotes::enter(u"WltRS"_s);
    return GetBmp(QFile::encodeName(baseName + u".wlt"_s).constData(), 2) == 1;
}

QString SrIdCard::GetSrRetMsg(int code)
{
    static const char16_t* const texts[] = {
        u" 读取成功",
        u" 没有找到阅读器",
        u" 不允许阅读器匹配多部手机",
        u" 网络异常，请检查当前网络状态",
        u" 请检查证件是否旋转在设备上",
        u" 服务器处理异常",
        u" 阅读器异常错误",
        u" 出现错误需要重试",
        u" 打开身份证错误",
        u" 无法连接服务器",
        u" 服务器连接超时",
        u" 服务器连接失败",
        u" 服务器处理繁忙",
    };
    // Codes 0 to -12 index the table by their negation, so -4 gives texts[4]; a positive code or
    // one below -12 falls to the unknown text.
    const QString text = code <= 0 && code >= -12 ? QString::fromUtf16(texts[-code]) : u" 未知状态"_s;
    return QString::number(code) + text;
}
