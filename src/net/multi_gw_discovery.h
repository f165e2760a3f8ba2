// Discovery datagrams of UDP 7624: the frame layout, the gateway information body, the scan of a datagram.
// Pure code on buffers, no sockets: the broadcast module sends and receives them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t kDiscoverStart = 0xFE;
constexpr size_t kDiscoverHeadSize = 44;  // start, length, address, home id, command
constexpr size_t kDiscoverHomeIdSize = 36;
constexpr size_t kDiscoverFrameMax = 2048;
constexpr uint8_t kDiscoverMaster = 0x01;
constexpr uint8_t kDiscoverAll = 0x02;
constexpr uint8_t kBecomeMaster = 0x03;
constexpr uint8_t kDiscoverMasterRsp = 0xA1;
constexpr uint8_t kDiscoverAllRsp = 0xA2;
constexpr char kDiscoverAnyHome[] = "getallgw";  // an app asking every gateway

// The four address bytes in network order read as a little-endian number: the rank of an address, so on one /24
// network the higher last octet ranks higher. 0 marks an app.
uint32_t discovery_AddrRank(const uint8_t addr[4]);

struct DiscoverHead {
    uint32_t ipAddr = 0;  // rank form of the sender's address
    std::string homeId;   // at most 36 characters, up to the first zero
    uint8_t command = 0;
};

struct GatewayInfo {
    uint8_t flag = 0;
    uint32_t time = 0;
    std::string name;
    std::string gwId;
    std::string pubPem;
    uint16_t imageType = 0;
    uint16_t hwVersion = 0;
    uint16_t fwVersion = 0;
};

// A request frame (0x01, 0x02): the 44-byte head alone.
std::vector<uint8_t> discovery_BuildRequest(uint32_t ipAddr, std::string_view homeId, uint8_t command);
// A frame with the gateway information body (0x03, 0xA1, 0xA2); empty when it would exceed 2048 bytes.
std::vector<uint8_t> discovery_BuildInfo(uint32_t ipAddr, std::string_view homeId, uint8_t command,
                                         const GatewayInfo &info);
// The information body of one frame, every field bounded by the frame; nullopt when a field reaches past it.
// Texts are kept to the sizes the receiver stores: name 32, gateway id 16, key 1024.
std::optional<GatewayInfo> discovery_ParseInfo(std::span<const uint8_t> frame);

// Scans a datagram frame by frame as the receiver does. For each whole frame it calls onFrame with the head and
// the frame's bytes; onFrame returns false to end the scan. Bytes before a start byte are skipped; a frame whose
// length reaches past the datagram, or that cannot hold its head, ends the scan; a frame carrying ownAddr ends it.
// Returns the number of frames handed over.
int discovery_Scan(std::span<const uint8_t> datagram, uint32_t ownAddr,
                   const std::function<bool(const DiscoverHead &, std::span<const uint8_t>)> &onFrame);
