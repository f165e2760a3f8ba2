// The directories that files named from outside (clients, the cloud, the thing-model host) may live in, as system
// paths (absolute; platform_Path puts them under MESHHUBD_ROOT). Each comes from its setting, read once; a value that
// is not an absolute path of plain components falls back to the default. Thread-safe.
#pragma once
#include <string>
#include <vector>

// MESHHUBD_OTA_DIR: where device firmware images are put (default "/home/qdu/ota").
const std::string &platform_OtaImageDir();
// MESHHUBD_FT_ROOT: the file-transfer root (default "/home/qdu/files"). Empty when the setting names a directory
// that holds (or lies in) what the daemon runs or trusts: the scripts, the record files, the identity files.
const std::string &platform_FileTransferRoot();
// MESHHUBD_THING_EXCHANGE: the exchange root of the thing-model driver services (default "/home/qdu/ipc").
const std::string &platform_ThingExchangeRoot();
// MESHHUBD_DOWNLOAD_ROOTS: colon-separated roots that downloads may write to (default the OTA image directory,
// "/tmp" and the exchange root). Entries that are not plain absolute paths are left out.
const std::vector<std::string> &platform_DownloadRoots();

// Tests only: read the settings again from the environment.
void platform_ReloadFileRootsForTest();
