// The upgrade server: the loaded image and the answers to the devices' Query Next Image, Image Block and Upgrade
// End requests. The client commands and the monitor thread are in ota_commands.cpp.
#include "zcl/ota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "platform/clock.h"
#include "platform/confined_path.h"
#include "platform/file_roots.h"
#include "runtime/bytes.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "zcl/device_facts.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_sender.h"

// Serves one OTA image to ZigBee devices and reports each endpoint's progress. ota_OpenImage
// checks a file and installs it as the loaded image under sLock; the notify functions then prompt
// devices to ask for it. A device's query moves its node's OTAStatus to 1, its first block request
// moves it to 2, and its upgrade end request returns it to 0. The handlers copy what they need out
// of sLock or the device list's guard, release it, and only then send a frame, publish or wait.
// Progress leaves through Ota_OTAUpgradeProgress_Respon, which feeds both the bus and the thing
// model.
int FileSize = 0;

namespace {
constexpr char kLogTag[] = "Device_Ota";
constexpr uint16_t kClusterOta = 0x0019;
constexpr uint8_t kCmdImageNotify = 0x00, kCmdQueryNextResponse = 0x02, kCmdBlockResponse = 0x05,
                  kCmdUpgradeEndResponse = 0x07;
constexpr uint8_t kStatusAbort = 0x95, kStatusWaitForData = 0x97, kStatusNoImage = 0x98, kStatusNotAuthorized = 0x7E;
constexpr uint8_t kQueryJitter = 101;
// The frame's length field is one byte: 28 bytes of frame around the block leave room for 227.
constexpr int kMaxBlock = kMaxGenericDataLen - 14;
constexpr auto kAbortPause = std::chrono::milliseconds(40);
constexpr auto kSuccessPause = std::chrono::milliseconds(4000);

// An fd of -1 is the mark for "nothing loaded" that every reader tests. The three fields are
// replaced together under sLock, so a header always belongs to the open file.
struct Image {
    int fd = -1;
    std::vector<uint8_t> copy;  // p_MallocOTAImageFile: the whole file, read when it is opened
    OtaHeader header;
};
std::mutex sLock;  // guards sImage, FileSize and sReadNum
Image sImage;
int sReadNum = 0;  // g_ReadNum: data bytes of the last block sent

// The caller holds sLock, which is not recursive, so this must not take it again. Assigning a
// fresh Image also frees the memory copy; the descriptor is closed first because Image has no
// destructor that would do it.
void CloseLocked() {
    if (sImage.fd >= 0) ::close(sImage.fd);
    sImage = Image{};
    FileSize = 0;
}

// Returns a copy, so callers can build and send a frame without holding sLock. The image may be
// closed right after, which is why handlers ask again and test the result instead of relying on an
// earlier check.
std::optional<OtaHeader> LoadedHeader() {
    std::lock_guard<std::mutex> lock(sLock);
    if (sImage.fd < 0) return std::nullopt;
    return sImage.header;
}

// Only the block response passes a frameId, the one of the request it answers; the other callers
// leave it at 0.
void Send(const uint8_t *nwk, uint8_t endpoint, uint8_t command, const std::vector<uint8_t> &d,
          uint8_t frameId = 0, uint16_t cluster = kClusterOta) {
    zcl_SendFrame(zcl_ClusterFields(frameId, 0, nwk, endpoint, 2, cluster, command), d.data(), d.size(), nullptr,
                  zcl_Via::Serial);
}

// ZigBee fields go out low byte first: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t> &d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v & 0xFF));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t> &d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// These eight bytes, in this order, are shared by the notify, the query response, the block
// response and the upgrade end response. A change here changes all four frames.
void PutImageId(std::vector<uint8_t> &d, const OtaHeader &h) {
    Put16(d, h.manufacturer);
    Put16(d, h.imageType);
    Put32(d, h.fileVersion);
}

// The address is in frame order, low byte first, so the bytes are swapped for reading: {0x34,
// 0x12} prints as 0x1234.
std::string Where(const char *handler, const uint8_t *nwk, uint8_t ep) {
    char line[128];
    std::snprintf(line, sizeof line, "[(Device_Ota)%s]Nwkaddr=0x%02x%02x,epoint=%d", handler, nwk[1], nwk[0], ep);
    return line;
}

// The directories an image may be opened from, as system paths.
std::vector<std::string> ImageRoots() {
    // The order is the order in which OpenUnderImageRoots tries them. The file-transfer root is
    // left out when it is not configured, while the others are always listed.
    std::vector<std::string> roots{platform_OtaImageDir()};
    if (!platform_FileTransferRoot().empty()) roots.push_back(platform_FileTransferRoot());
    for (const std::string &r : platform_DownloadRoots()) roots.push_back(r);
    roots.push_back(platform_ThingExchangeRoot());
    roots.push_back("/tmp");
    return roots;
}

int OpenUnderImageRoots(const std::string &systemPath) {
    for (const std::string &root : ImageRoots()) {
        // The path test only picks candidate roots; the open itself is confined to the same root.
        // A failed open moves on to the next root, since roots can lie inside one another.
        if (!platform_IsUnderRoot(root, systemPath)) continue;
        int fd = platform_OpenConfined(root, systemPath, O_RDONLY);
        if (fd >= 0) return fd;
    }
    return -1;
}

// The endpoint's firmware facts to the floors above: an image type its query named, or a finished upgrade.
void AnnounceFirmware(zcl_Source source, const ZigbeeNode &node, const uint8_t mac[8], uint8_t endpoint,
                      uint16_t attr, int32_t value) {
    zcl_AttributeEvent e{zcl_Step::State, source, node, false, {}, endpoint, kClusterOta, attr, value, nullptr, 0,
                         false};
    // The address is an array inside the event and cannot be initialised from a pointer, so it is
    // copied in before the announcement.
    std::memcpy(e.mac, mac, 8);
    zcl_AttributeEvents().announce(e);
}

// A snapshot of one endpoint. Reports are built from it after the list guard is gone, because
// building and sending them can take seconds.
struct EndpointView {
    uint8_t status, percent;
    int32_t imgVersion;
    uint16_t deviceId;
    uint8_t mac[8], nwk[2], endpoint;
};
std::optional<EndpointView> View(const ZigbeeNode &n) {
    // Taken before the node is looked at, so that the device record cannot be swapped between the
    // test and the copies below.
    ZigbeeListWalk walk;
    if (!n || !n->ZigbeeDev) return std::nullopt;
    EndpointView v{n->OTAStatus, n->OtaPercent, n->ZigbeeDev->ImgVersion, bytes_Le16(n->ZigbeeDev->deviceID), {}, {},
                   n->ZigbeeDev->endpoint};
    std::memcpy(v.mac, n->ZigbeeDev->MacAddr, 8);
    std::memcpy(v.nwk, n->ZigbeeDev->nwkAddr, 2);
    return v;
}

// The thing-model progress of a status, or none.
bool ThingProgress(int result, int percent, std::string *p, std::string *m) {
    // Result 0 only tells a version and is no step of an upgrade, so nothing goes to the thing
    // model. Results such as 3 (device silent) and 6 (image does not fit) have no case of their
    // own and end in the default.
    switch (result) {
    case 0: return false;
    case 1: *p = std::to_string(percent); *m = "upgrading"; return true;
    case 2: *p = "100"; *m = "success"; return true;
    case 5: *p = "-1"; *m = "failsure:version is same"; return true;
    default: *p = "-1"; *m = "failsure:other"; return true;
    }
}
}  // namespace

