/*
 * Drives a block-by-block firmware write through a host process reached over a Unix socket. A
 * command stores the request in two globals, restarts the host and leaves a waiting thread to find
 * the host's client record, open the image on it and send the handshake. From then on the answers
 * drive the work: the receive handler filters them, and the state machine sends the next block, a
 * repeat or the enable command. The waiting thread and the reader thread share the record's
 * upgrade fields and the static values under sLock, and the record must be armed before the
 * handshake goes out.
 */
#include "net/mcu_upgrade.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_bootloader.h"
#include "net/uds_server.h"
#include "platform/board.h"
#include "runtime/bytes.h"
#include "runtime/client_path.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/list_guard.h"

SharedText<256> G_SlaveOTAImage;
std::atomic<int> G_DriveCode{0};

namespace {

constexpr char kLogTag[] = "UnixSocketServer";
constexpr char kHostScript[] =
    "/home/vtr/klipper/klippy/extras/vantrel_dev/start-VELD500-vantrel-RK3308-STM32F407VET6-J58.sh";
constexpr std::chrono::milliseconds kHostRestartWait{20000};
// Progress is measured from this constant, not from the Addr_WriteHead argument, so the address
// passed to the state machine must stay equal to it.
constexpr unsigned kFirstImageAddress = 0x200000;
constexpr unsigned kBlockData = 32;
constexpr int kBlockRetries = 5;
constexpr size_t kMaxRequestText = 128;
// Its low five bits, 0x0D, are what the receive handler looks for in command byte 0 of an answer.
constexpr unsigned char kSblCmd0Byte = 0x4D;
constexpr unsigned char kCmdWrite = 0x01, kCmdEnable = 0x03;
// The write and enable answers are their commands with the top bit set: 0x01 gives 0x81, 0x03
// gives 0x83.
constexpr unsigned char kAnsHandshake = 0x84, kAnsWrite = 0x81, kAnsEnable = 0x83;

// The numbers go out to clients as "Flag", so renumbering changes the protocol. kDone is 0, which
// is why the state machine marks "not ended" with -1.
enum Flag { kDone = 0, kNoFile = 1, kProgress = 2, kBlockRefused = 3, kEnableRefused = 7, kNotConnected = 10 };
enum State : uint16_t { kIdle = 0, kHandshakeSent = 1, kWriting = 2, kEnableSent = 4 };

// The state machine's process-wide values and every upgrade field of a client record: the reader thread runs the
// machine while a command's waiting thread sets an upgrade up.
std::mutex sLock;
// The current write payload: address (4 bytes), data length (4 bytes), then 32 data bytes. It is
// kept between answers so that a repeat sends the same bytes without reading the file again.
unsigned char sBlock[8 + kBlockData];
// Repeats left for the current block; set back to 5 when the next one is due, so refusals do not
// add up over the image.
int sRetry = 0;
int sLastPercent = 1;
// Becomes true with the first answer that fits the state after arming. Before that, other answers
// are dropped; after it, they cause the current frame to be sent again.
bool sExpectedSeen = false;

struct Request {
    std::string image;
    int driveCode;
};

// A missing field or a wrong type gives nullopt, and so does a null Data, because cJSON lookups
// and type checks accept null. Exactly 128 characters still pass for the name and for the path.
std::optional<Request> ParseRequest(cJSON *Data) {
    const cJSON *name = cJSON_GetObjectItem(Data, "ImageName");
    const cJSON *path = cJSON_GetObjectItem(Data, "ImagePath");
    const cJSON *code = cJSON_GetObjectItem(Data, "DriveCode");
    if (!cJSON_IsString(name) || !cJSON_IsString(path) || !cJSON_IsNumber(code)) return std::nullopt;
    if (std::strlen(name->valuestring) > kMaxRequestText || std::strlen(path->valuestring) > kMaxRequestText)
        return std::nullopt;
    return Request{std::string(path->valuestring) + "/" + name->valuestring, code->valueint};
}

void RestartHost() {
    platform_StartBoardCommand({"sh", kHostScript});
    bus_Debug(std::string("[(UnixSocketServer)UnixSocketServer_STM32VirtualDriverUpdate]sh ") + kHostScript + " &",
              DebugGate::WhenOn);
}

// The caller holds sLock. Clearing the pointer makes a second call harmless.
void CloseImage(UnixSocketRecord_t *rec) {
    if (rec->UpgradeFile) std::fclose(rec->UpgradeFile);
    rec->UpgradeFile = nullptr;
}

// Waits for the restarted host to log in again; its socket, or -1 (reported as not connected).
int WaitForHost(int driveCode) {
    // An interrupted pause gives -1 as well, so the caller has to check for a stop before it
    // reports "not connected".
    if (!runtime_Pause(kHostRestartWait)) return -1;
    bus_Debug("sleep(20)", DebugGate::WhenOn);
    // Only the socket number leaves this scope; the record itself is used under the guard and
    // looked up again by ArmUpgrade.
    ListWalkHold list(UnixSocketSever_ListGuard());
    UnixSocketRecord_t *rec = UnixSocketSever_GetUnixSocketClientRecByDriverCode(driveCode);
    return rec ? rec->socketFd : -1;
}

// Opens the image for the client and arms the machine; false with the flag to report when it cannot.
bool ArmUpgrade(int socketFd, const std::string &image) {
    ListWalkHold list(UnixSocketSever_ListGuard());
    UnixSocketRecord_t *rec = UnixSocketSever_GetUnixSocketClientRecBySocket(socketFd);
    if (rec == nullptr) return false;
    std::lock_guard<std::mutex> lock(sLock);
    // An image left open by an earlier upgrade on this record is closed first. This also leaves
    // the pointer null, so the one test below covers both a refused path and a failed open.
    CloseImage(rec);
    // The path comes from a client: the same checks as every other image path.
    std::optional<std::string> real = coord_CheckClientPath(image, ClientPathUse::ReadFile);
    if (real) rec->UpgradeFile = std::fopen(real->c_str(), "rb");
    if (rec->UpgradeFile == nullptr) return false;
    std::fseek(rec->UpgradeFile, 0, SEEK_END);
    rec->FileSize = static_cast<int>(std::ftell(rec->UpgradeFile));
    std::rewind(rec->UpgradeFile);
    rec->zbSocSblState = kHandshakeSent;
    // Mode 3 is what lets the receive handler pass answers on to the state machine.
    rec->g_ZbMode = 3;
    sExpectedSeen = false;
    sLastPercent = 0;  // the start is reported as 0 %: the first block must not report it again
    return true;
}

// Request values are copied here, on the caller's thread, so a later command that overwrites the
// globals does not change what this thread waits for or opens.
void StartWaiting(const char *name, bool withImage) {
    const int driveCode = G_DriveCode.load();
    const std::string image = G_SlaveOTAImage.get();
    runtime_StartThread(name, 0, [driveCode, image, withImage] {
        const int fd = WaitForHost(driveCode);
        // Checked before fd: a stop also yields -1 and must not be reported as a missing host.
        if (runtime_StopRequested()) return;
        if (fd < 0) {
            UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(driveCode, kNotConnected, 0);
            return;
        }
        // Arming comes before the handshake, because an answer that arrived earlier would find the
        // mode unset and be dropped.
        if (withImage && !ArmUpgrade(fd, image)) {
            UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(driveCode, kNoFile, 0);
            return;
        }
        mscomm_MsZbHandshak2(fd);
        UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(driveCode, kProgress, 0);
    });
}

// An invalid request ends here without any report. The globals must be set before StartWaiting,
// which reads them.
void Command(cJSON *Data, const char *threadName, bool withImage) {
    std::optional<Request> r = ParseRequest(Data);
    if (!r) return;
    G_SlaveOTAImage.set(r->image.c_str());
    G_DriveCode = r->driveCode;
    RestartHost();
    StartWaiting(threadName, withImage);
}

}  // namespace

