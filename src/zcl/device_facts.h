// Device facts learned from ZCL answers: versions, identity texts and colour capabilities of every endpoint of a
// MAC. Runs on the thread of the answer; the list changes under its edit hold, and stored endpoints get their line
// rewritten afterwards (on the master also the other-gateway line).
#pragma once
#include <cstdint>

// VersionType 0 ImgVersion, 1 ImgTypeId, 2 HwVersion of every endpoint of the MAC; stored records are rewritten.
void Device_RenewalDeviceVersionInfo(const uint8_t *MacAddr, int VersionType, int32_t Version);
// Replaces each given (non-null) text in every endpoint of the MAC (at most 63 characters kept).
void Device_ModifyManuNameModeIdProdCode(const uint8_t *MacAddr, const char *ManufacturerName,
                                         const char *ModelIdentifier, const char *ProductCode);
void Device_UpgradeDeviceInfoColorCapabilites(const uint8_t *MacAddr, uint16_t Value);
int Device_WriteImageType(int ImageType);