// ---- the image ----

OtaOpenResult ota_OpenImage(const std::string &systemPath, OtaHeader *header, int *fileSize) {
    std::lock_guard<std::mutex> lock(sLock);
    // The old image goes before the new one is tried, so every failure below leaves nothing
    // loaded. Callers must make sure no endpoint is still pulling the old one.
    CloseLocked();
    int fd = OpenUnderImageRoots(systemPath);
    if (fd < 0) return OtaOpenResult::CannotOpen;
    struct stat st {};
    // Only regular, non-empty files pass. The upper limit is there because FileSize and the block
    // arithmetic use int.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT32_MAX) {
        ::close(fd);
        return OtaOpenResult::CannotOpen;
    }
    std::vector<uint8_t> copy(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < copy.size()) {
        // pread may return less than asked, so the loop goes on from where it stopped. If the file
        // shrank after fstat, the copy is cut below to the bytes really read.
        ssize_t n = ::pread(fd, copy.data() + got, copy.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == 0) {
        ::close(fd);
        return OtaOpenResult::CannotOpen;
    }
    copy.resize(got);
    OtaHeader h;
    // An image is offered only with a real OTA header; anything else counts as not found.
    switch (ota_CheckHeader(copy.data(), copy.size(), copy.size(), &h)) {
    case OtaHeaderVerdict::Good: break;
    case OtaHeaderVerdict::Short: ::close(fd); return OtaOpenResult::ShortHeader;
    default: ::close(fd); return OtaOpenResult::BadImage;
    }
    // From here the descriptor belongs to sImage and CloseLocked closes it; the failing paths
    // above close it themselves. It stays open because Ota_GetImageBlock reads blocks from the
    // file, not from the copy.
    sImage.fd = fd;
    sImage.copy = std::move(copy);
    sImage.header = h;
    FileSize = static_cast<int>(sImage.copy.size());
    if (header) *header = h;
    if (fileSize) *fileSize = FileSize;
    return OtaOpenResult::Opened;
}

