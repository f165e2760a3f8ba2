// Product tables: JSON files in the "device_table" directory beside the program (or at MESHHUBD_DEVICE_TABLE)
// that describe a product's functions by its ZigBee model identifier; loaded at start-up and again on command 184,
// looked up by the mapping build, property up and down. The list is read and replaced under
// operate_sid_list_mutex: every look-up here expects its caller to hold it (the commands take it themselves).
#pragma once
#include <string>

struct cJSON;
struct Zigbee_InfoList;

constexpr int kMaxTableFiles = 100;  // the 101st counted file is loaded, and ends the load with -1

// One object per loaded table file, in name order; null until the first load. Guarded by operate_sid_list_mutex.
extern cJSON *g_DeviceConfigList;

// The directory of the program (argv0 resolved), without a trailing slash, into mrealpath (127 bytes); its length.
int get_process_path(const char *relative_path, char *mrealpath);
// Loads every table of the directory "device_table" beside the program (the first len characters of path), or of
// MESHHUBD_DEVICE_TABLE when set; creates the directory when missing. 0, or -1 when it cannot be created or holds
// more than 100 tables. Takes operate_sid_list_mutex.
int ConfigTable_ReadAllTable(const char *m_process_path, int m_process_path_len);
// The table directory followed by "/" ("" before the first load).
std::string ConfigTable_TableDir();

// Look-ups by model identifier (the caller holds operate_sid_list_mutex); a missing list answers "not found".
// 0 when a table describes the product, else -1.
int ConfigTable_MatchProductType(const char *product);
// Entries of the product's "sid" array; 0 without one.
int ConfigTable_get_spk_num(const char *product_type);
// The kind of entry index ("modelOfThings", decimal) and its "ep" into *ep when present (else *ep is kept): the
// kind, 0 when the table has no such entry, -1 when no table matches or the entry has no kind.
int ConfigTable_modelOfThings(const char *ModelIdentifier, int index, int *ep);
// The first "sid" entry of the product with that kind, or null.
cJSON *ConfigTable_getSidItem(const char *ModelIdentifier, unsigned short oid_type);
// The entry's "spk" (up to 63 characters) into spk: 0, or -1 (spk untouched).
int ConfigTable_GetSpkByProductType(const char *product_type, char *spk, unsigned short modethings);
// A new array with a copy of each attribute descriptor of the product's entry for the kind; null without one.
cJSON *ConfigTable_MappingZbInfoAndSidInfoAttribute(const Zigbee_InfoList *ZbInfo, unsigned short oid_type);
// 0 when the mapping table already holds a node of the endpoint's MAC and endpoint, else -1.
int ConfigTable_MappingZbInfoMacIsExist(const Zigbee_InfoList *p_info);

// Local commands 184 to 187 (each answers the requester; see the command table).
int ConfigTable_ClearAndResetConfigTable(int clinetFd);
int ConfigTable_get_table_dir(int clinetFd);
int ConfigTable_RemoveFile(int clientFd, cJSON *Data);
int ConfigTable_GetTableAllFileName(int clientFd);

// Tests only: the list dropped, as before the first load.
void ConfigTable_ResetForTest();
// Tests only: the list replaced by the tables of a JSON array text (null: dropped).
void ConfigTable_SetControlTypesForTest(const char *tables);
