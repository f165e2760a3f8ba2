/*
 * Holds what the control command families share, namely addressing, request records, log lines and
 * frame fields, together with the On/Off commands and the handling of commands that devices send.
 * An outgoing request is addressed, recorded if it has one target, and then built and sent. An
 * incoming device command is stored as a pseudo attribute in the cache and then announced as an
 * event to the listeners. The ZCLControl table is shared between threads and is touched here only
 * under cond_mutex_LinkZCLQueue.
 */
#include "zcl/zcl_onoff.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "bus/envelope.h"
#include "bus/json_fields.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_sender.h"

// Only the value 1 switches the control log on; any other value counts as off. It is atomic
// because it is read without a lock.
std::atomic<int> g_IfControlCmdLogToFile{1};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr uint16_t kClusterOnOff = 0x0006;
constexpr uint16_t kClusterDeviceCommand = 0x0502;  // pseudo attribute: the device sent a command
constexpr uint16_t kAttrDeviceCommand = 0x0503;
// The same value is stored for each device command, so the event tells that a command came, not
// which one.
constexpr int32_t kDeviceCommandValue = 1000;
constexpr size_t kMaxSidText = 31;

// The rules' step of a command the endpoint sent: the pseudo attribute as it was cached.
zcl_AttributeEvent CommandEvent(const ZigbeeNode &node, bool otherGateway, uint8_t endpoint, bool changed) {
    // The values are matched to the members by position, so their order must follow the struct.
    // The MAC starts empty and is filled in below.
    zcl_AttributeEvent e{zcl_Step::Rules, zcl_Source::DeviceCommand, node, otherGateway, {}, endpoint,
                         kClusterDeviceCommand, kAttrDeviceCommand, kDeviceCommandValue, nullptr, 0, changed};
    // The event gets its own copy of the MAC. If the node has no ZigbeeDev, the MAC stays empty.
    auto copy = [&] {
        if (node->ZigbeeDev) std::memcpy(e.mac, node->ZigbeeDev->MacAddr, 8);
    };
    // Each gateway side has its own list, so the matching walk object is created first and stays
    // in scope while copy() reads the device.
    if (otherGateway) {
        ElseDevListWalk walk;
        copy();
    } else {
        ZigbeeListWalk walk;
        copy();
    }
    return e;
}
}  // namespace

// ---- shared conventions ----

std::optional<zcl_Addressed> zcl_AddressRequest(int client, const char *macText, uint16_t groupId, uint8_t endpoint,
                                                uint8_t sendMode, const zcl_AddressRules &rules) {
    zcl_Addressed a;
    if (sendMode == 1) {
        // Only KnownGroup consults the group table. An unknown group is answered with the same
        // error code as an unknown device.
        if (rules.group == zcl_GroupRule::KnownGroup && !groupListGetRecordByGroupId(groupId)) {
            SendErrorResult(client, kErrorUnknownDevice);
            return std::nullopt;
        }
        // Low byte first: group 0x1234 becomes 34 12. The target stays empty, which tells callers
        // that no single device will answer.
        a.nwk[0] = static_cast<uint8_t>(groupId & 0xFF);
        a.nwk[1] = static_cast<uint8_t>(groupId >> 8);
        return a;
    }
    if (sendMode == 15) {
        a.nwk[0] = a.nwk[1] = 0xFF;
        return a;
    }
    if (sendMode != 2 && rules.others == zcl_OtherModes::Coordinator) return a;  // NWK 0x0000
    // Reached by SendMode 2, and by other values only when the rules treat them as one device. The
    // MAC text matters only from here on.
    a.target = zcl_FindTarget(macText, endpoint, rules.lists == zcl_Lists::LocalAndOther);
    if (!a.target) {
        SendErrorResult(client, kErrorUnknownDevice);
        return std::nullopt;
    }
    std::memcpy(a.nwk, a.target->record.nwkAddr, 2);
    return a;
}

zcl_SidKeyValue zcl_ReadSidKeyValue(cJSON *Data) {
    // An absent field becomes empty text, so the later comparison with the table needs no separate
    // test for presence.
    return {bus_Text(Data, "sid", kMaxSidText).value_or(""), bus_Text(Data, "key", kMaxSidText).value_or(""),
            bus_Text(Data, "value", kMaxSidText).value_or("")};
}

