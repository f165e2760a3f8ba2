/*
 * Keeps the latest value of each cluster and attribute pair in a ring of slots inside the
 * endpoint's node. An update finds the pair's slot or takes the next one in the ring, records
 * whether the content changed and returns a copy. The poll marking builds on that update to create
 * a slot for a pair that has none. One mutex covers the slots and their count; it is not
 * recursive, so a function here must release it before calling another that takes it.
 */
#include "zcl/attr_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/small_file.h"

std::atomic<int> g_ThermostatKeyMode{-1};

namespace {
constexpr uint16_t kClusterThermostat = 0x0201;
constexpr uint16_t kAttrSystemMode = 0x001C;

std::mutex sCacheLock;  // every node's AttriButeStatusNum and AttriStatus

// The stored count runs on to 59 to keep the ring position, so it must be capped before it bounds
// a loop or a copy: 45 still means 30 filled slots.
int SlotsInUse(const Zigbee_InfoList *node) { return std::min<int>(node->AttriButeStatusNum, kAttriStatusSlots); }

int Find(const Zigbee_InfoList *node, uint16_t cluster, uint16_t attr) {
    for (int i = 0; i < SlotsInUse(node); ++i)
        if (node->AttriStatus[i].ClusterId == cluster && node->AttriStatus[i].AttriButeId == attr) return i;
    return -1;
}

// Runs without the cache lock. The file holds the mode as decimal text and a newline, so mode 4 is
// written as "4\n".
void RememberThermostatMode(int32_t mode) {
    g_ThermostatKeyMode = mode;
    runtime_ReplaceFile(platform_Path("/home/qdu/qzkDat/thermostat_mode"), std::to_string(mode) + "\n");
}

void StoreText(AttriButeStatus &slot, const char *hex) {
    // strncpy leaves no terminator when the text fills the buffer, so the last byte is set by
    // hand.
    std::strncpy(slot.AttriButeDataHex, hex, sizeof slot.AttriButeDataHex - 1);
    slot.AttriButeDataHex[sizeof slot.AttriButeDataHex - 1] = '\0';
}
}  // namespace

std::optional<AttriButeStatus> Device_EPDeviceCIdAttriIdValue(const Zigbee_InfoList *node, uint16_t ClusterId,
                                                              uint16_t AttriButeId) {
    if (node == nullptr) return std::nullopt;
    std::lock_guard<std::mutex> lock(sCacheLock);
    int i = Find(node, ClusterId, AttriButeId);
    if (i < 0) return std::nullopt;
    // The copy is made while the lock is still held, so the caller's slot cannot change under it.
    return node->AttriStatus[i];
}

