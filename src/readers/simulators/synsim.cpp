// Simulated identity-card reader of the first family (libSynIDCardAPI.so). Settings: syn_port (the port
// found, 0 for no reader, default 1001), syn_open, syn_format, syn_read and syn_samid_status (the statuses
// of opening the port, of the format calls, of reading and of the SAM ID, default 0), syn_samid (the SAM ID
// text) and the card record (see IdRecordSettings.h). A successful reading also writes the photo zp.bmp.
//
// Hostile build for the tests: SIM_HANG_IN_READ makes Syn_ReadMsg sleep for the setting syn_read_sleep
// (seconds, default 60) before it answers.
#include "IdRecordSettings.h"
#include "SimSupport.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{

// Logs the call with its status and returns that status, so each export is a single line.
int logged(const std::string& call, int status)
{
    sim::log(call + " = " + std::to_string(status));
    return status;
}

// All the Syn_Set* format calls share the one setting syn_format, so a single value makes them all
// succeed or all fail.
int formatCall(const std::string& call)
{
    return logged(call, sim::intSetting("syn_format", 0));
}

} // namespace

SIM_EXPORT int Syn_FindReader(void)
{
    // Answers the port number itself rather than a status. The setting is read again on each call.
    return logged("Syn_FindReader()", sim::intSetting("syn_port", 1001));
}

SIM_EXPORT int Syn_OpenPort(int port)
{
    return logged("Syn_OpenPort(" + std::to_string(port) + ")", sim::intSetting("syn_open", 0));
}

SIM_EXPORT int Syn_ClosePort(int port)
{
    // Closing always succeeds, whatever port is given.
    return logged("Syn_ClosePort(" + std::to_string(port) + ")", 0);
}

SIM_EXPORT int Syn_SetSexType(int type)
{
    return formatCall("Syn_SetSexType(" + std::to_string(type) + ")");
}

SIM_EXPORT int Syn_SetNationType(int type)
{
    return formatCall("Syn_SetNationType(" + std::to_string(type) + ")");
}

SIM_EXPORT int Syn_SetBornType(int type)
{
    return formatCall("Syn_SetBornType(" + std::to_string(type) + ")");
}

SIM_EXPORT int Syn_SetUserLifeBType(int type)
{
    return formatCall("Syn_SetUserLifeBType(" + std::to_string(type) + ")");
}

SIM_EXPORT int Syn_SetUserLifeEType(int type, int option)
{
    return formatCall("Syn_SetUserLifeEType(" + std::to_string(type) + ", " + std::to_string(option) + ")");
}

SIM_EXPORT int Syn_SetPhotoPath(int option, const char* path)
{
    return formatCall("Syn_SetPhotoPath(" + std::to_string(option) + ", " + sim::quote(path) + ")");
}

SIM_EXPORT int Syn_SetPhotoType(int type)
{
    return formatCall("Syn_SetPhotoType(" + std::to_string(type) + ")");
}

SIM_EXPORT int Syn_SetPhotoName(int type)
{
    return formatCall("Syn_SetPhotoName(" + std::to_string(type) + ")");
}

SIM_EXPORT int Syn_StartFindIDCard(int port, unsigned char* buf4, int option)
{
    if (buf4) {
        std::memset(buf4, 0, 4);
    }
    // The buffer is zeroed, and the answer is the fixed 0x9F whatever the settings say.
    return logged("Syn_StartFindIDCard(" + std::to_string(port) + ", " + std::to_string(option) + ")", 0x9F);
}

SIM_EXPORT int Syn_SelectIDCard(int port, unsigned char* buf8, int option)
{
    if (buf8) {
        std::memset(buf8, 0, 8);
    }
    // As with finding, the answer is a fixed 0x90 that no setting changes.
    return logged("Syn_SelectIDCard(" + std::to_string(port) + ", " + std::to_string(option) + ")", 0x90);
}

SIM_EXPORT int Syn_ReadMsg(int port, int option, unsigned char* record547)
{
    const std::string call = "Syn_ReadMsg(" + std::to_string(port) + ", " + std::to_string(option) + ")";
#ifdef SIM_HANG_IN_READ
    sim::log(call + " sleeps");
    // The sleep holds no lock and comes before syn_read is read, so a test can change the outcome
    // while the call hangs.
    std::this_thread::sleep_for(std::chrono::seconds(sim::intSetting("syn_read_sleep", 60)));
#endif
    const int status = sim::intSetting("syn_read", 0);
    // On a nonzero status, or with no record buffer, the record is left untouched.
    if (status != 0 || !record547) {
        return logged(call, status);
    }
    // A fresh IdRecord re-reads every card setting as GBK. A three-character CJK name therefore
    // takes 6 of the 32 bytes at offset 0.
    const sim::IdRecord card;
    sim::putField(record547, 0, 32, card.name);
    sim::putField(record547, 32, 6, card.sex);
    sim::putField(record547, 38, 20, card.nation);
    sim::putField(record547, 58, 18, card.born);
    sim::putField(record547, 76, 72, card.address);
    sim::putField(record547, 148, 38, card.idNo);
    sim::putField(record547, 186, 32, card.grantDept);
    sim::putField(record547, 218, 18, card.lifeBegin);
    sim::putField(record547, 236, 18, card.lifeEnd);
    const std::string photo = sim::settingsFile("zp.bmp");
    // The photo path goes into the field at 292 only when the BMP was written. That field ends at
    // 546, so the last byte of a 547-byte record is never written.
    if (sim::writeBmp(photo)) {
        sim::putField(record547, 292, 254, photo);
    }
    return logged(call, 0);
}

#ifndef SIM_OMIT_SAMID
SIM_EXPORT int Syn_GetSAMIDToStr(int port, char* buf201, int option)
{
    const std::string call = "Syn_GetSAMIDToStr(" + std::to_string(port) + ", " + std::to_string(option) + ")";
    const int status = sim::intSetting("syn_samid_status", 0);
    if (status == 0 && buf201) {
        const std::string samId = sim::setting("syn_samid", "05.01-20240101-0001-1234567890");
        // At most 200 bytes are copied, and a shorter ID is zero-padded to 200. Byte 200 of the
        // 201-byte buffer is never written.
        std::strncpy(buf201, samId.c_str(), 200);
    }
    return logged(call, status);
}
#endif
