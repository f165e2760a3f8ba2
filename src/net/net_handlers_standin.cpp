#include "net/net_handlers_standin.h"

#include "net/command_dispatch.h"
#include "runtime/standin.h"



