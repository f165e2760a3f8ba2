// Where the system's absolute paths really live.
// MESHHUBD_ROOT (read once) puts every absolute path of the system under one directory, so a development
// machine or a test never touches the real "/home/qdu", "/home/vtr" or "/tmp" files. Thread-safe after the first call.
#pragma once
#include <string>
#include <string_view>

// The real location of an absolute system path such as "/home/qdu/qzkDat/ZbGwName".
// Relative paths (and the serial device given with -d) are returned unchanged.
std::string platform_Path(std::string_view systemPath);
// Whether realPath (a resolved path, as realpath gives it) is, or lies in, something the daemon itself keeps, runs
// or trusts: its record, identity, login and key files, scripts, board files, backup archives and their working
// copies, logs, pid file, thread list, time file and sockets. Such a file is never a target of a file named from
// outside. The list is the one place that knows these paths; a new one belongs here.
bool platform_IsOwnedPath(const std::string &realPath);
// The root prefix in force ("" when MESHHUBD_ROOT is unset).
const std::string &platform_Root();
// Tests only: replace the root prefix.
void platform_SetRootForTest(std::string root);
