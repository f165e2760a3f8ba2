// Normal coordinator frames: layout both ways, the CRC, the frame-id counter and the ZCL data-type helpers.
// Pure logic: bytes in, bytes out, no descriptors. Callable from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Sent frame: FE, length (2, LE), frame id, response flag, address (2, LE), endpoint, address mode, specific,
// cluster (2, LE), command, data length (2, LE), data, CRC (2, low byte first). Length = data length + 14.
constexpr unsigned char kFrameStart = 0xFE;
constexpr int kSentHeaderLen = 15;      // start byte up to the data
constexpr int kSentOverhead = 17;       // header plus CRC
constexpr int kMaxGenericDataLen = 241; // the length field of calcCRC is one byte
// Received body (from the frame id on): frame id, frame type, address (2), endpoint, specific, cluster (2),
// command, data length (2), data, CRC. Eleven header bytes before the data.
constexpr int kRxHeaderLen = 11;
constexpr int kRxMinBodyLen = kRxHeaderLen + 2;

constexpr uint16_t kClusterCoord = 0xFC00;
constexpr uint16_t kClusterButtonPanel = 0xFC10;

// Frame id of device commands: the current value is taken and the counter moves on, 255 wraps to 1.
extern std::atomic<uint8_t> DataFrameId;
uint8_t coord_TakeFrameId();

// CRC-16/CCITT-FALSE of num bytes from crc; num <= 0 returns crc unchanged.
uint16_t GetCrc_16(const unsigned char *addr, int num, uint16_t crc);
// cmd points at the frame id; size is the length field. Writes the CRC of size-2 bytes at cmd[size-2], low first.
void calcCRC(unsigned char *cmd, unsigned char size);

struct coord_SentFrameFields {
    uint8_t frameId = 0;
    uint8_t enableRsp = 0;
    uint16_t address = 0;  // NWK address, group id or 0xFFFF
    uint8_t endpoint = 0;
    uint8_t addrMode = 2;
    uint8_t specific = 1;
    uint16_t cluster = 0;
    uint8_t command = 0;
};
// A closed frame of datalen + 17 bytes; nullopt when the length field would not fit the CRC's size byte.
std::optional<std::vector<unsigned char>> coord_BuildFrame(const coord_SentFrameFields &f, const unsigned char *data,
                                                           size_t datalen);

// Header of a received body, read in place. data points into the body.
struct coord_RxFrame {
    uint8_t frameId;
    uint8_t frameType;
    uint8_t nwk[2];  // as received, low byte first
    uint8_t endpoint;
    uint8_t specific;
    uint16_t cluster;
    uint8_t command;
    uint16_t dataLen;
    const unsigned char *data;
};
// nullopt when the body is shorter than its header and CRC, or its data length runs past the body.
std::optional<coord_RxFrame> coord_ParseRxBody(const unsigned char *body, size_t length);
// The header of a body already bounded where it was received (entry points that get only the body): its own data
// length is trusted.
coord_RxFrame coord_RxHeaderOf(const unsigned char *body);

// Upper-case hex of bytes, two digits each, no separators.
std::string coord_Hex(const unsigned char *p, size_t n);
// Whether a private door-lock frame (the 0xFC10 payload) carries a lock key or a mixed password value.
bool coord_PrivateLockFrameIsSecret(const unsigned char *payload, size_t length);
// Log text of a whole sent frame; the data of frames carrying keys, install codes, PINs or lock secrets is left out.
std::string coord_SentFrameLogHex(const unsigned char *frame, size_t len);
// Log text of a received body as "FE", the two length bytes and the body; secret-carrying data left out.
std::string coord_RxBodyLogHex(const unsigned char *body, size_t length);

int zclGetDataTypeLength(uint8_t dataType);
int zclAnalogDataType(uint8_t dataType);
// Byte length of an encoded attribute value; strings count their length bytes.
int zclGetAttrDataLength(uint8_t dataType, const uint8_t *pData);
// 1 when the cluster is bound automatically at join: clustertype 1 input clusters, else output clusters.
int mscomm_CheckClusterIdIfSupported(int clustertype, uint16_t cluster);
