/*
 * Reads the coordinator's MAC, image type and versions, and keeps them in process-wide values that
 * are mirrored in small files. Requests and answers are decoupled: a request function writes a
 * frame and returns, and the matching handler later stores what arrives, so readers see the last
 * known value or an empty one. Requests that follow each other are spaced by a fixed gap that a
 * program stop cuts short. The gateway's own version file and the switch that keeps the LEDs dark
 * are handled here too.
 */
#include "coord/coord_readout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/replies.h"
#include "coord/coord_ports.h"
#include "coord/dispatch_note.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/small_file.h"

// 1 while the LEDs are to stay dark, 0 for normal use; other requested values leave it as it was.
std::atomic<int> CloseAllLED{0};
// Sixteen hex digits and the terminator. Empty is taken to mean that the MAC is not known yet.
SharedText<17> ZbGwMac;
unsigned char ZbGwMacAddr[8] = {};
// 0 stands for not known: a missing or unreadable line in the file gives it, and the normal read
// then asks the coordinator. ZbHwVersion works the same way.
std::atomic<int> ZbImageType{0};
std::atomic<uint16_t> ZbHwVersion{0};
std::atomic<uint16_t> ZbFwVersion{0};
std::atomic<uint16_t> g_ZigbeeAppVersion{0};
std::atomic<uint16_t> GwImageType{0};
std::atomic<uint16_t> HwVersion{0};
std::atomic<uint16_t> FwVersion{0};
std::atomic<uint64_t> g_DateForSWVersion{0};
std::atomic<int> g_DevicePermitJoinFlag{0};
std::atomic<int> ZBCoordRebootFlag{0};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr const char *kCloseAllLedFile = "/home/qdu/qzkDat/CloseAllLED.dat";
constexpr const char *kMacFile = "/home/qdu/qzkDat/zb";
constexpr const char *kCoordVersionFile = "/home/qdu/qzkDat/GWZBCoordImageType.dat";
constexpr const char *kGwVersionFile = "/home/qdu/LinuxVersionInfo";
constexpr auto kRequestGap = std::chrono::milliseconds(80);
constexpr auto kMacAnswerWait = std::chrono::milliseconds(500);
constexpr size_t kVersionLineMax = 32;

constexpr uint8_t kCmdMac = 13;
constexpr uint8_t kCmdHwVersion = 46;
constexpr uint8_t kCmdFwVersion = 47;
constexpr uint8_t kCmdImageType = 48;
constexpr uint8_t kCmdLed = 0x52;
constexpr uint8_t kAnswerHwVersion = 54;
constexpr uint8_t kAnswerFwVersion = 55;
constexpr uint8_t kAnswerImageType = 56;

// What is sent when the LEDs are released again. On a mini gateway this is 0, the same value that
// darkens them.
unsigned short LedRestValue() { return GwType_MiniGW ? 0 : 1; }

void Send(const coord_SentFrameFields &f, const unsigned char *data, size_t length) {
    auto frame = coord_BuildFrame(f, data, length);
    // A frame that cannot be built is dropped without a message.
    if (frame) mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}

// A request of the coordinator's own endpoint 8, without data.
void VersionRequest(uint8_t command) {
    coord_SentFrameFields f;
    f.endpoint = 8;
    f.addrMode = 2;
    f.cluster = kClusterCoord;
    f.command = command;
    Send(f, nullptr, 0);
}

