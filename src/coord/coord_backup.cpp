/*
 * Saves the coordinator's network record to a JSON file and writes it back over the serial link.
 * For a backup, a worker sends a request and polls until the serial reader thread delivers the
 * record, which is then written to the file. For a restore, the file is parsed and sent, and the
 * coordinator must echo the same bytes before the apply command goes out. Both flows share the
 * single record in sState under sInfoMutex, with two atomic flags to wake the poller. A backup and
 * a restore must therefore not overlap, since each replaces the record the other depends on.
 */
#include "coord/coord_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/small_file.h"

using namespace std::chrono_literals;

namespace {
constexpr int kInfoPolls = 3;     // 1-second sleeps after the request
constexpr int kEchoPolls = 50;    // 2 ms each
// The replies carry the next number up: the frame table routes 0x4D to the t == 1 path for this
// request and 0x4F to the t == 2 path for the write below.
constexpr unsigned char kCmdGetInfo = 0x4C;
constexpr unsigned char kCmdWriteInfo = 0x4E;
constexpr unsigned char kCmdApplyInfo = 0x50;

// The stored info is written by replies on the serial reader thread and by a restore's file read.
std::mutex sInfoMutex;
// Holds either the record last received or the one a restore last sent, against which the echo is
// compared. Take sInfoMutex for any access; the pollers look at the atomics and not at the flags
// inside.
ZBCoordNwkInfoBackupRecovery_St sState{};
// The flags are set on the serial reader thread and polled by the waiting worker.
std::atomic<uint8_t> sHadInfo{0};
std::atomic<uint8_t> sHadAck{0};

// The remark is pasted in without JSON escaping, so it must contain no quotes or backslashes, and
// it must be short: text beyond 159 characters is cut, which would leave the JSON unclosed.
void RecoveryDebug(int ret, const char *remark) {
    char text[160];
    std::snprintf(text, sizeof text, "{\"RecoveryCoord_RecoveryZBCoordNwkInfo\":{\"ret\":%d,\"Remark\":\"%s\"}}", ret,
                  remark);
    bus_Debug(text, DebugGate::Always, 0);
}

void SendCoordFrame(unsigned char frameId, unsigned char command, const unsigned char *data, size_t len) {
    coord_SentFrameFields f;
    f.frameId = frameId;
    f.enableRsp = 1;
    f.address = 0;
    f.endpoint = 0;
    f.addrMode = 0;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = command;
    auto frame = coord_BuildFrame(f, data, len);
    if (!frame) return;
    mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}

// The local buffer limits n to 16, the size of the two keys. cJSON builds its own number nodes
// from the values, so the buffer may go away on return.
void AddArray(cJSON *obj, const char *key, const uint8_t *bytes, int n) {
    int values[16];
    arry_u8_to_int(bytes, n, values);
    cJSON_AddItemToObject(obj, key, cJSON_CreateIntArray(values, n));
}

// The array fills its field exactly, each element a byte value.
bool ReadArray(const cJSON *obj, const char *key, uint8_t *field, int n) {
    const cJSON *a = cJSON_GetObjectItem(obj, key);
    if (!cJSON_IsArray(a) || cJSON_GetArraySize(a) != n) {
        printf_log(__FILE__, __LINE__, __func__, HISTORY_TYPE_INFO, "%s missing or not %d bytes\n", key, n);
        return false;
    }
    int i = 0;
    for (const cJSON *e = a->child; e; e = e->next, ++i) {
        // The range is tested before narrowing, since 256 would otherwise be stored as 0. A
        // failure here can leave the field partly filled, which is why parse_rec reads into a
        // local record.
        if (!cJSON_IsNumber(e) || e->valuedouble < 0 || e->valuedouble > 255) return false;
        field[i] = static_cast<uint8_t>(e->valueint);
    }
    return true;
}

bool ReadNumber(const cJSON *obj, const char *key, int max, int *out) {
    const cJSON *v = cJSON_GetObjectItem(obj, key);
    // Without the upper bound a panid of 70000 would be cut to 16 bits and restored as 4464. A
    // value out of range is logged with the same text as an absent one.
    if (!cJSON_IsNumber(v) || v->valuedouble < 0 || v->valuedouble > max) {
        printf_log(__FILE__, __LINE__, __func__, HISTORY_TYPE_INFO, "%s missing\n", key);
        return false;
    }
    *out = v->valueint;
    return true;
}

}  // namespace

int arry_u8_to_int(const uint8_t *u8_arry, int u8_len, int *out) {
    if (u8_arry == nullptr || out == nullptr || u8_len < 0) return -1;
    for (int i = 0; i < u8_len; ++i) out[i] = u8_arry[i];
    return u8_len;
}

