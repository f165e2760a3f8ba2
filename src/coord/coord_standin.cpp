#include "coord/coord_standin.h"

#include <cstdint>
#include <cstdio>

#include "platform/board.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"





// ---- device registry updaters (the least the report handlers need) ----
#include <cstring>
#include <functional>
#include <vector>

#include "store/device_file.h"
#include "store/device_list.h"






