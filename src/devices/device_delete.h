// Removing devices from the network on a client's request (command 99): the automation tables and the
// thing-model bridge forget the device, the coordinator is asked to make it leave, and with "CompelClear" its
// endpoint records go at once. The endpoint purge and its "RemoveDeviceRespon" text are shared with the leave
// handling. Runs on the requester's reader thread; the device list is only read under its guard and changed
// after the walk, from copies, so nothing is used after it was freed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "store/device_types.h"

struct cJSON;

// Command 99: "Data" {"DeviceAddrList": [{"DeviceAddr": mac text}, ...], "CompelClear": any number}.
// Answers nothing without "CompelClear".
void Device_DelDevice(int clinetfd, cJSON *Data);
// The leave request (0xFC00 command 6, the 8 MAC bytes) routed by the record's owner.
void Device_DelDevice_ZDPMgmtLeaveReq_SPsend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                             unsigned char endpoint, unsigned char *MacAddr, unsigned char addrmode,
                                             epInfo_t *ZbInfo);
// The link-key entry removal (0xFC00 command 0x2A to the coordinator itself), written to the serial port.
void Device_DelDevice_APSMETCLKDevEntry_SPsend(unsigned char FrameId, unsigned char En_rsp, unsigned char *MacAddr);

// One endpoint of a device being removed, as the reply lists it.
struct devdel_Endpoint {
    uint8_t endpoint;
    uint16_t deviceId;  // the two stored device-id bytes, low first
};
// Endpoints of the device-list nodes whose MAC text matches the first 16 characters of macText (case-sensitive),
// in list order; *first gets a copy of the first one's record when there is one.
std::vector<devdel_Endpoint> devdel_EndpointsOf(const char *macText, epInfo_t *first);
// The removal of the device (its MAC text as the request or the leave gave it) has begun: announced first, so the
// thing model drops the device's objects whether or not the text names a stored device.
void devdel_AnnounceRemoving(const char *macText);
// Scenes, logic rules, bindings and alarm zones and modes forget the device (once per device): announced as Removed.
void devdel_PurgeAutomation(const uint8_t mac[8]);
// The endpoint leaves every group (groups left empty are deleted and announced), the other-gateway table and
// the device file and list.
void devdel_RemoveEndpoint(const uint8_t mac[8], uint8_t endpoint);
// The formatted "RemoveDeviceRespon" text (Data_ID 98): deviceAddr at the top, each removed endpoint with macText.
std::string devdel_RemovedText(const std::string &deviceAddr, const std::string &macText,
                               const std::vector<devdel_Endpoint> &removed);
