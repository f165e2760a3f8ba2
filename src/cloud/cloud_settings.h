// The cloud's endpoints and trust store, read from the environment (MESHHUBD_CLOUD_*). Nothing is built in: a host
// that is not set means that part of the cloud is not used. Each accessor reads its setting when called, so tests
// may change the environment between calls. Callable from any thread once start-up is over.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// PEM file of the CAs trusted for every HTTPS host (used as given, not under MESHHUBD_ROOT).
std::string cloud_CaFile();
// "host[:port]" of the new cloud's API and backup host; empty when unset.
std::string cloud_HttpsHostSetting();
// "host[:port]/path" of the old cloud's API; empty when unset.
std::string cloud_OldApiSetting();
// "host[:port]" of the old cloud's global API host that serves firmware; empty when unset.
std::string cloud_FirmwareHostSetting();
// "host[:port]" of the file-storage server; empty when unset.
std::string cloud_FileStorageSetting();

struct CloudEndpoint {
    std::string host;
    int port = 0;
};
// The cloud broker's "host:port"; none when unset or not of that form.
std::optional<CloudEndpoint> cloud_MqttSetting();

// The real path of a file a download may create: an absolute system path whose directory lies in one of the
// download roots (MESHHUBD_DOWNLOAD_ROOTS), with no ".." component, no symlink on the way and no symlink as the
// file itself, that is none of the gateway's own files (platform_IsOwnedPath) nor the CA file. None when refused.
std::optional<std::string> cloud_DownloadTarget(const std::string &systemPath);
// The path checks alone, against other directories; with subdirs false the file must lie directly in one of them.
std::optional<std::string> cloud_TargetIn(const std::vector<std::string> &dirs, const std::string &systemPath,
                                          bool subdirs);

// A bare "host[:port]": a host name or dotted address, optionally a decimal port, nothing else.
bool cloud_IsBareHost(std::string_view text);
// The host part of "host[:port]..." (up to the first ':' or '/').
std::string cloud_HostOf(std::string_view hostPortPath);
// Says once on the console that a cloud operation is skipped because its setting is unset.
void cloud_NoteUnsetOnce(const char *setting);