int RecoveryCoord_Init() {
    sHadInfo = 0;
    return 0;
}

int RecoveryCoord_GetZBCoordNwkInfo(recovery_zbcoord_nwkinfo_st *info, unsigned char frame_id) {
    if (info == nullptr) {
        bus_Debug("RecoveryCoord_GetZBCoordNwkInfo:info == NULL", DebugGate::Always, 0);
        return -1;
    }
    // Cleared before the request is written, so that a record left from an earlier backup cannot
    // pass for the answer, and a quick reply is not wiped out.
    sHadInfo = 0;
    printf_log(__FILE__, __LINE__, __func__, HISTORY_TYPE_INFO, "send commands to get coord info \n");
    coord_SentFrameFields f;
    f.frameId = frame_id;
    f.enableRsp = 1;
    f.addrMode = 0;
    f.cluster = kClusterCoord;
    f.command = kCmdGetInfo;
    auto frame = coord_BuildFrame(f, nullptr, 0);
    if (!frame) return -1;
    mscomm_Write(frame->data(), static_cast<int>(frame->size()));
    Myprintf("RecoveryCoord_GetZBCoordNwkInfo():mscomm_Write :[[[ %s ]]]\n",
             coord_Hex(frame->data(), frame->size()).c_str());
    // The flag is looked at four times, at about 0, 1, 2 and 3 seconds. The exit test sits after
    // the check, so a reply that arrives during the third pause is still taken.
    for (int i = 0;; ++i) {
        if (sHadInfo) {
            std::lock_guard<std::mutex> lock(sInfoMutex);
            std::memcpy(info, &sState.info, sizeof *info);
            return 0;
        }
        if (i == kInfoPolls) break;
        if (!runtime_Pause(1000ms)) return -1;
    }
    printf_log(__FILE__, __LINE__, __func__, HISTORY_TYPE_INFO, "timeout >= 3\n");
    bus_Debug("RecoveryCoord_GetZBCoordNwkInfo:timeout >= 3", DebugGate::Always, 0);
    return -1;
}

// Key names and array lengths have to stay in step with parse_rec, which rejects the whole file if
// one entry is absent or has another length.
int RecoveryCoord_CreateZBCoordNwkInfoJsonFile(recovery_zbcoord_nwkinfo_st *info) {
    if (info == nullptr) return -1;
    JsonPtr obj(cJSON_CreateObject());
    if (!obj) return -1;
    cJSON_AddNumberToObject(obj.get(), "panid", info->panid);
    cJSON_AddNumberToObject(obj.get(), "channel", info->channel);
    cJSON_AddNumberToObject(obj.get(), "radio_power", info->radio_power);
    AddArray(obj.get(), "extend_panid", info->extend_panid, 8);
    AddArray(obj.get(), "mac", info->mac, 8);
    AddArray(obj.get(), "link_key", info->link_key, 16);
    AddArray(obj.get(), "aps_frame_counter", info->aps_frame_counter, 4);
    AddArray(obj.get(), "nwk_key", info->nwk_key, 16);
    AddArray(obj.get(), "nwk_frame_counter", info->nwk_frame_counter, 4);
    const std::string text = bus_PrintJson(obj.get(), true);
    if (text.empty()) return -1;
    // Keys inside: owner-only, also when an older file had other modes. Written whole, with its NUL.
    const std::string_view whole(text.c_str(), text.size() + 1);
    return runtime_ReplaceFile(platform_Path(kCoordInfoFile), whole, 0600, FileMode::Force) ? 0 : -1;
}

int RecoveryCoord_RecvZBCoordNwkInfoHandler(int t, unsigned char *info) {
    if (info == nullptr) return -1;
    if (t == 1) {
        Myprintf("RecoveryCoord_RecvZBCoordNwkInfoHandler():t == 1 receive backup data\n");
        // The copy is finished before the flag is raised, and the poller takes the same lock to
        // read it, so it cannot get a half-written record.
        std::lock_guard<std::mutex> lock(sInfoMutex);
        std::memcpy(&sState.info, info, sizeof sState.info);
        sState.had_info_flag = 1;
        sHadInfo = 1;
        return 0;
    }
    if (t == 2) {
        std::lock_guard<std::mutex> lock(sInfoMutex);
        // The acknowledgement is withdrawn first, so an echo that differs leaves it at 0 and the
        // restore keeps waiting until a matching one arrives or its time runs out.
        sHadAck = 0;
        sState.had_backup_ack_flag = 0;
        if (std::memcmp(&sState.info, info, sizeof sState.info) != 0) return -1;
        sState.had_backup_ack_flag = 1;
        sHadAck = 1;
        return 0;
    }
    return 0;
}

