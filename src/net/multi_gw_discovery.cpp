/*
 * Turns discovery requests and gateway descriptions into byte frames and back. Both builders start
 * from one 44-byte head with a blank length, append the body if there is one, and fill in the
 * length last, when the size is known. On the receiving side the scan cuts a datagram into frames
 * and passes them to a callback, which gets the bytes that the body parser takes. That parser
 * reads through a cursor that checks the end of the frame before it moves. Nothing is kept between
 * calls.
 */
#include "net/multi_gw_discovery.h"

#include <algorithm>

#include "runtime/bytes.h"

namespace {
// Offsets count from the start byte: the address fills bytes 3 to 6 and the home id 7 to 42, so
// the command at 43 is the last byte of the head.
constexpr size_t kLengthOffset = 1;
constexpr size_t kAddrOffset = 3;
constexpr size_t kHomeIdOffset = 7;
constexpr size_t kCommandOffset = 43;
constexpr size_t kMinDatagram = 7;  // 6 bytes or less carry nothing
constexpr size_t kInfoNameMax = 32;
constexpr size_t kInfoGwIdMax = 16;
constexpr size_t kInfoKeyMax = 1024;
// Three 16-bit fields: image type, hardware version, firmware version. The parser refuses a block
// that announces another size.
constexpr uint8_t kVersionBlockSize = 6;

// A home id over 36 characters is cut and a shorter one is filled up with zeros by the resize, so
// the command lands at offset 43 either way. The two bytes after the start byte stay zero until
// CloseLength.
std::vector<uint8_t> Head(uint32_t ipAddr, std::string_view homeId, uint8_t command) {
    std::vector<uint8_t> out{kDiscoverStart, 0, 0};
    bytes_PutLe32(out, ipAddr);
    std::string_view id = homeId.substr(0, kDiscoverHomeIdSize);
    out.insert(out.end(), id.begin(), id.end());
    out.resize(kCommandOffset, 0);
    out.push_back(command);
    return out;
}

// Has to run after the last append. The length leaves out the start byte and itself: a bare
// 44-byte head gives 41, stored as 29 00 in hex.
void CloseLength(std::vector<uint8_t> &frame) {
    const size_t length = frame.size() - 3;
    frame[kLengthOffset] = static_cast<uint8_t>(length);
    frame[kLengthOffset + 1] = static_cast<uint8_t>(length >> 8);
}

// Reads forward through one frame; every read fails once the frame is used up.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : mBytes(bytes) {}
    bool u8(uint8_t &v) {
        if (mPos + 1 > mBytes.size()) return false;
        v = mBytes[mPos++];
        return true;
    }
    bool le16(uint16_t &v) {
        if (mPos + 2 > mBytes.size()) return false;
        v = static_cast<uint16_t>(mBytes[mPos] | (mBytes[mPos + 1] << 8));
        mPos += 2;
        return true;
    }
    bool le32(uint32_t &v) {
        if (mPos + 4 > mBytes.size()) return false;
        v = discovery_AddrRank(&mBytes[mPos]);
        mPos += 4;
        return true;
    }
    // Steps over all n bytes but keeps at most keep of them, so a 40-byte name is cut to 32 and
    // the next field is still read from its right place.
    bool text(size_t n, size_t keep, std::string &out) {
        if (mPos + n > mBytes.size()) return false;
        const char *p = reinterpret_cast<const char *>(&mBytes[mPos]);
        out.assign(p, std::min(n, keep));
        mPos += n;
        return true;
    }
    void seek(size_t pos) { mPos = pos; }

private:
    std::span<const uint8_t> mBytes;
    size_t mPos = 0;
};
}  // namespace

uint32_t discovery_AddrRank(const uint8_t addr[4]) {
    return static_cast<uint32_t>(addr[0]) | static_cast<uint32_t>(addr[1]) << 8 |
           static_cast<uint32_t>(addr[2]) << 16 | static_cast<uint32_t>(addr[3]) << 24;
}

std::vector<uint8_t> discovery_BuildRequest(uint32_t ipAddr, std::string_view homeId, uint8_t command) {
    std::vector<uint8_t> frame = Head(ipAddr, homeId, command);
    CloseLength(frame);
    return frame;
}