// Opens like "a+": a missing file is created empty.
std::FILE *OpenForReading(const char *systemPath) {
    // O_CLOEXEC keeps the descriptor from leaking into programs that this process starts.
    int fd = open(platform_Path(systemPath).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE *f = fdopen(fd, "a+");
    // A failed fdopen leaves the descriptor with us; after a successful one, fclose closes both.
    if (!f) close(fd);
    return f;
}

// Up to count lines without their line ends, each cut to maxLen characters.
std::vector<std::string> ReadLines(const char *systemPath, size_t count, size_t maxLen) {
    std::vector<std::string> lines;
    std::FILE *f = OpenForReading(systemPath);
    if (!f) return lines;
    // Makes reading begin at the first byte, wherever append mode has placed the position.
    std::rewind(f);
    std::string line;
    // c is an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; lines.size() < count && (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    // A last line without a line end still counts: "5\r\n7" gives "5" and "7".
    if (!line.empty() && lines.size() < count) lines.push_back(line);
    std::fclose(f);
    for (std::string &l : lines) {
        // The carriage return goes before the cut, so it does not use up one of the maxLen
        // characters.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.size() > maxLen) l.resize(maxLen);
    }
    return lines;
}

// Created or truncated; false when it cannot be opened or written whole.
bool WriteFile(const char *systemPath, const std::string &content) {
    return runtime_ReplaceFile(platform_Path(systemPath), content);
}

// The line's decimal number; false when it holds none.
bool Number(const std::string &line, long long *out) {
    const char *s = line.c_str();
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    // No digits were read. Text after the number is accepted, so "12abc" gives 12, while "abc" and
    // an empty line fail.
    if (end == s) return false;
    *out = v;
    return true;
}

long long NumberOr0(const std::vector<std::string> &lines, size_t i) {
    long long v = 0;
    return i < lines.size() && Number(lines[i], &v) ? v : 0;
}

// False once a stop came during the gap.
bool Gap() { return runtime_WaitFor(kRequestGap); }

void StoreVersion(std::atomic<uint16_t> &known, uint16_t value, bool *changed) {
    // The exchange stores the value and returns the old one in one step, so no update by another
    // thread slips in between. changed is only ever raised, never cleared, so the caller must
    // start it at false.
    if (known.exchange(value) != value) *changed = true;
}
}  // namespace

void Device_GWZBCoordLEDControl_SPSend(unsigned short LedOnOff) {
    coord_SentFrameFields f;
    f.enableRsp = 1;
    f.endpoint = 0;
    f.addrMode = 0;
    f.cluster = kClusterCoord;
    f.command = kCmdLed;
    // The value follows two fixed bytes, low byte first: LedOnOff 1 is sent as 01 00 01 00.
    const unsigned char data[4] = {0x01, 0x00, static_cast<unsigned char>(LedOnOff & 0xFF),
                                   static_cast<unsigned char>(LedOnOff >> 8)};
    Send(f, data, sizeof data);
}

void Device_GWZBCoordCloseAllLed(int clientfd, cJSON *Data) {
    cJSON *item = cJSON_GetObjectItem(Data, "LedControl");
    if (!cJSON_IsNumber(item)) return;
    // Only the low byte counts, so 257 acts as 1. A value such as 2 changes neither the flag nor
    // the LEDs, but it is still saved and answered, and the start-up read ignores it.
    const int value = static_cast<unsigned char>(item->valueint);
    if (value == 0) {
        CloseAllLED = 0;
        Device_GWZBCoordLEDControl_SPSend(LedRestValue());
    } else if (value == 1) {
        CloseAllLED = 1;
        Device_GWZBCoordLEDControl_SPSend(0);
    }
    // The flag and the LEDs have already changed by now; if saving fails, they stay changed until
    // a restart and the client gets no answer.
    if (!WriteFile(kCloseAllLedFile, std::to_string(value) + "\n")) {
        MYPRINTF("%s cannot be written\n", kCloseAllLedFile);
        return;
    }
    SendCloseAllLedResult(clientfd, value);
}

void Device_GWZBCoordCloseAllLedFromDB() {
    std::vector<std::string> lines = ReadLines(kCloseAllLedFile, 1, 64);
    long long value = -1;
    // On first use the file has just been created empty, so there is no line and nothing changes.
    if (lines.empty() || !Number(lines[0], &value)) return;
    if (value == 0) {
        CloseAllLED = 0;
    } else if (value == 1) {
        CloseAllLED = 1;
        // The dark state has to be sent again after a start, whereas a saved 0 sends no frame.
        Device_GWZBCoordLEDControl_SPSend(0);
    }
}

