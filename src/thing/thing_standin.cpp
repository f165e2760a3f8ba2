#include "thing/thing_standin.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/standin.h"

std::atomic<int> Config_Debug{0};
std::atomic<int> GwType_GWOVAROConfigStatus{0};
std::atomic<int> g_VEZAdidCloudStatus{0};

int get_process_path(const char *, char *buf) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    buf[0] = '\0';
    if (n <= 0) return 0;
    std::string dir(exe, static_cast<size_t>(n));
    size_t slash = dir.rfind('/');
    dir.resize(slash == std::string::npos ? 0 : slash + 1);
    if (dir.size() > 126) dir.resize(126);
    std::memcpy(buf, dir.c_str(), dir.size() + 1);
    return static_cast<int>(dir.size());
}

void ConfigTable_ReadAllTable(const char *, int) { standin_Skipped(__func__); }
void QuvixDevice_UserIpcCustomGatewayTimeGet() { standin_Skipped(__func__); }