std::vector<uint8_t> discovery_BuildInfo(uint32_t ipAddr, std::string_view homeId, uint8_t command,
                                         const GatewayInfo &info) {
    // The one-byte and two-byte length fields bound each text as well as the frame does.
    if (info.name.size() > 0xFF || info.gwId.size() > 0xFF || info.pubPem.size() > 0xFFFF) return {};
    // The 16 are the fixed body bytes: flag 1, time 4, name and id lengths 2, key length 2, block
    // size 1, versions 6. That leaves 1988 bytes for the three texts together.
    if (kDiscoverHeadSize + 16 + info.name.size() + info.gwId.size() + info.pubPem.size() > kDiscoverFrameMax) {
        return {};
    }
    std::vector<uint8_t> frame = Head(ipAddr, homeId, command);
    // From here the order is the one discovery_ParseInfo reads; a change needs both sides.
    frame.push_back(info.flag);
    bytes_PutLe32(frame, info.time);
    frame.push_back(static_cast<uint8_t>(info.name.size()));
    frame.insert(frame.end(), info.name.begin(), info.name.end());
    frame.push_back(static_cast<uint8_t>(info.gwId.size()));
    frame.insert(frame.end(), info.gwId.begin(), info.gwId.end());
    bytes_PutLe16(frame, static_cast<uint16_t>(info.pubPem.size()));
    frame.insert(frame.end(), info.pubPem.begin(), info.pubPem.end());
    frame.push_back(kVersionBlockSize);
    bytes_PutLe16(frame, info.imageType);
    bytes_PutLe16(frame, info.hwVersion);
    bytes_PutLe16(frame, info.fwVersion);
    CloseLength(frame);
    return frame;
}

std::optional<GatewayInfo> discovery_ParseInfo(std::span<const uint8_t> frame) {
    if (frame.size() < kDiscoverHeadSize) return std::nullopt;
    Reader r(frame);
    r.seek(kDiscoverHeadSize);
    GatewayInfo info;
    uint8_t n = 0, m = 0, block = 0;
    uint16_t p = 0;
    // The chain stops at the first short read, because the place of a field depends on the lengths
    // before it. Bytes after the version block are ignored.
    if (!r.u8(info.flag) || !r.le32(info.time) || !r.u8(n) || !r.text(n, kInfoNameMax, info.name) || !r.u8(m) ||
        !r.text(m, kInfoGwIdMax, info.gwId) || !r.le16(p) || !r.text(p, kInfoKeyMax, info.pubPem) || !r.u8(block) ||
        block != kVersionBlockSize || !r.le16(info.imageType) || !r.le16(info.hwVersion) ||
        !r.le16(info.fwVersion)) {
        return std::nullopt;
    }
    return info;
}

int discovery_Scan(std::span<const uint8_t> datagram, uint32_t ownAddr,
                   const std::function<bool(const DiscoverHead &, std::span<const uint8_t>)> &onFrame) {
    if (datagram.size() < kMinDatagram) return 0;
    int frames = 0;
    size_t pos = 0;
    while (pos < datagram.size()) {
        if (datagram[pos] != kDiscoverStart) {
            ++pos;
            continue;
        }
        if (pos + 3 > datagram.size()) break;
        const size_t length = datagram[pos + 1] | (datagram[pos + 2] << 8);
        const size_t end = pos + 3 + length;
        // A frame past the datagram, or too short for its own head, ends the scan: nothing after it is trusted.
        if (end > datagram.size() || length + 3 < kDiscoverHeadSize) break;
        std::span<const uint8_t> frame = datagram.subspan(pos, end - pos);
        DiscoverHead head;
        head.ipAddr = discovery_AddrRank(&frame[kAddrOffset]);
        const char *id = reinterpret_cast<const char *>(&frame[kHomeIdOffset]);
        // The search is limited to 36 characters, so an id that fills its field needs no closing
        // zero.
        head.homeId.assign(id, std::find(id, id + kDiscoverHomeIdSize, '\0'));
        head.command = frame[kCommandOffset];
        if (head.ipAddr == ownAddr) break;  // our own broadcast
        ++frames;
        if (!onFrame(head, frame)) break;
        switch (head.command) {
        case kDiscoverAll:
        case kBecomeMaster:
        case kDiscoverMasterRsp:
        case kDiscoverAllRsp:
            // Jumping over the body keeps a 0xFE inside it, in the time for instance, from being
            // taken for a start byte.
            pos = end;
            break;
        default:
            pos += kDiscoverHeadSize;  // a request carries no body: the next frame may follow its command byte
            break;
        }
    }
    return frames;
}