int Ota_OpenOTAFile(const char *filename) {
    if (filename == nullptr) return 1;
    return ota_OpenImage(filename, nullptr, nullptr) == OtaOpenResult::Opened ? 0 : 1;
}

void Ota_CloseOTAFile() {
    std::lock_guard<std::mutex> lock(sLock);
    CloseLocked();
}

bool ota_ImageLoaded() {
    std::lock_guard<std::mutex> lock(sLock);
    // The answer holds only for the moment of the call. Code that needs the image afterwards must
    // still handle its absence.
    return sImage.fd >= 0;
}

int Ota_GetImageBlock(uint32_t Addr, int ReadNum, uint8_t *ReadBuff) {
    std::lock_guard<std::mutex> lock(sLock);
    if (sImage.fd < 0 || ReadBuff == nullptr || ReadNum < 0) return -1;
    // The lock is held across the read so that a concurrent close cannot release the descriptor,
    // or let its number be reused, in the middle of it.
    ssize_t n = ::pread(sImage.fd, ReadBuff, static_cast<size_t>(ReadNum), static_cast<off_t>(Addr));
    // A read error is returned as 0, the same as a read past the end; -1 is kept for a missing
    // image or bad arguments.
    return n < 0 ? 0 : static_cast<int>(n);
}

int Ota_GetImageBlockByMalloc(const uint8_t *p_MallocImageFile, uint32_t Addr, int ReadNum, uint8_t *ReadBuff) {
    std::lock_guard<std::mutex> lock(sLock);
    if (p_MallocImageFile == nullptr || ReadBuff == nullptr || ReadNum < 0) return -1;
    // The limit is FileSize, not the buffer's own length, so the caller's buffer must hold at
    // least FileSize bytes. With FileSize 1000, Addr 990 and ReadNum 64, 10 bytes are copied; Addr
    // 1000 gives 0.
    if (Addr >= static_cast<uint32_t>(FileSize)) return 0;
    const int n = std::min(ReadNum, FileSize - static_cast<int>(Addr));
    std::memcpy(ReadBuff, p_MallocImageFile + Addr, static_cast<size_t>(n));
    return n;
}

// ---- frames ----

void Ota_ImageNotify_SPsend(unsigned char *nwkAddr, unsigned char endpoint) {
    auto h = LoadedHeader();
    if (!h || nwkAddr == nullptr) return;
    // Payload type 3 announces that jitter, manufacturer, image type and file version all follow,
    // so the frame must carry every one of them.
    std::vector<uint8_t> d{3, kQueryJitter};
    PutImageId(d, *h);
    Send(nwkAddr, endpoint, kCmdImageNotify, d);
}