std::optional<AttriButeStatus> Device_EPDeviceCIdAttriIdValueIsChangeUpdate(Zigbee_InfoList *node,
                                                                            uint16_t ClusterId,
                                                                            uint16_t AttriButeId, int32_t value,
                                                                            const char *hex) {
    if (node == nullptr) return std::nullopt;
    const int32_t now = static_cast<int32_t>(platform_Time());
    bool modeChanged = false;
    AttriButeStatus result;
    {
        std::lock_guard<std::mutex> lock(sCacheLock);
        int i = Find(node, ClusterId, AttriButeId);
        if (i >= 0) {
            AttriButeStatus &slot = node->AttriStatus.write(i);
            slot.IsChange = slot.AttriButeData != value;
            // Decided on the number, before a text below can redefine IsChange. A change to 0 is
            // not remembered: going from 4 to 0 leaves 4 in the memory.
            modeChanged = slot.IsChange && ClusterId == kClusterThermostat && AttriButeId == kAttrSystemMode &&
                          value != 0;
            slot.AttriButeData = value;
            if (hex != nullptr) {
                // The new text is cut to the slot's size before the comparison. Otherwise a text
                // longer than the slot would differ from its own stored, shortened copy and count
                // as a change at each report.
                char cut[sizeof slot.AttriButeDataHex];
                std::snprintf(cut, sizeof cut, "%s", hex);
                slot.IsChange = std::strcmp(cut, slot.AttriButeDataHex) != 0;
                StoreText(slot, hex);
            }
            slot.IsAvailable = 1;
            slot.Time = now;
            result = slot;
        } else {
            // With 30 slots, a count of 30 picks slot 0 and overwrites the pair that was stored
            // first. A count of 59 picks slot 29 and then becomes 30, so the next new pair lands
            // in slot 0 again.
            AttriButeStatus &slot = node->AttriStatus.write(node->AttriButeStatusNum % kAttriStatusSlots);
            // The count never wraps: from 60 it goes back to 30, which keeps the ring position.
            node->AttriButeStatusNum = node->AttriButeStatusNum + 1 >= 2 * kAttriStatusSlots
                                           ? kAttriStatusSlots
                                           : node->AttriButeStatusNum + 1;
            slot.ClusterId = ClusterId;
            slot.AttriButeId = AttriButeId;
            slot.AttriButeData = value;
            if (hex != nullptr) StoreText(slot, hex);
            slot.IsAvailable = 1;
            slot.Time = now;
            // A pair seen for the first time counts as changed, but modeChanged stays false, so a
            // first thermostat mode is not remembered.
            slot.IsChange = 1;
            result = slot;
        }
    }
    // The file is written after the lock is released, so a slow disk does not hold up other users
    // of the cache.
    if (modeChanged) RememberThermostatMode(value);
    return result;
}

void Device_CollectDevStateNeed(Zigbee_InfoList *node, uint16_t ClusterId, uint16_t AttriButeId, int32_t value) {
    if (node == nullptr || !node->ZigbeeDev) return;
    // The id is stored low byte first: bytes 02 01 give 0x0102.
    const uint16_t deviceId = static_cast<uint16_t>(node->ZigbeeDev->deviceID[0] | node->ZigbeeDev->deviceID[1] << 8);
    std::lock_guard<std::mutex> lock(sCacheLock);
    if (deviceId == 0x0102 && ClusterId == 0x0300 && AttriButeId == 0x400A) {
        node->ZigbeeDev->DeviceType = value;
    } else if (deviceId == 0x0202 && ClusterId == 0x0102) {
        if (AttriButeId == 0x0000) node->State.HSB_H = static_cast<uint8_t>(value);
        else if (AttriButeId == 0x0007) node->State.HSB_S = static_cast<uint8_t>(value);
    }
}

int zcl_CacheSnapshot(const Zigbee_InfoList *node, AttriButeStatus out[kAttriStatusSlots]) {
    if (node == nullptr) return 0;
    std::lock_guard<std::mutex> lock(sCacheLock);
    int n = SlotsInUse(node);
    // The slots come in ring order, which is not order of age once the ring has wrapped. The
    // caller's array needs room for all 30.
    std::copy(node->AttriStatus.begin(), node->AttriStatus.begin() + n, out);
    return n;
}

bool Device_EPDeviceCIdAttriIdMarkPolled(Zigbee_InfoList *node, uint16_t ClusterId, uint16_t AttriButeId,
                                         uint8_t round) {
    if (node == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(sCacheLock);
        int i = Find(node, ClusterId, AttriButeId);
        if (i >= 0) {
            if (node->AttriStatus[i].CheckNum == round) return false;
            node->AttriStatus.write(i).CheckNum = round;
            return true;
        }
    }
    // The lock was released above because this update takes it itself.
    Device_EPDeviceCIdAttriIdValueIsChangeUpdate(node, ClusterId, AttriButeId, 0, nullptr);
    std::lock_guard<std::mutex> lock(sCacheLock);
    // The slot is looked up again, since another thread may have moved the ring on between the two
    // holds.
    int i = Find(node, ClusterId, AttriButeId);
    if (i >= 0) {
        // The update marked the slot available, yet its 0 is a placeholder that no device
        // reported.
        node->AttriStatus.write(i).IsAvailable = 0;
        node->AttriStatus.write(i).CheckNum = round;
    }
    return true;
}
