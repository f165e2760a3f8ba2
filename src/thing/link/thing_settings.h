// The environment settings of the thing-model bridge, each read once.
//   MESHHUBD_THING_BRIDGE=1    starts the bridge after the start sequence (without it the bridge sends nothing)
//   MESHHUBD_THING_SOCKET      the host's socket (default "/home/qdu/ipc/path/uds-ipc" under the root)
//   MESHHUBD_THING_UID         a uid besides root that the host may run as
#pragma once
#include <optional>
#include <string>
#include <sys/types.h>

bool thing_BridgeEnabled();
const std::string &thing_SocketPath();
std::optional<uid_t> thing_HostUid();
// Whether a host running as uid may be talked to: root, or the configured uid.
bool thing_HostUidAllowed(uid_t uid, std::optional<uid_t> configured);
