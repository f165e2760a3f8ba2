// Record tables whose modules are not built yet: their open and load operations are stand-ins.
#pragma once
#include <atomic>

#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "store/record_engine.h"
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

void dbdoorlockUserInfoInitDatabase(const char *path);
void SecurityListInitDatabase(const char *path);
void SecurityModeListInitDatabase(const char *path);
void SecurityUserInfoListInitDatabase(const char *path);
void SpecialBindListInitDatabase(const char *path);
void SpecialBindLoadDBToMem();
void qzkBindListInitDatabase(const char *path);
void qzkButtonBindToMemory();
// Master-only lists.
void SecurityListToMemory();
void SecurityModeDbToMemory();
void SecurityUserInfoToMemory();
void dbdoorlockUserInfoLoadDBToMemList();
// Clears the six security user records.
void store_ClearSecurityUsers();
