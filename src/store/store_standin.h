// Record tables whose modules are not built yet: their open and load operations are stand-ins.
#pragma once
#include <atomic>

#include "store/button_bind_table.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/doorlock_log_table.h"
#include "store/doorlock_user_table.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "store/record_engine.h"
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/special_bind_table.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"
// Head of the group list (the group table's; walk it under groupList_Lock()).
extern GroupNode g_p_GroupListHead;
