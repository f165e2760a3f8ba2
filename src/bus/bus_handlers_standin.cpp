#include "bus/bus_handlers_standin.h"

#include "bus/command_dispatch.h"
#include "runtime/standin.h"



