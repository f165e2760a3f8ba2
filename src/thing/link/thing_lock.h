// The thing model's lock, on the bridge's lowest floor so that the link, which serialises its frames under it, and
// every floor above it can take it.
#pragma once
#include <mutex>

// The thing model's lock: the mapping table, the product tables, the oid and function lists and the state below
// that names it. Taken first: then the device list's guard, the queue lock (cond_mutex_LinkZCLQueue), uds_lock.
// Recursive: the topic handlers and the listeners of device events run under it and call entry points that take it
// again. The floors below reach the thing model only through events and ports, whose thing side takes it.
extern std::recursive_mutex operate_sid_list_mutex;