void Ota_ImageNotifySPsendReadImageId(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                      unsigned char endpoint, unsigned char addrmode) {
    if (nwkAddr == nullptr) return;
    std::vector<uint8_t> d{3, kQueryJitter};
    OtaHeader any;
    any.manufacturer = 0x123F;
    // 0xFFFF and 0xFFFFFFFF are the standard's wildcards for image type and version, so the device
    // answers whatever it runs.
    any.imageType = 0xFFFF;
    any.fileVersion = 0xFFFFFFFF;
    PutImageId(d, any);
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterOta, kCmdImageNotify),
                  d.data(), d.size(), nullptr, zcl_Via::Serial);
}

void Ota_ImageBlockResponse_Status_Abort_SPsend(unsigned char *nwkAddr, unsigned char endpoint) {
    if (nwkAddr == nullptr) return;
    Send(nwkAddr, endpoint, kCmdBlockResponse, {kStatusAbort});
    // Call this without a list guard held: it waits here and then walks the device list. The LED
    // goes off only if the endpoint's OTAStatus was cleared beforehand and no other endpoint is
    // upgrading.
    runtime_WaitFor(kAbortPause);
    Ota_CheckDeviceIsUpgrading();
}

void Ota_OpenColseCoordLED(unsigned char ONOff) {
    // Address 0x0000 is the coordinator itself. Any nonzero argument is sent as 1.
    const uint8_t coord[2] = {0, 0};
    coord_SentFrameFields f = zcl_ClusterFields(0, 0, coord, 8, 2, kClusterCoord, 0x24);
    const uint8_t d[1] = {static_cast<uint8_t>(ONOff ? 1 : 0)};
    zcl_SendFrame(f, d, sizeof d, nullptr, zcl_Via::Serial);
}

int Ota_CheckDeviceIsUpgrading() {
    {
        // The inner block ends the walk before the LED frame is sent, so the list is not held
        // during serial output.
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            if (n->OTAStatus != 0) return 1;
    }
    Ota_OpenColseCoordLED(0);
    return 0;
}

void Ota_OTAUpgradeProgress_Respon(const ZigbeeNode &ZigbeeDev, int result, int percent) {
    // Results used here are 0 version told, 1 in progress, 2 success, 3 device silent, 5 same
    // version and 6 image does not fit; a failed upgrade end passes the device's own status. The
    // percentage counts only with result 1.
    auto v = View(ZigbeeDev);
    if (!v) return;
    std::string p, m;
    // The thing model hears of a success at once, before the pause below; the bus event follows
    // after it.
    if (ThingProgress(result, percent, &p, &m)) bus_ReportUpgradeToThing(p.c_str(), m.c_str());
    if (result == 2) {
        // The device restarts into its new image: ask it for its versions once it is back.
        runtime_Pause(kSuccessPause);
        uint8_t cluster[2] = {kClusterOta & 0xFF, kClusterOta >> 8};
        // Two attribute ids, low byte first: 0x0002 is the file version and 0x0008 the image type.
        uint8_t attrs[4] = {0x02, 0x00, 0x08, 0x00};
        uint8_t nwk[2] = {v->nwk[0], v->nwk[1]};
        Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, v->endpoint, 2, cluster, attrs, 2, nullptr);
        AnnounceFirmware(zcl_Source::Upgraded, ZigbeeDev, v->mac, v->endpoint, 0x0002, v->imgVersion);
        // The list was not held during the pause, so the facts are read again. If the endpoint is
        // gone by now, the event goes out with the earlier ones.
        if (auto again = View(ZigbeeDev)) v = again;
    }
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", v->deviceId);
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", bus_MacText(v->mac).c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", v->endpoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 2501);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Status", result);
    if (result == 1) {
        cJSON_AddNumberToObject(data, "Percent", percent);
        cJSON_AddStringToObject(data, "remark", "1-OTAOngoing");
    } else {
        cJSON_AddNumberToObject(data, "ImageVersion", v->imgVersion);
        cJSON_AddStringToObject(data, "remark", result == 0   ? "0-OTADeviceVersion"
                                                : result == 2 ? "2-OTASuccess"
                                                : result == 5 ? "5-version is same"
                                                              : "else failsure");
    }
    bus_PublishText(0, bus_PrintJson(obj.get(), false), "OTA/Schedule_Respon", 1);
}

