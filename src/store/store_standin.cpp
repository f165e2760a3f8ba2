#include "store/store_standin.h"

#include "runtime/standin.h"

