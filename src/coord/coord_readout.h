// The coordinator's LED, its identity read-outs (MAC, image type, hardware and firmware versions, application
// version) with the files that keep the answers, the all-LEDs-off setting, and the gateway's own version file.
// Requests come from the start sequence, the supervision loop and client readers; the answer handlers run on the
// serial reader thread. Frames are written straight to the serial port under its write lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/frame.h"
#include "runtime/shared_text.h"

struct cJSON;

extern std::atomic<int> CloseAllLED;  // 1 while the user has switched all LEDs off
extern SharedText<17> ZbGwMac;        // coordinator MAC, 16 lower-case hex digits; empty until it answered
// The coordinator's MAC as the answer carries it (least significant byte first); zero until it answered.
extern unsigned char ZbGwMacAddr[8];
// Coordinator chip image type (2 CC2538; 5 or 0xD5FB EFR32MG21), 0 until known.
extern std::atomic<int> ZbImageType;
extern std::atomic<uint16_t> ZbHwVersion;
extern std::atomic<uint16_t> ZbFwVersion;
extern std::atomic<uint16_t> g_ZigbeeAppVersion;  // coordinator application version, 0 until it answered
// The gateway's own versions and build date number, from "/home/qdu/LinuxVersionInfo".
extern std::atomic<uint16_t> GwImageType;
extern std::atomic<uint16_t> HwVersion;
extern std::atomic<uint16_t> FwVersion;
extern std::atomic<uint64_t> g_DateForSWVersion;
// The coordinator's join window and restart, as far as the gateway knows.
extern std::atomic<int> g_DevicePermitJoinFlag;  // 1 while a join window is open as far as the gateway knows
extern std::atomic<int> ZBCoordRebootFlag;       // 1 once the coordinator reported a restart, until re-opened

// The LED frame (1 on, 0 off), in any run mode.
void Device_GWZBCoordLEDControl_SPSend(unsigned short LedOnOff);
// Command 313: "Data" {"LedControl"}.
void Device_GWZBCoordCloseAllLed(int clientfd, cJSON *Data);
// Start-up: applies the saved all-LEDs-off setting.
void Device_GWZBCoordCloseAllLedFromDB();

// The MAC request; the frame always carries address mode 2.
void Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(unsigned char frameid, unsigned char en_rsp,
                                                        unsigned char addrmode);
// One version request: FwOrHw is its command, 48 image type, 46 hardware, 47 firmware.
void Device_GWZBCoordRebootReadImageTypeInfo_HWFW_SPsend(unsigned char FwOrHw);
// Reads the coordinator's application version (Basic attribute 0x0001).
void Device_GWZBCoordRebootReadImageTypeInfo_APPVersion_SPsend();
// Every read-out, 80 ms apart; run mode 0 only.
void Device_GWZBCoordRebootReadImageTypeInfo();
// The coordinator reported a restart: marks it, on the mini gateway turns the LED off 2 s later, then reads every
// identity again.
void coord_OnCoordinatorRestart();
// The read-outs of what is still unknown (MAC, image type, hardware version); run mode 0 only.
void Device_GWZBCoordNormalReadImageTypeInfo();

// rx as parsed where the answer was received.
void Device_GWZBCoordGetMAC_RspHandle(const coord_RxFrame &rx);
// Its raw-body form (body from the frame id, already bounded): parses it and calls the typed one.
void Device_GWZBCoordGetMAC_RspHandle(unsigned char *rpcBuff);
// Writes the MAC text and a line end to "zb".
void Device_GWZBCoordGetMAC_RspHandleWriteMAC(const char *mac);
// Answers 56 (image type), 54 (hardware version) and 55 (firmware version), as parsed where they were received.
void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(const coord_RxFrame &rx, unsigned char CmdId);
// Its raw-body form (body from the frame id, already bounded): parses it and calls the typed one.
void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(unsigned char *rpcBuff, unsigned char CmdId);

// The coordinator version file "GWZBCoordImageType.dat": read at start-up, rewritten on every change.
void Device_GWZBCoordReadImageTypeInfoDat();
void Device_GWZBCoordWriteImageTypeInfoDat(int ImageTypeId, int HWId, int FWVersion);
// The gateway's own version file, at start-up.
void Device_GWReadImageTypeInfoDat();

// Client command 13 of cluster 0xFC00: asks the coordinator, waits 500 ms, answers with the MAC known then.
void Device_GWZBCoordGetMAC(int clientfd);
