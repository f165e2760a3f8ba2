// The ZigBee OTA upgrade server (cluster 0x0019) of this gateway's devices and the clients' OTA commands.
// One image at a time is loaded (command 30); notified devices pull it block by block. Each endpoint's upgrade
// state is its node's OTAStatus (0 idle, 15 notified, 1 answered, 2 transferring), OtaPercent and OtaTime, changed
// under the device list's edit hold; the image and the module's counters are guarded by one lock of this module,
// never held while the device list is walked or a pause runs. Frame handlers run on the serial reader thread,
// commands on the dispatch threads, and the monitor on a thread of its own that ends at the first wake-up finding
// no endpoint upgrading (or at the daemon's stop). Every frame goes straight to the serial port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "coord/frame.h"
#include "store/device_types.h"
#include "zcl/ota_image.h"

struct cJSON;

extern int FileSize;  // bytes of the loaded image, 0 when none; guarded by the module's lock

// The image a client named (system path), opened only inside the directories images may come from: the OTA image
// directory, the file-transfer root, the download roots, the thing-model exchange root and "/tmp".
enum class OtaOpenResult { Opened, CannotOpen, ShortHeader, BadImage };
OtaOpenResult ota_OpenImage(const std::string &systemPath, OtaHeader *header, int *fileSize);
// 0 when the image is open, checked and copied into memory; 1 otherwise (nothing is loaded then).
int Ota_OpenOTAFile(const char *filename);
void Ota_CloseOTAFile();
bool ota_ImageLoaded();
// Up to ReadNum bytes at Addr of the loaded image (fewer at its end); -1 without an image.
int Ota_GetImageBlock(uint32_t Addr, int ReadNum, uint8_t *ReadBuff);
// The same from the memory copy; nothing of the system calls it.
int Ota_GetImageBlockByMalloc(const uint8_t *p_MallocImageFile, uint32_t Addr, int ReadNum, uint8_t *ReadBuff);

// Frames to a device (nwkAddr in frame order).
void Ota_ImageNotify_SPsend(unsigned char *nwkAddr, unsigned char endpoint);
// The wildcard notify that makes a device tell its image type in a Query Next Image Request.
void Ota_ImageNotifySPsendReadImageId(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                      unsigned char endpoint, unsigned char addrmode);
// ABORT, then 40 ms, then the LED check.
void Ota_ImageBlockResponse_Status_Abort_SPsend(unsigned char *nwkAddr, unsigned char endpoint);
void Ota_OpenColseCoordLED(unsigned char ONOff);
// 1 when an endpoint is upgrading; otherwise the coordinator LED goes off and 0.
int Ota_CheckDeviceIsUpgrading();
// One progress event of the endpoint (2501 on "OTA/Schedule_Respon") and its thing-model progress; after a success
// it first waits 4 s and reads the device's versions.
void Ota_OTAUpgradeProgress_Respon(const ZigbeeNode &ZigbeeDev, int result, int percent);

// The devices' client commands: rx as parsed where the frame was received, node the sending endpoint (null when
// unknown). The block response is checked against the image alone, whoever sent it.
void Ota_QueryNextImageRequestHandle(const coord_RxFrame &rx, ZigbeeNode node);
void Ota_ImageBlockRequestHandle(const coord_RxFrame &rx, ZigbeeNode node);
void Ota_UpgradeEndRequestHandle(const coord_RxFrame &rx, ZigbeeNode node);
void Ota_ClientImageBlockResponseHandle(const coord_RxFrame &rx);
// Their raw-body forms (body from the frame id) parse the body, look the endpoint up and call the typed ones.
void Ota_QueryNextImageRequestHandle(unsigned char *rpcBuff);
void Ota_ImageBlockRequestHandle(unsigned char *rpcBuff);
void Ota_UpgradeEndRequestHandle(unsigned char *rpcBuff);
void Ota_ClientImageBlockResponseHandle(unsigned char *rpcBuff);

// Client commands, "Cluster_ID" 25: select the image (30), start (0), stop one endpoint (5), list upgrades (31).
void Ota_SetImageFile_FilenamePath(int clientfd, cJSON *Data);
void Ota_StartImageFile_ImageNotify(int clientfd, cJSON *Data);
void Ota_StopImageFile_ImageBlockResponseStatusAbort(int clientfd, char *Mac, unsigned char Endpoint);
void Ota_GetUpgradingDeviceOTAStatus(int clientFd);
// Ends upgrades whose device stayed silent for more than 80 s (scaled with the mandated waits).
void Ota_MonitoringDeviceUpgradingThread();