// ---- the devices' requests ----

void Ota_QueryNextImageRequestHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    bus_Debug(Where(__func__, rx.nwk, rx.endpoint));
    auto s = zcl_FindSender(rx, std::move(node));
    if (!s) {
        bus_Debug("ZigbeeDev==NULL return");
        return;
    }
    // Nine bytes are field control 1, manufacturer 2, image type 2 and version 4. For example 00
    // 34 12 01 00 05 00 00 00 gives manufacturer 0x1234, type 0x0001 and version 5.
    if (s->dataLen < 9) return;
    const uint16_t manufacturer = bytes_Le16(s->data + 1), imageType = bytes_Le16(s->data + 3);
    const uint32_t version = bytes_Le32(s->data + 5);
    // The type is recorded even when no upgrade runs, which is how the answer to the wildcard
    // notify reaches the device list. The wildcard 0xFFFF names no type and is not stored.
    if (imageType != 0xFFFF) {
        bool changed = false;
        {
            ZigbeeListEdit edit;
            if (s->node->ZigbeeDev && s->node->ZigbeeDev->ImgTypeId != imageType) {
                s->node->ZigbeeDev->ImgTypeId = imageType;
                changed = true;
            }
        }
        // Stored only on a change and after the edit hold has ended. The announcement below is
        // made for each query, changed or not.
        if (changed) Device_RenewalDeviceVersionInfo(s->mac, 1, imageType);
        AnnounceFirmware(zcl_Source::ImageQuery, s->node, s->mac, s->endpoint, 0x0008, imageType);
    }
    uint8_t status;
    {
        ZigbeeListWalk walk;
        status = s->node->OTAStatus;
    }
    // An endpoint that no start command has marked gets no answer, so a device asking on its own
    // does not begin an upgrade.
    if (status == 0) {
        bus_Debug("ZigbeeDev->OTAStatus == 0 return");
        return;
    }
    auto h = LoadedHeader();
    if (!h) {
        Send(s->nwk, s->endpoint, kCmdQueryNextResponse, {kStatusNotAuthorized});
        bus_Debug("zbOTAImageFile==NULL return");
        return;
    }
    {
        ZigbeeListEdit edit;
        // The block handler relies on this 1: it makes the first request at offset 0 wait once.
        s->node->OTAStatus = 1;
    }
    const bool sameImage = manufacturer == h->manufacturer && imageType == h->imageType;
    // Any differing version is offered, an older one too: a device at version 7 is offered an
    // image of version 5.
    if (sameImage && version != h->fileVersion) {
        // Status 0, the image id and the total size make 13 bytes. The size is that of the whole
        // file, header included, matching the offsets that the block handler reads at.
        std::vector<uint8_t> d{0};
        PutImageId(d, *h);
        int size;
        {
            std::lock_guard<std::mutex> lock(sLock);
            size = FileSize;
        }
        Put32(d, static_cast<uint32_t>(size));
        Send(s->nwk, s->endpoint, kCmdQueryNextResponse, d);
    } else if (sameImage) {
        Ota_OTAUpgradeProgress_Respon(s->node, 5, 0);
    } else {
        Send(s->nwk, s->endpoint, kCmdQueryNextResponse, {kStatusNoImage});
        Ota_OTAUpgradeProgress_Respon(s->node, 6, 0);
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s,Manufacturer=0x%04x,ImageType=0x%04x,FileVersion=0x%08x",
                  Where(__func__, s->nwk, s->endpoint).c_str(), manufacturer, imageType, version);
    bus_Debug(line);
    Ota_OTAUpgradeProgress_Respon(s->node, 0, 0);
}

