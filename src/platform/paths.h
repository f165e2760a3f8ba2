// Where the system's absolute paths really live.
// MESHHUBD_ROOT (read once) puts every absolute path of the system under one directory, so a development
// machine or a test never touches the real "/home/qdu", "/home/vtr" or "/tmp" files. Thread-safe after the first call.
#pragma once
#include <string>
#include <string_view>

// The real location of an absolute system path such as "/home/qdu/qzkDat/ZbGwName".
// Relative paths (and the serial device given with -d) are returned unchanged.
std::string platform_Path(std::string_view systemPath);
// The root prefix in force ("" when MESHHUBD_ROOT is unset).
const std::string &platform_Root();
// Tests only: replace the root prefix.
void platform_SetRootForTest(std::string root);
