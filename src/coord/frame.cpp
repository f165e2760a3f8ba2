/*
 * Builds and parses the coordinator's serial frames and renders them for the log. A sent frame is
 * a start byte, a two-byte length and a body ending in a CRC-16; the parser works on the body
 * alone, from the frame id, and is the bounds check the handlers rely on. Multi-byte fields are
 * little-endian in both directions. The sent-frame log rereads the builder's fixed offsets, so a
 * layout change must be made in both, or data meant to be left out would be printed. The remaining
 * functions answer size and support questions about ZCL types and clusters.
 */
#include "coord/frame.h"

#include <cstring>

#include "runtime/bytes.h"

std::atomic<uint8_t> DataFrameId{1};

// Returns the current id and stores the next, wrapping 255 to 1 so that counting skips 0. If
// another thread takes the id first, the failed exchange reloads cur and next is worked out again,
// so two callers do not share one.
uint8_t coord_TakeFrameId() {
    uint8_t cur = DataFrameId.load();
    uint8_t next;
    do {
        next = cur == 255 ? 1 : static_cast<uint8_t>(cur + 1);
    } while (!DataFrameId.compare_exchange_weak(cur, next));
    return cur;
}

// CRC-16 with polynomial 0x1021, highest bit first. Started with 0xFFFF, the ASCII text
// "123456789" gives 0x29B1. Passing an earlier result as crc continues over a further piece, and
// num 0 returns crc unchanged.
uint16_t GetCrc_16(const unsigned char *addr, int num, uint16_t crc) {
    for (int i = 0; i < num; ++i) {
        crc ^= static_cast<uint16_t>(addr[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// size counts the two checksum bytes at the end, which are left out of the sum and then filled low
// byte first: 0x29B1 is stored as B1 29.
void calcCRC(unsigned char *cmd, unsigned char size) {
    if (size < 2) return;
    uint16_t crc = GetCrc_16(cmd, size - 2, 0xFFFF);
    cmd[size - 2] = static_cast<unsigned char>(crc & 0xFF);
    cmd[size - 1] = static_cast<unsigned char>(crc >> 8);
}

std::optional<std::vector<unsigned char>> coord_BuildFrame(const coord_SentFrameFields &f, const unsigned char *data,
                                                           size_t datalen) {
    if (datalen > static_cast<size_t>(kMaxGenericDataLen)) return std::nullopt;
    std::vector<unsigned char> b(datalen + kSentOverhead);
    // Counts the 12 header bytes from the frame id on, the data and the 2 CRC bytes. With 3 data
    // bytes it is 17, the data sits in b[15] to b[17] and the CRC in b[18] and b[19].
    const size_t length = datalen + 14;
    b[0] = kFrameStart;
    b[1] = static_cast<unsigned char>(length & 0xFF);
    b[2] = static_cast<unsigned char>(length >> 8);
    b[3] = f.frameId;
    b[4] = f.enableRsp;
    b[5] = static_cast<unsigned char>(f.address & 0xFF);
    b[6] = static_cast<unsigned char>(f.address >> 8);
    b[7] = f.endpoint;
    b[8] = f.addrMode;
    b[9] = f.specific;
    b[10] = static_cast<unsigned char>(f.cluster & 0xFF);
    b[11] = static_cast<unsigned char>(f.cluster >> 8);
    b[12] = f.command;
    b[13] = static_cast<unsigned char>(datalen & 0xFF);
    b[14] = static_cast<unsigned char>(datalen >> 8);
    if (datalen) std::memcpy(&b[kSentHeaderLen], data, datalen);
    // The size is passed as one byte, so kMaxGenericDataLen must stay at or below 241; 242 data
    // bytes would make 256 and wrap to 0.
    calcCRC(&b[3], static_cast<unsigned char>(length));
    return b;
}

std::optional<coord_RxFrame> coord_ParseRxBody(const unsigned char *body, size_t length) {
    if (!body || length < static_cast<size_t>(kRxMinBodyLen)) return std::nullopt;
    coord_RxFrame r{};
    r.frameId = body[0];
    r.frameType = body[1];
    r.nwk[0] = body[2];
    r.nwk[1] = body[3];
    r.endpoint = body[4];
    r.specific = body[5];
    r.cluster = static_cast<uint16_t>(body[6] | (body[7] << 8));
    r.command = body[8];
    r.dataLen = static_cast<uint16_t>(body[9] | (body[10] << 8));
    // The declared data must leave room for the header and checksum. A body longer than needed is
    // accepted, and dataLen still marks where the data ends.
    if (static_cast<size_t>(r.dataLen) + kRxMinBodyLen > length) return std::nullopt;
    // Points into the caller's buffer without copying, so the result is valid only as long as body
    // is.
    r.data = body + kRxHeaderLen;
    return r;
}

// Rebuilds the length from the body's own data length field, so the parse succeeds for any
// non-null body. The caller must already have bounded the body, because nothing here can tell how
// much of it is readable.
coord_RxFrame coord_RxHeaderOf(const unsigned char *body) {
    const size_t dataLen = static_cast<size_t>(body[9] | (body[10] << 8));
    return *coord_ParseRxBody(body, dataLen + kRxMinBodyLen);
}

namespace {
// 0x07 carries an install code, 0x4D/0x4E/0x4F the network keys, 0x16 the network key read-out.
bool SentSecret(uint16_t cluster, uint8_t cmd) {
    return cluster == kClusterCoord && (cmd == 0x07 || cmd == 0x4D || cmd == 0x4E || cmd == 0x4F);
}
bool RxSecret(uint16_t cluster, uint8_t cmd) {
    return cluster == kClusterCoord && (cmd == 0x16 || cmd == 0x4D || cmd == 0x4F);
}

constexpr uint16_t kClusterDoorLock = 0x0101;
constexpr uint16_t kClusterPassthroughEnvelope = 0xFC11;
constexpr size_t kEnvelopeHead = 7;  // manufacturer, over-the-air cluster, command, payload length

// Door-lock commands that carry PINs or RFID codes: lock, unlock, set PIN, set RFID; the answers that give codes back
// (get PIN, get RFID) and the event notifications with their PIN field.
bool DoorLockSecret(uint16_t cluster, uint8_t cmd, bool received) {
    if (cluster != kClusterDoorLock) return false;
    if (cmd == 0x00 || cmd == 0x01 || cmd == 0x05 || cmd == 0x16) return true;
    // These numbers count only in received frames, where they are answers and events.
    return received && (cmd == 0x06 || cmd == 0x17 || cmd == 0x20 || cmd == 0x21);
}
}  // namespace

// The operation code is in bytes 1 and 2, low byte first: 53 04 there reads as 0x0453. Fewer than
// 3 bytes hold no code and count as not secret.
bool coord_PrivateLockFrameIsSecret(const unsigned char *payload, size_t length) {
    if (payload == nullptr || length < 3) return false;
    const uint16_t op = static_cast<uint16_t>(payload[1] | payload[2] << 8);
    return op == 0x0453 || op == 0x0461 || op == 0x0462 || op == 0x0463;
}

std::string coord_Hex(const unsigned char *p, size_t n) { return bytes_Hex(p, n, HexCase::Upper); }

// For a secret frame only the header and the two CRC bytes are printed, so the log still shows the
// command and data length.
std::string coord_SentFrameLogHex(const unsigned char *frame, size_t len) {
    if (len >= static_cast<size_t>(kSentOverhead)) {
        const uint16_t cluster = static_cast<uint16_t>(frame[10] | (frame[11] << 8));
        const size_t dataLen = len - kSentOverhead;
        // The length test comes first because dataLen - kEnvelopeHead is unsigned and would wrap
        // for a shorter payload.
        const bool privateSecret = cluster == kClusterPassthroughEnvelope && dataLen > kEnvelopeHead &&
                                   coord_PrivateLockFrameIsSecret(frame + kSentHeaderLen + kEnvelopeHead,
                                                                  dataLen - kEnvelopeHead);
        if (SentSecret(cluster, frame[12]) || DoorLockSecret(cluster, frame[12], false) || privateSecret)
            return coord_Hex(frame, kSentHeaderLen) + coord_Hex(frame + len - 2, 2);
    }
    return coord_Hex(frame, len);
}

std::string coord_RxBodyLogHex(const unsigned char *body, size_t length) {
    // The body starts at the frame id, so the start byte and length are put back to make the line
    // read like a whole frame.
    const unsigned char head[3] = {kFrameStart, static_cast<unsigned char>(length & 0xFF),
                                   static_cast<unsigned char>((length >> 8) & 0xFF)};
    std::string s = coord_Hex(head, 3);
    auto rx = coord_ParseRxBody(body, length);
    // Received private lock payloads start at the first data byte, with no envelope head to skip
    // as in sent frames.
    const bool privateSecret = rx && rx->cluster == kClusterButtonPanel && rx->command == 0 &&
                               coord_PrivateLockFrameIsSecret(rx->data, rx->dataLen);
    // Only cluster-specific frames are cut; a general command can share the same number without
    // carrying a code.
    if (rx && rx->specific == 1 &&
        (RxSecret(rx->cluster, rx->command) || DoorLockSecret(rx->cluster, rx->command, true) || privateSecret)) {
        s += coord_Hex(body, kRxHeaderLen);
        s += coord_Hex(body + length - 2, 2);
        return s;
    }
    return s + coord_Hex(body, length);
}

// Gives the value size in bytes of a fixed-size ZCL type, for example 2 for 0x21 (uint16). Strings
// and unlisted types give 0.
int zclGetDataTypeLength(uint8_t t) {
    switch (t) {
    case 0x08: case 0x10: case 0x18: case 0x20: case 0x28: case 0x30:
        return 1;
    case 0x09: case 0x19: case 0x21: case 0x29: case 0x31: case 0x38: case 0xE8: case 0xE9:
        return 2;
    case 0x0A: case 0x1A: case 0x22: case 0x2A:
        return 3;
    case 0x0B: case 0x1B: case 0x23: case 0x2B: case 0x39: case 0xE0: case 0xE1: case 0xE2: case 0xEA:
        return 4;
    case 0x24: case 0x2C:
        return 5;
    case 0x25: case 0x2D:
        return 6;
    case 0x26: case 0x2E:
        return 7;
    case 0x27: case 0x2F: case 0x3A: case 0xF0:
        return 8;
    case 0xF1:
        return 16;
    default:
        return 0;
    }
}

// Analog types are the integers, floats and times; in ZCL reporting these are the ones with a
// reportable change value.
int zclAnalogDataType(uint8_t t) {
    return ((t >= 0x20 && t <= 0x2F) || (t >= 0x38 && t <= 0x3A) || (t >= 0xE0 && t <= 0xE2)) ? 1 : 0;
}

// The size includes the length prefix: type 0x42 with first byte 5 gives 6. For strings the one or
// two prefix bytes must be readable. A result of 0 means the size is unknown, so a loop advancing
// by it must stop.
int zclGetAttrDataLength(uint8_t dataType, const uint8_t *pData) {
    if (dataType == 0x41 || dataType == 0x42) return pData[0] + 1;
    // A long string's two length bytes belong to the value, so a parser advancing by this stays aligned.
    if (dataType == 0x43 || dataType == 0x44) return (pData[0] | (pData[1] << 8)) + 2;
    return zclGetDataTypeLength(dataType);
}

// Type 1 uses the wide list, any other value the short one, which is a subset of it. Cluster
// 0x0402, for example, gives 1 for type 1 and 0 otherwise.
int mscomm_CheckClusterIdIfSupported(int clustertype, uint16_t c) {
    if (clustertype == 1) {
        return (c == 0x0001 || c == 0x0002 || (c >= 0x0006 && c <= 0x0014) || c == 0x001A || c == 0x001C ||
                c == 0x0020 || (c >= 0x0100 && c <= 0x0102) || (c >= 0x0200 && c <= 0x0204) || c == 0x0300 ||
                c == 0x0301 || (c >= 0x0400 && c <= 0x042B) || (c >= 0x0500 && c <= 0x0502) || c == 0x0B01 ||
                c == 0x0B04 || c == 0x0B05)
                   ? 1
                   : 0;
    }
    switch (c) {
    case 0x0001: case 0x0006: case 0x0008: case 0x0101: case 0x0102: case 0x0201: case 0x0202: case 0x0300:
    case 0x0500: case 0x0502:
        return 1;
    default:
        return 0;
    }
}
