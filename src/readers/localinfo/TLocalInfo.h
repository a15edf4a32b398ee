#pragma once

#include <QString>

/// Information on the machine Korvane runs on. Stateless; every operation may run on any thread at once.
class TLocalInfo
{
public:
    /// @return the host name.
    static QString GetComputerName();
    /// @return the first IPv4 address of the host name followed by one blank, or "0.0.0.0" (no blank) when
    ///         the name does not resolve to one.
    static QString GetLocalIP();
    /// @return every IPv4 address of the host name, each followed by "|"; empty when it does not resolve.
    static QString GetLocalIPList();
    /// Fetches the address page (KORVANE_WANIP_URL when set, otherwise a public page) with a 10 s time-out.
    /// @return the text between the first "<h2>" and the first "</h2>" after it; empty without them
    /// @throws EPlatformError with the network's error text when the page cannot be fetched
    static QString GetWanIp();
    /// Loads libOSVersion.so for this call only.
    /// @return what its GetOSVersion answers (empty for a null pointer)
    /// @throws EPlatformError "加载OSVersion.dll失败！" or "加载OSVersion.dll中函数失败！"
    static QString ReadOSVersion();

    /// The page asked when KORVANE_WANIP_URL is not set.
    static QString defaultWanIpUrl();
};
