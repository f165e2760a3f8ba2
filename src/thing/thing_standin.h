// Thing-model operations whose modules are not built yet.
#pragma once
#include <atomic>

extern std::atomic<int> Config_Debug;  // debug prints of the product-table reader

// Directory of the executable into buf (127 bytes); returns its length.
int get_process_path(const char *argv0, char *buf);
void ConfigTable_ReadAllTable(const char *path, int len);
void QuvixDevice_UserIpcCustomGatewayTimeGet();
