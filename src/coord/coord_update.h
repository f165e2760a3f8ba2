// Client requests that use a file on the board for the coordinator: firmware image (502), NV restore (501), NV
// backup (500), image presence (506), and the printer-host driver package (507). The requests run on the
// requester's thread; transfers run on the boot-loader and XMODEM engines until they set run mode 0 again.
#pragma once
#include <optional>
#include <string>

struct cJSON;

constexpr long kCoordImageMaxBytes = 1096635;  // one byte more is too big

void Device_ZBCoordUpdate(int clinetFd, cJSON *Data);
void Device_ZBCoordNVRecoveryWrite(int clinetFd, cJSON *Data);
void Device_ZBCoordNVBackupRead(int clinetFd, cJSON *Data);
void Device_ZORPZbcoordGwZigbeeUpdate(int clinetFd, cJSON *Data);
void Device_ZBDriverUpdate(int clinetFd, cJSON *Data);

// 0 when the file starts with the family's image header, -1 otherwise (also when it cannot be read).
int Device_ZBCoord2538Upgrade_IsLegal(const char *ImgBin);
int Device_ZBCoordMG21Upgrade_IsLegal(const char *ImgBin);
// The restart-to-loader frame (0xFC00 command 5), through the boot-loader writer.
void Device_ZBCoordRestart_SPSend();

// Unpacks the zip archive into the directory destDir (real path, ending with "/"). Every entry must land inside
// destDir and the whole within the unpack bound, or nothing is unpacked; the first empty entry names the top
// directory. The top directory name, or nullopt on any failure.
std::optional<std::string> coord_UnpackDriverPackage(const std::string &archive, const std::string &destDir);
// Size in bytes, or -1 when the file cannot be opened for reading.
long Device_GetUpgradeFileSize(const char *filename);
