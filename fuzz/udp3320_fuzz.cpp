// A datagram as any host on the LAN could send to UDP 3320: the parse of its header and body, then the handlers
// that only touch the device list, the uid list and the built messages (the join window, the discovery countdown
// and the reset are left out: they wait or end the gateway). Every built message must fit its 511 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_root.h"
#include "bus/fanout.h"
#include "net/udp_server.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "store/uid_table.h"

namespace {
void BrokerAll(char *, int, char *, unsigned short) {}

void CheckSize(std::string_view message) {
    if (message.size() >= kUdpMessageMax) std::abort();
}

// A light, a curtain, a thermostat and a sensor of one device, so that every describer and control path runs.
void Home() {
    const uint16_t ids[] = {0x0102, 0x0202, 0x0301, 0x0402};
    for (uint8_t ep = 1; ep <= 4; ++ep) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        const uint8_t mac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};
        std::memcpy(n->ZigbeeDev->MacAddr, mac, 8);
        n->ZigbeeDev->endpoint = ep;
        n->ZigbeeDev->deviceID[0] = ids[ep - 1] & 0xFF;
        n->ZigbeeDev->deviceID[1] = ids[ep - 1] >> 8;
        n->ZigbeeDev->DeviceType = ep == 4 ? 21 : 0x10;
        std::memset(n->ZigbeeDev->deviceName, '\x01', 40);
        AddZigbeeDevAtHead(n);
    }
}

bool Init() {
    const std::string root = fuzz_MakeRoot("udp3320_fuzz");
    if (!root.empty()) platform_SetRootForTest(root);
    fanout_SetPortsForTest(fanout_SilentPortsForTest());
    udp_SetSinkForTest(CheckSize);
    print_switch = 0;
    g_GwRunMode = 0;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Init();
    (void)ready;
    if (g_ZigbeeNum.load() == 0) Home();
    std::string_view datagram(reinterpret_cast<const char *>(data), size);
    UdpMessage m = udp_ParseMessage(datagram);
    if (!m.body) return 0;
    // The access code is not asked for here, so that the handlers behind it meet the input too.
    switch (m.command) {
        case UdpCommand::Hello: UdpGetHelloHandle(m.body.get()); break;
        case UdpCommand::DeviceAppend: UdpGetDeviceAppendHandle(m.body.get()); break;
        case UdpCommand::DeviceControl: UdpGetDeviceControl(m.body.get()); break;
        case UdpCommand::DeviceRemove: UdpRemoveDevice(m.body.get()); break;
        default: break;
    }
    if (g_UidRecordNum.load() > 64) uidList_CloseDatabase();
    return 0;
}
