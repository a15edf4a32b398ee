// Simulated identity-card reader of the second family (libSRIDreadcard.so). Settings: sr_read (the code of
// readCard, default 0), sr_device_status and sr_device (the answer of getDeviceInfo) and the card record
// (see IdRecordSettings.h).
#include "IdRecordSettings.h"
#include "SimSupport.h"

#include <cstring>
#include <string>

SIM_EXPORT int readCard(char* buf3638, int arg)
{
    const std::string call = "readCard(" + std::to_string(arg) + ")";
    const int status = sim::intSetting("sr_read", 0);
    if (status == 0 && buf3638) {
        const sim::IdRecord card;
        auto* record = reinterpret_cast<unsigned char*>(buf3638);
        sim::putField(record, 0, 1024, card.address);
        sim::putField(record, 1024, 256, card.grantDept);
        sim::putField(record, 2304, 30, card.born);
        sim::putField(record, 2334, 20, card.idNo);
        sim::putField(record, 2354, 50, card.nation);
        sim::putField(record, 2404, 100, card.name);
        sim::putField(record, 2504, 50, card.lifeBegin + "-" + card.lifeEnd);
        sim::putField(record, 2554, 10, card.sex);
    }
    sim::log(call + " = " + std::to_string(status));
    return status;
}

SIM_EXPORT int getDeviceInfo(char* buf118)
{
    const int status = sim::intSetting("sr_device_status", 0);
    if (status == 0 && buf118) {
        // Written without its end: the caller takes at most 16 bytes.
        const std::string device = sim::toGbk(sim::setting("sr_device", "SR0123456789ABCDEFGH"));
        std::memcpy(buf118, device.data(), std::min<size_t>(device.size(), 118));
    }
    sim::log("getDeviceInfo() = " + std::to_string(status));
    return status;
}
