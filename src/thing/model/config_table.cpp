/*
 * Loads product tables from a directory into one cJSON array, answers look-ups by product type
 * from it, and serves bus commands that reload the tables or name, list and delete their files. A
 * load remembers the program directory and the table directory, so the reload needs no argument
 * and the file commands work where the last load read. Look-ups walk the shared array without
 * locking, and the entries they return still belong to it: a load frees the array first, which
 * ends such pointers. The reload holds the list's mutex through the mapping rebuild too, because
 * that rebuild reads the array.
 */
#include "thing/model/config_table.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "runtime/shared_text.h"
#include "store/device_list.h"
#include "thing/model/mapping_table.h"
#include "thing/model/thing_state.h"

cJSON *g_DeviceConfigList = nullptr;

namespace {
constexpr char kLogTag[] = "Quvix_ConfigTable";
constexpr const char *kTableDirName = "/device_table";

SharedText<127> sTableDir;        // g_table_dir: the directory and "/"
SharedText<127> sProcessPath;     // the program directory the last load was given
std::string TableDirectory(const std::string &processPath) {
    // An override set to the empty string counts as unset; any other value is taken as it stands,
    // without the program directory in front.
    if (const char *dir = std::getenv("MESHHUBD_DEVICE_TABLE"); dir && *dir) return dir;
    return processPath + kTableDirName;
}

// Names of the directory's entries that do not begin with ".", in name order; none when it cannot be opened.
std::optional<std::vector<std::string>> ListNames(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    // Kept apart from an empty vector: Load reacts to nullopt by creating the directory, while a
    // directory without entries is a normal load of nothing.
    if (d == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    // readdir promises no order. Sorting fixes the order of the list, and so which table wins when
    // two files carry the same "product_type".
    std::sort(names.begin(), names.end());
    return names;
}

// An empty text and nullopt lead Load different ways. A directory or a path that stat rejects
// gives "", which does not parse and is skipped without being counted; a file that will not open
// gives nullopt, which adds no table but still counts towards the limit.
std::optional<std::string> ReadWhole(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::string();  // nothing to parse
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The product's table: the first whose "product_type" equals it.
const cJSON *TableOf(const char *product) {
    if (product == nullptr) return nullptr;
    const cJSON *table = nullptr;
    cJSON_ArrayForEach(table, g_DeviceConfigList) {
        // cJSON_GetObjectItem ignores the letter case of the key, whereas strcmp makes the product
        // type itself case-sensitive.
        const cJSON *type = cJSON_GetObjectItem(table, "product_type");
        if (cJSON_IsString(type) && std::strcmp(type->valuestring, product) == 0) return table;
    }
    return nullptr;
}

// Needs an item already checked to be a string. Base 10 is fixed: "513" gives 0x0201, while
// "0x0201" stops at the "x" and gives 0.
long Decimal(const cJSON *item) { return std::strtol(item->valuestring, nullptr, 10); }

// Replaces the whole list; the caller holds operate_sid_list_mutex. The old list goes before
// anything is read, so a failure leaves a valid array that is empty or partly filled, never the
// former tables.
int Load(const std::string &processPath) {
    const std::string dir = TableDirectory(processPath);
    sTableDir.set(dir + "/");
    Myprintf("[(Quvix_ConfigTable)ConfigTable_ReadAllTable]curpath=%s\n", dir.c_str());
    cJSON_Delete(g_DeviceConfigList);
    g_DeviceConfigList = cJSON_CreateArray();
    std::optional<std::vector<std::string>> names = ListNames(dir);
    if (!names) {
        Myprintf("[(Quvix_ConfigTable)ConfigTable_ReadAllTable]error opendir %s!!!\n", dir.c_str());
        // A missing directory is created and counts as a successful load of no tables. One that
        // exists but cannot be opened makes mkdir fail as well, which gives -1.
        return mkdir(dir.c_str(), 0755) == 0 ? 0 : -1;
    }
    int counted = 0;
    for (const std::string &name : *names) {
        std::optional<std::string> text = ReadWhole(dir + "/" + name);
        if (text) {
            cJSON *table = cJSON_ParseWithLength(text->data(), text->size());
            // Catches text that does not parse (table is null, which cJSON_Delete accepts) and
            // valid JSON of another type. The continue passes over the count, so such files do not
            // use up the limit.
            if (!cJSON_IsObject(table)) {
                cJSON_Delete(table);
                Myprintf("[(Quvix_ConfigTable)ConfigTable_ReadAllTable]不是json,继续下一个\n");
                continue;
            }
            cJSON_AddItemToArray(g_DeviceConfigList, table);
        }
        if (++counted > kMaxTableFiles) {
            Myprintf("[(Quvix_ConfigTable)ConfigTable_ReadAllTable]目录文件过多,退出循环\n");
            return -1;
        }
    }
    return 0;
}

void Reply(int clientFd, const cJSON *msg, const char *topic, bool formatted) {
    bus_PublishText(clientFd, bus_PrintJson(msg, formatted), topic, 0);
}
}  // namespace

// A name containing "/" is resolved by realpath; a bare name, or a failed realpath, falls back to
// the link of the running program. If that fails too, mrealpath becomes "" and the result is 0.
int get_process_path(const char *relative_path, char *mrealpath) {
    char resolved[PATH_MAX];
    std::string path;
    if (relative_path && std::strchr(relative_path, '/') && realpath(relative_path, resolved)) {
        path = resolved;
    } else {
        // Started through PATH: the program's own file.
        ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        // readlink writes no terminator, so its return value alone says how much of the buffer is
        // valid.
        if (n > 0) path.assign(resolved, static_cast<size_t>(n));
    }
    // Cuts off the program's name: "/opt/hub/prog" becomes "/opt/hub". A program directly under
    // the root has its slash at position 0 and gives "".
    size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
    // 126 characters plus the terminator copied below fill the 127 bytes exactly; a longer
    // directory is cut without an error.
    if (path.size() > 126) path.resize(126);
    std::memcpy(mrealpath, path.c_str(), path.size() + 1);
    return static_cast<int>(path.size());
}

int ConfigTable_ReadAllTable(const char *m_process_path, int m_process_path_len) {
    // The length bounds the read, so the path needs no terminator, though an earlier one ends it.
    // A null path or a negative length gives "", which makes the default directory
    // "/device_table".
    std::string processPath(m_process_path ? m_process_path : "",
                            m_process_path ? strnlen(m_process_path, static_cast<size_t>(std::max(m_process_path_len, 0))) : 0);
    sProcessPath.set(processPath);
    std::lock_guard lock(operate_sid_list_mutex);
    return Load(processPath);
}

std::string ConfigTable_TableDir() { return sTableDir.get(); }

int ConfigTable_MatchProductType(const char *product) { return TableOf(product) ? 0 : -1; }

int ConfigTable_get_spk_num(const char *product_type) {
    return cJSON_GetArraySize(cJSON_GetObjectItem(TableOf(product_type), "sid"));
}

int ConfigTable_modelOfThings(const char *ModelIdentifier, int index, int *ep) {
    const cJSON *table = TableOf(ModelIdentifier);
    if (table == nullptr) return -1;
    const cJSON *entry = cJSON_GetArrayItem(cJSON_GetObjectItem(table, "sid"), index);
    if (entry == nullptr) return 0;
    const cJSON *kind = cJSON_GetObjectItem(entry, "modelOfThings");
    if (!cJSON_IsString(kind)) return -1;
    if (const cJSON *e = cJSON_GetObjectItem(entry, "ep"); cJSON_IsNumber(e) && ep) *ep = e->valueint;
    // Text that does not start with a decimal number gives 0, the same answer as an entry that
    // does not exist; ClassifyByTable skips both.
    return static_cast<int>(Decimal(kind));
}

// The entry stays part of g_DeviceConfigList: copy what must outlive the lock, and do not delete
// it.
cJSON *ConfigTable_getSidItem(const char *ModelIdentifier, unsigned short oid_type) {
    cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(TableOf(ModelIdentifier), "sid")) {
        const cJSON *kind = cJSON_GetObjectItem(entry, "modelOfThings");
        if (cJSON_IsString(kind) && Decimal(kind) == oid_type) return entry;
    }
    return nullptr;
}

int ConfigTable_GetSpkByProductType(const char *product_type, char *spk, unsigned short modethings) {
    const cJSON *text = cJSON_GetObjectItem(ConfigTable_getSidItem(product_type, modethings), "spk");
    if (!cJSON_IsString(text) || spk == nullptr) return -1;
    // spk must have room for 64 bytes, whatever the length of the table's text.
    std::snprintf(spk, 64, "%s", text->valuestring);
    return 0;
}

cJSON *ConfigTable_MappingZbInfoAndSidInfoAttribute(const Zigbee_InfoList *ZbInfo, unsigned short oid_type) {
    if (ZbInfo == nullptr || !ZbInfo->ZigbeeDev) return nullptr;
    const cJSON *attributes =
        cJSON_GetObjectItem(ConfigTable_getSidItem(ZbInfo->ZigbeeDev->ModelIdentifier, oid_type), "attributes");
    if (!cJSON_IsArray(attributes)) return nullptr;
    // Deep copies let the result be hung into a mapping node, which frees it later, without tying
    // that node to the life of the product tables. Elements that are not objects are dropped.
    cJSON *copy = cJSON_CreateArray();
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, attributes) {
        if (cJSON_IsObject(a)) cJSON_AddItemToArray(copy, cJSON_Duplicate(a, 1));
    }
    return copy;
}

