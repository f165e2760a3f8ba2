#include "net/net_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"