void Ota_ImageBlockRequestHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    if (!ota_ImageLoaded()) return;
    auto s = zcl_FindSender(rx, std::move(node));
    // Fourteen bytes: field control 1, manufacturer 2, image type 2, version 4, then the offset at
    // byte 9 and the largest block the device accepts at byte 13.
    if (!s || s->dataLen < 14) return;
    const uint32_t offset = bytes_Le32(s->data + 9);
    const int asked = std::min<int>(s->data[13], kMaxBlock);
    if (offset == 0) {
        bool wait = false;
        {
            ZigbeeListEdit edit;
            if (s->node->OTAStatus == 0) return;
            // 255 is no percentage, so the 0 % of the first block differs from it and is reported.
            s->node->OtaPercent = 255;
            if (s->node->OTAStatus == 1) {
                // The first request at offset 0 is put off once; the repeated one finds 2 here and
                // gets data.
                s->node->OTAStatus = 2;
                wait = true;
            }
        }
        if (wait) {
            std::vector<uint8_t> d{kStatusWaitForData};
            // Current time 1 and request time 2: only the difference counts, so the device asks
            // again one second later. The last field sets no minimum delay between blocks.
            Put32(d, 1);
            Put32(d, 2);
            Put16(d, 0);
            Send(s->nwk, s->endpoint, kCmdBlockResponse, d);
            return;
        }
    }
    std::vector<uint8_t> block(static_cast<size_t>(asked));
    const int n = Ota_GetImageBlock(offset, asked, block.data());
    // Covers an image closed since the check at the top, an offset at or past the end, and a
    // request for zero bytes; none of them is answered.
    if (n <= 0) return;
    auto h = LoadedHeader();
    if (!h) return;
    int size;
    {
        std::lock_guard<std::mutex> lock(sLock);
        // Ota_ClientImageBlockResponseHandle uses this count to know how many bytes to compare.
        sReadNum = n;
        size = FileSize;
    }
    std::vector<uint8_t> d{0};
    PutImageId(d, *h);
    Put32(d, offset);
    d.push_back(static_cast<uint8_t>(n));
    d.insert(d.end(), block.begin(), block.begin() + n);
    uint8_t percent;
    bool report = false;
    {
        ZigbeeListEdit edit;
        // The monitor measures silence from this time, so each block served puts the time-out off.
        s->node->OtaTime = static_cast<int32_t>(platform_Time());
        // The product is taken in 64 bits because offset * 100 overflows 32 bits from about 43 MB.
        // Only even values that differ from the last one are reported: in a file of 200000 bytes,
        // offset 50000 gives 25 and is skipped, offset 52000 gives 26 and is reported.
        percent = static_cast<uint8_t>(size > 0 ? static_cast<uint64_t>(offset) * 100 / static_cast<uint64_t>(size) : 0);
        if (percent % 2 == 0 && percent != s->node->OtaPercent) {
            s->node->OtaPercent = percent;
            report = true;
        }
    }
    Send(s->nwk, s->endpoint, kCmdBlockResponse, d, s->frameId);
    if (report) Ota_OTAUpgradeProgress_Respon(s->node, 1, percent);
}

