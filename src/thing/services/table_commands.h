// Table-driven translation, the commands' half: for a product that a product table describes, the table entry's
// "down" rules turn a property down into ZCL commands instead of the built-in vocabulary, and its "up" rules name
// the attributes a property read asks for. Every ZCL command is a local JSON request run as requester 0
// (services/device_requests.h). The caller holds operate_sid_list_mutex (the tables and the mapping).
#pragma once
#include <atomic>

struct cJSON;

// Property read: every attribute the entry's "up" rules name, read 10 ms apart. The number of attributes of the
// entry, or -1 for a null entry.
int ConfigTable_ThingPropertyReadToZbDev(const cJSON *sid_obj, const char *mac);
// One read (local command 108) of the attribute on the device's endpoint: 0.
int ConfigTable_ThingPropertyReadToZbDevZCLReadAttributeSingle(const char *mac, unsigned char epoint,
                                                               unsigned short clusterId, unsigned short attrId);

// The last floor-heating mode a "mode_work" rule wrote (4 at start); switching the floor heating on writes it.
extern std::atomic<int> floorheat_mode;
// Property down of one key and value by the table entry's "down" rules (on/off commands, window covering, and the
// thermostat and fan writes of floor heating, fresh air and air conditioners), pausing 100 us per attribute and
// rule. The number of attributes of the entry; -1 for a null entry, an unsupported cluster or a malformed queued
// request; 0 when a matched attribute lacks "down", "value1" or "value".
int ConfigTable_ThingPropertyDownFunctionSidToZCLCmd(const char *sid, unsigned short modelOfThingsHex,
                                                     const cJSON *m_objects_item, const char *value_str,
                                                     const char *m_key, const char *mac, const cJSON *zbinfo_object,
                                                     const cJSON *status_array);
// Write Attributes (local command 120) with the queue's keys of the sid marked first: 0.
int ConfigTable_ZCLWriteCmdInt(const char *Mac, unsigned char Ep, int ClusterId, int AttributeId, int AttributeDataType,
                               int AttributeData, const char *sid, const char *key, const char *value);
// Window covering up/down/stop (value 0, 1, 2) and go to lift percentage: 0.
int ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(const char *Mac, unsigned char Ep, int value);
int ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(const char *Mac, unsigned char Ep, int value);