int ConfigTable_MappingZbInfoMacIsExist(const Zigbee_InfoList *p_info) {
    if (p_info == nullptr || !p_info->ZigbeeDev) return -1;
    char mac[17];
    devList_MacText(p_info->ZigbeeDev->MacAddr, mac);
    return mapping_FindNode(mac, p_info->ZigbeeDev->endpoint) ? 0 : -1;
}

// One lock spans the load and the rebuild, so no look-up that takes the lock meets new tables
// beside the old mapping. It is released before the answer is published.
int ConfigTable_ClearAndResetConfigTable(int clinetFd) {
    int result;
    {
        std::lock_guard lock(operate_sid_list_mutex);
        if (g_DeviceConfigList == nullptr) return -1;  // never loaded: nothing to reload, no answer
        Load(sProcessPath.get());
        ZigbeeNode head;
        {
            ZigbeeListWalk walk;
            head = walk.head();
        }
        // Passing the head of the device list is what selects a full rebuild. The walk above has
        // already ended, as the callee opens its own. An empty device list passes null and is
        // answered with -1.
        result = QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(head.get());
    }
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddNumberToObject(msg.get(), "Data_ID", 184);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(msg.get(), "Data"), "result", std::to_string(result).c_str());
    Reply(clinetFd, msg.get(), "Table/ClearTableAndMapping_Respon", false);
    return result;
}

