/*
 * Applies facts learned about a device to the records of all its endpoints. Each public setter
 * wraps its field changes in a callback; a shared helper runs it on the matching list entries and
 * then brings the stored lines up to date.
 */
#include "zcl/device_facts.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"

namespace {
// Changes every endpoint of the MAC; the stored ones (OldEq 1) get their line rewritten, on the master also the
// other-gateway line.
void RegistryUpdateByMac(const uint8_t *mac, const std::function<void(epInfo_t &)> &change) {
    if (mac == nullptr) return;
    // The nodes are gathered here and written later, so the edit hold on the list does not last
    // through the file work.
    std::vector<ZigbeeNode> stored;
    {
        ZigbeeListEdit edit;
        for (ZigbeeNode n = edit.head(); n; n = n->next) {
            if (!n->ZigbeeDev || std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) != 0) continue;
            change(*n->ZigbeeDev);
            if (n->OldEq == 1) stored.push_back(n);
        }
    }
    for (const ZigbeeNode &n : stored) {
        auto copy = std::make_unique<epInfo_t>();
        {
            // A short walk protects just the copy; the rewrites below then work on a record that
            // no other thread can change.
            ZigbeeListWalk walk;
            *copy = *n->ZigbeeDev;
        }
        dbdevice_DBZBDeviceListRewrite(copy.get());
        if (g_IfMasterGw == 1) {
            ElsedevListRewriteDevice(copy.get());
        }
    }
}

void CopyText(char (&dst)[64], const char *src) {
    // Clearing all 64 bytes removes the rest of a longer earlier text, and copying at most 63
    // keeps the terminator.
    std::memset(dst, 0, sizeof dst);
    std::strncpy(dst, src, sizeof dst - 1);
}
}  // namespace

void Device_RenewalDeviceVersionInfo(const uint8_t *MacAddr, int VersionType, int32_t Version) {
    // Other types are refused before the list is touched; the last branch below relies on this to
    // mean type 2.
    if (VersionType < 0 || VersionType > 2) return;
    RegistryUpdateByMac(MacAddr, [&](epInfo_t &e) {
        if (VersionType == 0) e.ImgVersion = Version;
        else if (VersionType == 1) e.ImgTypeId = static_cast<uint16_t>(Version);
        else e.HwVersion = static_cast<uint16_t>(Version);
    });
}

void Device_ModifyManuNameModeIdProdCode(const uint8_t *MacAddr, const char *ManufacturerName,
                                         const char *ModelIdentifier, const char *ProductCode) {
    RegistryUpdateByMac(MacAddr, [&](epInfo_t &e) {
        if (ManufacturerName) CopyText(e.ManufacturerName, ManufacturerName);
        if (ModelIdentifier) CopyText(e.ModelIdentifier, ModelIdentifier);
        if (ProductCode) CopyText(e.ProductCode, ProductCode);
    });
}

void Device_UpgradeDeviceInfoColorCapabilites(const uint8_t *MacAddr, uint16_t Value) {
    RegistryUpdateByMac(MacAddr, [&](epInfo_t &e) { e.ColorCapabilites = Value; });
}

int Device_WriteImageType(int ImageType) { return ImageType; }
