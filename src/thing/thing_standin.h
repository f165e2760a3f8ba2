// Thing-model operations whose modules are not built yet.
#pragma once
#include <atomic>

extern std::atomic<int> Config_Debug;                // debug prints of the product-table reader
extern std::atomic<int> GwType_GWOVAROConfigStatus;  // peer platform's configuration state (1, 5, 6, 7)
extern std::atomic<int> g_VEZAdidCloudStatus;        // 1 while the thing-model host reports its cloud up

// Directory of the executable into buf (127 bytes); returns its length.
int get_process_path(const char *argv0, char *buf);
void ConfigTable_ReadAllTable(const char *path, int len);
void QuvixDevice_UserIpcCustomGatewayTimeGet();