int ConfigTable_get_table_dir(int clinetFd) {
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddNumberToObject(msg.get(), "Data_ID", 185);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(msg.get(), "Data"), "table_dir", sTableDir.get().c_str());
    Reply(clinetFd, msg.get(), "Table/GetTableDir_Respon", false);
    return 0;
}

// Deletes the file only; a table already loaded from it stays in use until the next load.
int ConfigTable_RemoveFile(int clientFd, cJSON *Data) {
    std::string dir = sTableDir.get();
    // The stored text ends in "/". Before the first load it is empty, opendir fails on it, and the
    // command returns -1 without an answer.
    if (!dir.empty()) dir.pop_back();
    std::optional<std::vector<std::string>> names = ListNames(dir);
    if (!names) return -1;
    const cJSON *file = cJSON_GetObjectItem(Data, "FileName");
    int result = 0;
    // Remains the bare directory when no entry matches, so "Path" shows the requester whether a
    // file was named, even though "Result" is "0".
    std::string path = dir;
    // Only an entry of the directory is ever named: a "/" or ".." in the request matches nothing.
    if (cJSON_IsString(file) && std::find(names->begin(), names->end(), file->valuestring) != names->end()) {
        path = dir + "/" + file->valuestring;
        result = unlink(path.c_str()) == 0 ? 0 : -1;
        MYPRINTF("remove %s: %d\n", path.c_str(), result);
    }
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddNumberToObject(msg.get(), "Data_ID", 186);
    cJSON *data = cJSON_AddObjectToObject(msg.get(), "Data");
    cJSON_AddStringToObject(data, "Result", std::to_string(result).c_str());
    cJSON_AddStringToObject(data, "Path", path.c_str());
    Reply(clientFd, msg.get(), "Table/RemoveTableFile_Respon", false);
    return result;
}

int ConfigTable_GetTableAllFileName(int clientFd) {
    std::string dir = sTableDir.get();
    if (!dir.empty()) dir.pop_back();
    std::optional<std::vector<std::string>> names = ListNames(dir);
    if (!names) {
        Myprintf("打开目录出错\n");
        return -1;
    }
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddNumberToObject(msg.get(), "Data_ID", 0);
    cJSON *list = cJSON_AddArrayToObject(cJSON_AddObjectToObject(msg.get(), "Data"), "FileNameList");
    // Each name gets its own object keyed by its position: two files give
    // [{"0":"a.json"},{"1":"b.json"}].
    for (size_t k = 0; k < names->size(); ++k) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, std::to_string(k).c_str(), (*names)[k].c_str());
        cJSON_AddItemToArray(list, o);
    }
    cJSON_AddNumberToObject(msg.get(), "Num", static_cast<double>(names->size()));
    Reply(clientFd, msg.get(), "Lqi/GetDeviceLqi_Respon", true);
    return 0;
}

void ConfigTable_ResetForTest() {
    std::lock_guard lock(operate_sid_list_mutex);
    cJSON_Delete(g_DeviceConfigList);
    g_DeviceConfigList = nullptr;
    sTableDir.clear();
}

// Text that does not parse leaves the list null, the same state as passing null.
void ConfigTable_SetControlTypesForTest(const char *tables) {
    std::lock_guard lock(operate_sid_list_mutex);
    cJSON_Delete(g_DeviceConfigList);
    g_DeviceConfigList = tables ? cJSON_Parse(tables) : nullptr;
}