int parse_rec(recovery_zbcoord_nwkinfo_st *info) {
    if (info == nullptr) return -1;
    const std::string path = platform_Path(kCoordInfoFile);
    const long size = get_file_size(path.c_str());
    if (size <= 0) {
        printf_log(__FILE__, __LINE__, __func__, HISTORY_TYPE_DEBUG, "coord_info.json missing\n");
        return -1;
    }
    // One spare byte guarantees the terminator cJSON_Parse needs. The file normally ends with its
    // own NUL as well, which the size includes and which simply ends the text earlier.
    std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    // A read may deliver less than asked, so it is repeated until the size is reached; at end of
    // file or on an error the text is closed after the bytes received.
    while (got < static_cast<size_t>(size)) {
        const ssize_t r = ::read(fd, text.data() + got, static_cast<size_t>(size) - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    text[got] = '\0';
    JsonPtr obj(cJSON_Parse(text.data()));
    if (!obj) {
        printf_log(__FILE__, __LINE__, __func__, HISTORY_TYPE_INFO, "coord_info.json not JSON\n");
        return -1;
    }
    // Filled locally and assigned at the end, so the caller's record is unchanged on each failure
    // path.
    recovery_zbcoord_nwkinfo_st r{};
    int panid = 0, channel = 0, power = 0;
    if (!ReadNumber(obj.get(), "panid", 0xFFFF, &panid) || !ReadNumber(obj.get(), "channel", 255, &channel) ||
        !ReadNumber(obj.get(), "radio_power", 255, &power) ||
        !ReadArray(obj.get(), "extend_panid", r.extend_panid, 8) || !ReadArray(obj.get(), "mac", r.mac, 8) ||
        !ReadArray(obj.get(), "link_key", r.link_key, 16) ||
        !ReadArray(obj.get(), "aps_frame_counter", r.aps_frame_counter, 4) ||
        !ReadArray(obj.get(), "nwk_key", r.nwk_key, 16) ||
        !ReadArray(obj.get(), "nwk_frame_counter", r.nwk_frame_counter, 4))
        return -1;
    r.panid = static_cast<uint16_t>(panid);
    r.channel = static_cast<uint8_t>(channel);
    r.radio_power = static_cast<uint8_t>(power);
    *info = r;
    return 0;
}

int RecoveryCoord_RecoveryZBCoordNwkInfo(unsigned char frame_id) {
    recovery_zbcoord_nwkinfo_st info{};
    if (parse_rec(&info) == -1) {
        RecoveryDebug(-1, "parse_rec(&r->info) == -1");
        return -1;
    }
    {
        // The record must be in place and the old acknowledgement cleared before the frame goes
        // out; an echo arriving earlier would be compared with the previous contents and refused.
        std::lock_guard<std::mutex> lock(sInfoMutex);
        sState.info = info;
        sHadAck = 0;
        sState.had_backup_ack_flag = 0;
    }
    SendCoordFrame(frame_id, kCmdWriteInfo, reinterpret_cast<const unsigned char *>(&info), sizeof info);
    // Gives up at the 50th check, after 49 waits of 2 ms, so the echo has about 98 ms to arrive. A
    // wait that returns false ends the restore at once with the same remark.
    for (int i = 0; !sHadAck; ++i) {
        if (i + 1 >= kEchoPolls || !runtime_WaitFor(2ms)) {
            RecoveryDebug(-1, "timeout >= 50");
            return -1;
        }
    }
    if (!runtime_Pause(2000ms)) return -1;
    // Sent only once the echo has matched, under the next frame id; the cast lets 255 wrap to 0.
    SendCoordFrame(static_cast<unsigned char>(frame_id + 1), kCmdApplyInfo, nullptr, 0);
    if (!runtime_Pause(2000ms)) return -1;
    RecoveryDebug(0, "success");
    return 0;
}

// The initializers are positional, so their order must follow the members of
// recovery_coord_interface_t. The frame table reaches the receive handler through this object.
recovery_coord_interface_t recovery_coord_interface = {
    RecoveryCoord_Init, RecoveryCoord_GetZBCoordNwkInfo, RecoveryCoord_CreateZBCoordNwkInfoJsonFile,
    RecoveryCoord_RecvZBCoordNwkInfoHandler, RecoveryCoord_RecoveryZBCoordNwkInfo};
