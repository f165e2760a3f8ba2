/*
 * Ignores both texts and only passes its name to standin_Skipped.
 */
#include "thing/thing_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

void ZBDriver_CustomDriverEventUpStr(const char *, const char *) { standin_Skipped(__func__); }