void UnixSocketServer_STM32VirtualDriverUpdate(int, cJSON *Data) {
    Command(Data, "UnixSocketServer_STM32VirtualDriverUpdateThread", true);
}

// Needs the same three fields as the update, although the image is never opened. Nothing is armed,
// so this command does not start any block writing.
void UnixSocketServer_STM32VirtualDriverReboot(int, cJSON *Data) {
    Command(Data, "UnixSocketServer_STM32VirtualDriverRebootThread", false);
}

void UnixSocketServer_STM32VirtualDriverReadAMSStatus(int, cJSON *) {}

int UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData(const unsigned char *buf, int len,
                                                                          int SocketFd) {
    // The length travels in two bytes, hence the limit of 0xFFFF.
    if (buf == nullptr || len < 0 || len > 0xFFFF) return -1;
    std::vector<char> frame = {static_cast<char>(0xF8), 0x06, static_cast<char>(len & 0xFF),
                               static_cast<char>(len >> 8)};
    frame.insert(frame.end(), reinterpret_cast<const char *>(buf), reinterpret_cast<const char *>(buf) + len);
    return UnixSocketSever_Write(SocketFd, frame.data(), static_cast<int>(frame.size()));
}

int UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSend(unsigned char cmd, unsigned char *payload,
                                                                      unsigned char payload_len, int clientFd) {
    if (payload == nullptr && payload_len > 0) return -1;
    std::vector<unsigned char> frame = {0xFE, payload_len, kSblCmd0Byte, cmd};
    for (unsigned char i = 0; i < payload_len; ++i) frame.push_back(payload[i]);
    // The XOR covers everything after the leading FE. The enable command, with no payload, becomes
    // FE 00 4D 03 4E, since 00 ^ 4D ^ 03 = 4E; it is then sent as F8 06 05 00 followed by those
    // five bytes.
    unsigned char check = 0;
    for (size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
    frame.push_back(check);
    return UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData(frame.data(),
                                                                                 static_cast<int>(frame.size()),
                                                                                 clientFd);
}

void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRxHandle(unsigned char *rpcBuff, size_t rpcBuffLen,
                                                                   UnixSocketRecord_t *SocketRecord) {
    if (rpcBuff == nullptr || rpcBuffLen < 1 || SocketRecord == nullptr) return;
    if ((rpcBuff[0] & 0x1F) != 0x0D) return;
    // The mode is read in its own scope because the state machine locks sLock again, and a
    // std::mutex must not be locked twice by one thread.
    bool upgrading;
    {
        std::lock_guard<std::mutex> lock(sLock);
        upgrading = SocketRecord->g_ZbMode == 3;
    }
    if (upgrading)
        UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx(rpcBuff, rpcBuffLen, kFirstImageAddress, SocketRecord);
}

// One call handles one answer: it first decides whether the answer advances, repeats or ends the
// upgrade, then sends at most one frame. Results are collected under sLock and published once it
// is released.
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx(unsigned char *rpcBuff, size_t rpcBuffLen,
                                                             unsigned int Addr_WriteHead,
                                                             UnixSocketRecord_t *rec) {
    if (rpcBuff == nullptr || rec == nullptr) return;
    const int answer = rpcBuffLen >= 2 ? rpcBuff[1] : -1;
    // A write or enable answer too short to carry a status gets -1, which counts as a refusal.
    const int status = rpcBuffLen >= 3 ? rpcBuff[2] : -1;
    std::vector<std::pair<int, int>> reports;  // (flag, percent), sent after the lock
    int socketFd;
    {
        std::lock_guard<std::mutex> lock(sLock);
        socketFd = rec->socketFd;
        bool matched = false, loadBlock = false;
        int end = -1;
        if (rec->zbSocSblState == kHandshakeSent && answer == kAnsHandshake) {
            matched = true;
            rec->zbSocSblState = kWriting;
            rec->zbSocCurrentImageBlockAddress = Addr_WriteHead;
            loadBlock = true;
        } else if (rec->zbSocSblState == kWriting && answer == kAnsWrite) {
            matched = true;
            if (status == 0) {
                rec->zbSocCurrentImageBlockAddress += kBlockData;
                loadBlock = true;
            } else if (sRetry == 0) {
                end = kBlockRefused;  // the sixth refusal of one block
            } else {
                --sRetry;
            }
        } else if (rec->zbSocSblState == kEnableSent && answer == kAnsEnable) {
            matched = true;
            end = status == 0 ? kDone : kEnableRefused;
        }
        if (matched) sExpectedSeen = true;
        if (!matched && !sExpectedSeen) {
            MYPRINTF("answer 0x%02x ignored before the handshake\n", answer < 0 ? 0 : answer);
            return;
        }
        if (end >= 0) {
            reports.emplace_back(end, end == kDone ? 100 : sLastPercent);
            // Leaving mode 3 makes the receive handler ignore whatever the host still sends for
            // this upgrade.
            rec->g_ZbMode = 0;
            CloseImage(rec);
            rec->zbSocSblState = kIdle;
            rec->FileSize = 0;
        } else {
            if (loadBlock) {
                sRetry = kBlockRetries;
                unsigned char data[kBlockData];
                // Reading nothing means the image is finished, so an empty file goes straight from
                // the handshake to the enable command. An image of exactly 64 bytes needs a third
                // read to get there.
                const size_t n = rec->UpgradeFile ? std::fread(data, 1, kBlockData, rec->UpgradeFile) : 0;
                if (n > 0) {
                    // A short last block is filled with FF: a 100-byte image takes four blocks,
                    // the last with 4 image bytes and 28 of padding.
                    std::memset(data + n, 0xFF, kBlockData - n);
                    bytes_PutLe32(sBlock, rec->zbSocCurrentImageBlockAddress);
                    bytes_PutLe32(sBlock + 4, kBlockData);
                    std::memcpy(sBlock + 8, data, kBlockData);
                } else {
                    rec->zbSocSblState = kEnableSent;
                }
            }
            // Reached for repeats too; sBlock is then unchanged and the same block goes out again.
            if (rec->zbSocSblState == kWriting) {
                const unsigned sent = rec->zbSocCurrentImageBlockAddress - kFirstImageAddress;
                const int percent =
                    rec->FileSize > 0 ? static_cast<int>(static_cast<double>(sent) / rec->FileSize * 100) : 0;
                // Only even values that differ from the last one are reported. With a 1000-byte
                // image, 32 bytes give 3 % and stay silent, 64 bytes give 6 % and are reported; a
                // repeated block reports nothing new.
                if (percent % 2 == 0 && percent != sLastPercent) {
                    sLastPercent = percent;
                    reports.emplace_back(kProgress, percent);
                }
                unsigned char block[sizeof sBlock];
                std::memcpy(block, sBlock, sizeof block);
                UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSend(kCmdWrite, block, sizeof block,
                                                                                  socketFd);
            } else if (rec->zbSocSblState == kEnableSent) {
                UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSend(kCmdEnable, nullptr, 0, socketFd);
                reports.emplace_back(kDone, 100);
            }
        }
    }
    for (const auto &[flag, percent] : reports)
        UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(G_DriveCode.load(), flag, percent);
}

// Also serves the reboot command, so its results carry Data_ID 504 too. The three failure flags 3,
// 7 and 10 look the same to the thing-model host; only the clients' JSON tells them apart.
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(int DeviceCode, int Result, int Percent) {
    // Three ints of at most 11 characters each fit with the fixed text, so the JSON is never cut.
    char text[128];
    std::snprintf(text, sizeof text, "{\"Data_ID\":504,\"Data\":{\"Flag\":%d,\"DriveCode\":%d,\"Percent\":%d}}", Result,
                  DeviceCode, Percent);
    bus_PublishText(0, text, "VirtualDrive/Upgrade_Respon", 1);
    const std::string percent = std::to_string(Percent);
    switch (Result) {
        case kDone:
            bus_ReportUpgradeToThing("100", "success");
            break;
        case kNoFile:
            bus_ReportUpgradeToThing(percent.c_str(), "failsure:can not find file");
            break;
        case kProgress:
            bus_ReportUpgradeToThing(percent.c_str(), "upgrading");
            break;
        case kBlockRefused:
        case kEnableRefused:
        case kNotConnected:
            bus_ReportUpgradeToThing("-1", "failsure:other");
            break;
        default:
            break;
    }
}