// The third parameter is ignored. The answer arrives separately, in
// Device_GWZBCoordGetMAC_RspHandle.
void Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(unsigned char frameid, unsigned char en_rsp, unsigned char) {
    coord_SentFrameFields f;
    f.frameId = frameid;
    f.enableRsp = en_rsp;
    f.endpoint = 0;
    f.addrMode = 2;
    f.cluster = kClusterCoord;
    f.command = kCmdMac;
    Send(f, nullptr, 0);
}

void Device_GWZBCoordRebootReadImageTypeInfo_HWFW_SPsend(unsigned char FwOrHw) { VersionRequest(FwOrHw); }

void Device_GWZBCoordRebootReadImageTypeInfo_APPVersion_SPsend() {
    unsigned char nwk[2] = {0x00, 0x00};
    unsigned char cluster[2] = {0x00, 0x00};
    // Low byte first: attribute 0x0001 of cluster 0x0000, the application version in the Basic
    // cluster.
    unsigned char attribute[2] = {0x01, 0x00};
    COORD_UP(Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend, 0, 0, nwk, 8, 2, cluster, attribute, 1, nullptr);
}

// Asks for everything again, known or not, in run mode 0 only. Five requests, each followed by an
// 80 ms gap, hold the caller for about 400 ms; a stop ends the series early.
void Device_GWZBCoordRebootReadImageTypeInfo() {
    if (g_GwRunMode != 0) return;
    Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(0, 0, 2);
    if (!Gap()) return;
    for (uint8_t command : {kCmdImageType, kCmdHwVersion, kCmdFwVersion}) {
        Device_GWZBCoordRebootReadImageTypeInfo_HWFW_SPsend(command);
        if (!Gap()) return;
    }
    Device_GWZBCoordRebootReadImageTypeInfo_APPVersion_SPsend();
    // Keeps the distance to whatever the caller sends next.
    Gap();
}

void coord_OnCoordinatorRestart() {
    // Raised before the pause and the requests, so that other threads see the restart without
    // waiting for them.
    ZBCoordRebootFlag = 1;
    if (GwType_MiniGW) {
        runtime_Pause(std::chrono::seconds(2));
        coord_DispatchNote("Device_GWZBCoordLEDControl_SPSend");
        Device_GWZBCoordLEDControl_SPSend(0);
    }
    coord_DispatchNote("Device_GWZBCoordRebootReadImageTypeInfo");
    Device_GWZBCoordRebootReadImageTypeInfo();
}

// Asks only for what is still unknown, so with MAC, image type and hardware version at hand
// nothing is sent. A firmware version of 0 does not trigger a request here.
void Device_GWZBCoordNormalReadImageTypeInfo() {
    if (g_GwRunMode != 0) return;
    if (ZbGwMac.empty()) {
        Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(0, 0, 2);
        if (!Gap()) return;
    }
    if (ZbImageType == 0) {
        Device_GWZBCoordRebootReadImageTypeInfo_HWFW_SPsend(kCmdImageType);
        if (!Gap()) return;
    }
    if (ZbHwVersion == 0) {
        Device_GWZBCoordRebootReadImageTypeInfo_HWFW_SPsend(kCmdHwVersion);
        Gap();
    }
}

void Device_GWZBCoordGetMAC_RspHandle(const coord_RxFrame &rx) {
    // Only what the frame carried is read: a short answer holds no MAC.
    if (rx.dataLen < 8) return;
    // While no MAC is known, one more request is sent before this answer is stored. Once ZbGwMac
    // is set below, later answers skip this step, so the exchange does not go on forever.
    if (ZbGwMac.empty()) {
        Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(0, 0, 2);
        runtime_WaitFor(kRequestGap);
    }
    const unsigned char *mac = rx.data;
    std::memcpy(ZbGwMacAddr, mac, 8);
    char text[17];
    bus_FormatMac(mac, text);
    // Has to come before the set, since it compares with the old text; the file is thus written
    // only when the MAC differs.
    if (ZbGwMac.get() != text) Device_GWZBCoordGetMAC_RspHandleWriteMAC(text);
    ZbGwMac.set(text);
}

void Device_GWZBCoordGetMAC_RspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_GWZBCoordGetMAC_RspHandle(coord_RxHeaderOf(rpcBuff));
}