void zcl_RecordControlRequest(int client, uint8_t frameId, const char *macText, uint8_t endpoint, uint16_t cluster,
                              uint8_t cmdId, const zcl_SidKeyValue &skv) {
    // Held to the end because both the claim, which expects the lock to be taken already, and the
    // scan below work on the table.
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    // A non-zero client gets an entry of its own. Client 0 claims nothing and instead writes the
    // frame id into entries that already exist.
    if (client != 0) {
        // A full table is only logged. The caller is not told, so the frame still goes out
        // untracked.
        if (ZCLControl_ClaimLocalLocked(frameId, client) < 0) MYPRINTF("ZCL command table full, frame %d not recorded\n", frameId);
        return;
    }
    for (ZCLControlSt &e : ZCLControl) {
        if (!e.IsUsed || e.ZCLFrameIdTxByVEZAdid != 1) continue;
        // At most 16 characters of the MAC text are compared, and the endpoint must match as well.
        const bool matched =
            std::strncmp(e.ZCLFrameIdTxByVEZAdidMac, macText, 16) == 0 && e.ZCLFrameIdTxByVEZAdidEp == endpoint;
        if (matched) {
            e.ZCLFrameId = frameId;
            e.TcpClientId = 0;
        }
        // Checked even when the entry itself did not match, since the commands inside carry their
        // own MAC and endpoint. Address, cluster, command, sid, key and value must all agree, and
        // every command that agrees gets the frame id.
        for (SidAttributeToZbCmdSt &c : e.SidAttributeToZbCmd) {
            if (std::strncmp(c.Mac, macText, 16) != 0 || c.Ep != endpoint || c.ClusterId != cluster ||
                c.CmdId != cmdId || skv.sid != c.Sid || skv.key != c.Key || skv.value != c.Value)
                continue;
            c.ZCLFrameTxFlag = 1;
            c.TxFrameId = frameId;
        }
        // In mode 1 the scan covers the whole table, so several entries can receive the same frame
        // id.
        if (matched && g_LinkZCLQueueMode != 1) break;  // the first matching entry only
    }
}

std::string zcl_ControlLine(const char *tag, const char *builder, const uint8_t *nwk, uint8_t endpoint,
                            const char *what, int value, const epInfo_t *ZbInfo) {
    char line[320];
    // The address is held low byte first but printed high byte first: 34 12 appears as 0x1234. A
    // null pointer prints 0x0000.
    const uint8_t hi = nwk ? nwk[1] : 0, lo = nwk ? nwk[0] : 0;
    int n = std::snprintf(line, sizeof line, "[(%s)%s]nwkAddr=0x%02x%02x,endpoint=%d,%s=%d", tag, builder, hi, lo,
                          endpoint, what, value);
    // snprintf returns the length the full text would need, so this test makes sure there is room
    // left before the name is appended. The name is cut at 63 characters.
    if (ZbInfo && n > 0 && static_cast<size_t>(n) < sizeof line)
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",ZbInfo->deviceName=%.63s", ZbInfo->deviceName);
    return line;
}

void zcl_ControlLog(const std::string &line, bool gatewayLogAlways) {
    // The switch governs both logs, but gatewayLogAlways lets a line reach the gateway log when it
    // is off. The coordinator log has no such exception.
    const bool enabled = g_IfControlCmdLogToFile.load() == 1;
    if (gatewayLogAlways || enabled) debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), nullptr, 0);
    if (enabled) debuglog_EtcQzkdatZbCoordinatorDebugLog(line.c_str(), 0);
}

coord_SentFrameFields zcl_ClusterFields(uint8_t frameId, uint8_t enRsp, const uint8_t *nwk, uint8_t endpoint,
                                        uint8_t addrMode, uint16_t cluster, uint8_t command) {
    coord_SentFrameFields f;
    f.frameId = frameId;
    f.enableRsp = enRsp;
    // Joins the two bytes back into a number, so 34 12 gives 0x1234; a null address gives 0.
    f.address = nwk ? static_cast<uint16_t>(nwk[0] | nwk[1] << 8) : 0;
    f.endpoint = endpoint;
    f.addrMode = addrMode;
    // Marks a cluster command. A general command such as an attribute read must clear this after
    // the call.
    f.specific = 1;
    f.cluster = cluster;
    f.command = command;
    return f;
}

// ---- On/Off ----