void Ota_UpgradeEndRequestHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    bus_Debug(Where(__func__, rx.nwk, rx.endpoint));
    const uint16_t dataLen = rx.dataLen;
    const uint8_t *data = rx.data;
    if (dataLen < 1) return;
    const uint8_t status = data[0];
    // A success names the image it installed; without those fields it cannot be recorded.
    if (status == 0 && dataLen < 9) return;
    // A success carries manufacturer at byte 1, image type at 3 and version at 5. A failure may be
    // the status byte alone, so these are not read then.
    const uint16_t imageType = status == 0 ? bytes_Le16(data + 3) : 0;
    const uint32_t version = status == 0 ? bytes_Le32(data + 5) : 0;
    if (auto s = zcl_FindSender(rx, std::move(node))) {
        if (status != 0) {
            Ota_ImageBlockResponse_Status_Abort_SPsend(s->nwk, s->endpoint);
            Ota_OTAUpgradeProgress_Respon(s->node, status, 0);
            ZigbeeListEdit edit;
            s->node->OTAStatus = 0;
        } else {
            auto h = LoadedHeader();
            if (!h) return;  // the LED is left as it is
            std::vector<uint8_t> d;
            PutImageId(d, *h);
            // Current time 1 and upgrade time 2 tell the device to switch to the new image one
            // second after this answer.
            Put32(d, 1);
            Put32(d, 2);
            Send(s->nwk, s->endpoint, kCmdUpgradeEndResponse, d);
            {
                ZigbeeListEdit edit;
                s->node->OTAStatus = 0;
                if (s->node->ZigbeeDev) {
                    // The values come from the device's request, not from the loaded header. They
                    // are stored before the success report below, which reads ImgVersion from this
                    // record.
                    s->node->ZigbeeDev->ImgTypeId = imageType;
                    s->node->ZigbeeDev->ImgVersion = static_cast<int32_t>(version);
                }
            }
            // The second argument picks the stored field: 0 for the version, 1 for the image type.
            Device_RenewalDeviceVersionInfo(s->mac, 0, static_cast<int32_t>(version));
            Device_RenewalDeviceVersionInfo(s->mac, 1, imageType);
            Ota_OTAUpgradeProgress_Respon(s->node, 2, 0);
        }
    } else if (ZigbeeNode other = ElseGetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint); other && status == 0) {
        epInfo_t rec;
        {
            ElseDevListEdit edit;
            if (!other->ZigbeeDev) return;
            other->ZigbeeDev->ImgTypeId = imageType;
            other->ZigbeeDev->ImgVersion = static_cast<int32_t>(version);
            // A copy is taken under the hold so that the rewrite after it works on a consistent
            // record without holding the table.
            rec = *other->ZigbeeDev;
        }
        ElsedevListRewriteDevice(&rec);
    }
    Ota_OpenColseCoordLED(0);
}

void Ota_ClientImageBlockResponseHandle(const coord_RxFrame &rx) {
    if (!ota_ImageLoaded()) return;
    const uint16_t dataLen = rx.dataLen;
    if (dataLen < 4) return;
    const uint8_t *data = rx.data;
    const uint32_t offset = bytes_Le32(data);
    const int received = dataLen - 4;
    int expected;
    {
        std::lock_guard<std::mutex> lock(sLock);
        expected = sReadNum;
    }
    // The offset comes from the device and the length from the last block sent. The read may
    // return fewer bytes at the end of the file, or -1 if the image was closed, which becomes an
    // empty buffer.
    std::vector<uint8_t> ours(static_cast<size_t>(expected));
    const int n = Ota_GetImageBlock(offset, expected, ours.data());
    ours.resize(static_cast<size_t>(std::max(n, 0)));
    // Lengths are compared first, so memcmp never runs past either buffer. A match stays silent;
    // only a difference is published.
    if (n == received && std::memcmp(ours.data(), data + 4, static_cast<size_t>(received)) == 0) return;
    auto hex = [](const uint8_t *p, size_t len) { return bytes_Hex(p, len, HexCase::Lower, ' '); };
    char head[96];
    // Len1 is the length asked for, so at the end of the file it can exceed the number of bytes
    // printed after OTAdata.
    std::snprintf(head, sizeof head, "{\r\nOffset:%uLen1:%dLen2:%d\r\nOTAdata:", offset, expected, received);
    const std::string text = head + hex(ours.data(), ours.size()) + "\r\nRevdata:" +
                             hex(data + 4, static_cast<size_t>(received)) + "\r\n}";
    bus_PublishText(0, text, "OTA Image block respon", 1);
}

void Ota_QueryNextImageRequestHandle(unsigned char *rpcBuff) {
    // A body that cannot be parsed yields nothing and is dropped here. The typed handler takes
    // over the node found for it.
    if (auto f = zcl_RawFrameOf(rpcBuff)) Ota_QueryNextImageRequestHandle(f->rx, std::move(f->node));
}
void Ota_ImageBlockRequestHandle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Ota_ImageBlockRequestHandle(f->rx, std::move(f->node));
}
void Ota_UpgradeEndRequestHandle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Ota_UpgradeEndRequestHandle(f->rx, std::move(f->node));
}
void Ota_ClientImageBlockResponseHandle(unsigned char *rpcBuff) {
    if (rpcBuff != nullptr) Ota_ClientImageBlockResponseHandle(coord_RxHeaderOf(rpcBuff));
}
