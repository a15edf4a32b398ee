/*
 * Reports facts about the host: its name, the IPv4 addresses its name resolves to, the public
 * address cut from a web page's first h2 element, and a version text from a library loaded for one
 * call. No state is kept between calls; GetWanIp blocks its caller in a local event loop until the
 * reply arrives or a 10-second timer fires.
 */
#include "readers/localinfo/TLocalInfo.h"

#include "platform/core/TestSeams.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/EPlatformError.h"
#include "readers/loader/VendorLibrary.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace
{

constexpr int kWanTimeoutMs = 10000;

QStringList localAddresses()
{
    const QString host = QSysInfo::machineHostName();
    QStringList addresses;
    if (host.isEmpty()) {
        return addresses;
    }
    // A blocking resolver lookup; only the IPv4 entries are kept, in the resolver's order.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            addresses.append(address.toString());
        }
    }
    return addresses;
}

} // namespace

QString TLocalInfo::GetComputerName()
{
    return QSysInfo::machineHostName();
}

QString TLocalInfo::GetLocalIP()
{
    const QStringList addresses = localAddresses();
    return addresses.isEmpty() ? u"0.0.0.0"_s : addresses.first() + u' ';
}

QString TLocalInfo::GetLocalIPList()
{
    QString list;
    for (const QString& address : localAddresses()) {
        // Every entry, the last included, carries a separator, so two addresses give "a|b|".
        list += address + u'|';
    }
    return list;
}

QString TLocalInfo::defaultWanIpUrl()
{
    return u"http://www.net.cn/static/customercare/yourip.asp"_s;
}

QString TLocalInfo::GetWanIp()
{
    const QString configured = TestSeams::wanIpUrl();
    const QUrl url(configured.isEmpty() ? defaultWanIpUrl() : configured);

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Declared after the manager so it is destroyed first; the manager deletes its own replies, so
    // the reverse order would delete this reply twice.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(kWanTimeoutMs);
    // A reply that has already finished will not signal finished again, and exec would then wait
    // out the full time-out.
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (timedOut) {
        reply->abort();
        throw EPlatformError(u"获取外网IP超时：%1"_s.arg(url.toString()));
    }
    // The HTTP status is not examined: any page that came back answers its text.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // Only a failure with no HTTP status, such as a refused connection, throws; an error page
    // still has its body parsed.
    if (reply->error() != QNetworkReply::NoError && !answered) {
        throw EPlatformError(reply->errorString());
    }
    const QString page = Text::decode(reply->readAll());
    const qsizetype begin = page.indexOf(u"<h2>"_s);
    if (begin < 0) {
        return {};
    }
    // begin + 4 skips "<h2>": for "<h2>x.y</h2>" begin is 0, end is 7 and the answer is mid(4, 3),
    // "x.y".
    const qsizetype end = page.indexOf(u"</h2>"_s, begin + 4);
    return end < 0 ? QString() : page.mid(begin + 4, end - begin - 4);
}

QString TLocalInfo::ReadOSVersion()
{
    const VendorLibrary lib(u"OSVersion"_s);
    if (!lib.isLoaded()) {
        throw EPlatformError(u"加载OSVersion.dll失败！"_s);
    }
    using VersionFn = const char16_t* (*)();
    const auto getVersion = lib.function<VersionFn>("GetOSVersion");
    if (!getVersion) {
        throw EPlatformError(u"加载OSVersion.dll中函数失败！"_s);
    }
    const char16_t* text = getVersion();
    // The text is copied while the library is still loaded; lib closes it only after the return
    // value is built.
    return text ? QString::fromUtf16(text) : QString();
}