void Device_ZCLR7XOnOffClientCommands_OnOffToggle(int Client, cJSON *Data, unsigned char Commid, char *Macaddr,
                                                  unsigned short GroupId, unsigned char Endpoint,
                                                  unsigned char Sendmode) {
    // Group commands go out for any group number: the group list is not consulted.
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, {});
    if (!a) return;
    uint8_t frameId = 0, enRsp = 0;
    if (a->target) {
        const zcl_SidKeyValue skv = zcl_ReadSidKeyValue(Data);
        frameId = coord_TakeFrameId();
        enRsp = 1;
        // Recorded before the send below, so an answer to this frame id finds its entry.
        zcl_RecordControlRequest(Client, frameId, Macaddr, Endpoint, kClusterOnOff, Commid, skv);
    }
    Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(frameId, enRsp, a->nwk, Endpoint, Sendmode, Commid, a->record());
}

void Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                        unsigned char *nwkAddr, unsigned char endpoint,
                                                        unsigned char addrmode, unsigned char command,
                                                        epInfo_t *ZbInfo) {
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterOnOff, command), nullptr, 0,
                  ZbInfo, zcl_Via::Routed);
    // Tested here as well so that no line is composed while logging is off. Passing false means
    // On/Off lines get no exception for the gateway log.
    if (g_IfControlCmdLogToFile.load() == 1)
        zcl_ControlLog(zcl_ControlLine("ZDevice_Mgr", __func__, nwkAddr, endpoint, "command", command, ZbInfo), false);
}

void Device_ZCLOnOffGetDevOffOnState(char *Macaddr, unsigned char Endpoint, unsigned char Sendmode, cJSON *) {
    // Only the local list is searched, and an unknown device ends the request silently because
    // there is no client to answer.
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) return;
    Device_ZCLOnOffGetDevOffOnState_SPSend(0, 0, t->record.nwkAddr, Endpoint, Sendmode);
}

void Device_ZCLOnOffGetDevOffOnState_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkaddr,
                                            unsigned char endpoint, unsigned char addrmode) {
    const uint8_t attr[2] = {0x00, 0x00};
    coord_SentFrameFields f = zcl_ClusterFields(frame_id, en_rsp, nwkaddr, endpoint, addrmode, kClusterOnOff, 0x00);
    // Makes command 0x00 the general Read Attributes, here for attribute 0x0000. Left at 1, the
    // same id would be the On/Off cluster's Off command and would switch the device.
    f.specific = 0;
    zcl_SendFrame(f, attr, sizeof attr, nullptr, zcl_Via::Serial);
}

// ---- commands sent by devices ----

void Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(const coord_RxFrame &rx, ZigbeeNode node) {
    // The count at entry is the mark against which a later removal is noticed.
    const int count = g_ZigbeeNum.load();
    if (!node) return;
    // A device removed meanwhile is looked up again, before every step and every listener, so a deleted endpoint is
    // not fed to the rules.
    auto fresh = [&](ZigbeeNode &n) {
        // If 12 devices were counted at entry and 11 are left, the node is searched again by
        // address and endpoint; a null result stops the handling. The mark is not updated, so
        // after one removal each later check searches again.
        if (g_ZigbeeNum.load() < count) n = GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint);
        return n != nullptr;
    };
    if (!fresh(node)) return;
    auto slot = Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), kClusterDeviceCommand, kAttrDeviceCommand,
                                                             kDeviceCommandValue, nullptr);
    if (!fresh(node)) return;
    // The cache is updated first because the event reports whether that update changed the value.
    // Without a slot it counts as unchanged.
    zcl_AttributeEvent e = CommandEvent(node, false, rx.endpoint, slot && slot->IsChange);
    // The check works on the event's own node, so listeners that follow see the refreshed one.
    zcl_AttributeEvents().announceWhile(e, [&](zcl_AttributeEvent &ev) { return fresh(ev.node); });
}

void Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(f->rx, std::move(f->node));
}

void Device_ZCLR7XServerCommandsElseGW_LogicHandle(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    // The network address is read from bytes 2 and 3 and the endpoint from byte 4, so the buffer
    // must hold at least five bytes.
    const uint8_t nwk[2] = {rpcBuff[2], rpcBuff[3]};
    ZigbeeNode node = ElseGetZigbeeDevByNwkaddrEpoint(nwk, rpcBuff[4]);
    if (!node) return;
    auto slot = Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node.get(), kClusterDeviceCommand, kAttrDeviceCommand,
                                                             kDeviceCommandValue, nullptr);
    // The value true makes CommandEvent use the other gateway's list for the MAC and marks the
    // event's origin for the listeners.
    zcl_AttributeEvents().announce(CommandEvent(node, true, rpcBuff[4], slot && slot->IsChange));
}