void Device_GWZBCoordGetMAC_RspHandleWriteMAC(const char *mac) {
    if (mac == nullptr) return;
    WriteFile(kMacFile, std::string(mac) + "\n");
}

void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(const coord_RxFrame &rx, unsigned char CmdId) {
    if (CmdId != kAnswerImageType && CmdId != kAnswerHwVersion && CmdId != kAnswerFwVersion) return;
    if (rx.dataLen < 2) return;
    // Low byte first: 0x02 0x01 gives 0x0102, which is 258.
    const uint16_t value = static_cast<uint16_t>(rx.data[0] | rx.data[1] << 8);
    bool changed = false;
    if (CmdId == kAnswerImageType) {
        changed = ZbImageType.exchange(value) != value;
    } else if (CmdId == kAnswerHwVersion) {
        StoreVersion(ZbHwVersion, value, &changed);
    } else {
        StoreVersion(ZbFwVersion, value, &changed);
    }
    // The file holds all three values, so it is rewritten whole after the new one is stored; those
    // not answered yet keep their present value, possibly 0.
    if (changed) Device_GWZBCoordWriteImageTypeInfoDat(ZbImageType, ZbHwVersion, ZbFwVersion);
    // Both tables are refreshed after every accepted answer, even one that changed nothing.
    COORD_UP(QuvixDevice_DeviceOidListGwZBCoordUpgrade);
    COORD_UP(QuvixDevice_DeviceOidListGwZBCoordUpload);
}

void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(unsigned char *rpcBuff, unsigned char CmdId) {
    if (rpcBuff) Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(coord_RxHeaderOf(rpcBuff), CmdId);
}

void Device_GWZBCoordReadImageTypeInfoDat() {
    std::vector<std::string> lines = ReadLines(kCoordVersionFile, 3, 64);
    ZbImageType = static_cast<int>(NumberOr0(lines, 0));
    ZbHwVersion = static_cast<uint16_t>(NumberOr0(lines, 1));
    ZbFwVersion = static_cast<uint16_t>(NumberOr0(lines, 2));
}

void Device_GWZBCoordWriteImageTypeInfoDat(int ImageTypeId, int HWId, int FWVersion) {
    char text[64];
    // Three numbers of up to 11 characters with their line ends need at most 39 characters, well
    // within the buffer. ReadLines removes the carriage returns again.
    std::snprintf(text, sizeof text, "%d\r\n%d\r\n%d\r\n", ImageTypeId, HWId, FWVersion);
    WriteFile(kCoordVersionFile, text);
}

void Device_GWReadImageTypeInfoDat() {
    std::vector<std::string> lines = ReadLines(kGwVersionFile, 5, kVersionLineMax);
    // A missing line leaves the present value alone, unlike in the coordinator's file, where it
    // resets it to 0. A line that is there but holds no number does store 0.
    if (lines.size() > 0) GwImageType = static_cast<uint16_t>(NumberOr0(lines, 0));
    if (lines.size() > 1) HwVersion = static_cast<uint16_t>(NumberOr0(lines, 1));
    if (lines.size() > 2) FwVersion = static_cast<uint16_t>(NumberOr0(lines, 2));
    if (lines.size() > 3) g_DateForSWVersion = std::strtoull(lines[3].c_str(), nullptr, 10);
    if (lines.size() > 4) {
        const auto login = static_cast<uint8_t>(NumberOr0(lines, 4));
        // The file only fills a gap: a login version that is already set wins, and 0 in the file
        // is ignored.
        if (qzkConnectMqttServerHttpsLogin_datVersion == 0 && login != 0) {
            qzkConnectMqttServerHttpsLogin_datVersion = login;
        }
    }
}

void Device_GWZBCoordGetMAC(int clientfd) {
    Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(0, 0, 2);
    // Waits the full half second unless a stop comes, then reports whatever ZbGwMac holds, be it
    // an older MAC or an empty text. The answer is handled on the thread that dispatches frames,
    // so this must run on another one for a fresh MAC to get in.
    runtime_WaitFor(kMacAnswerWait);
    SendGwMacResult(clientfd, ZbGwMac.get().c_str());
}
