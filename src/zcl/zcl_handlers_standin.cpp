/*
 * Turns the request away with kErrorNotAvailable, leaving its JSON unread.
 */
#include "zcl/zcl_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

void Device_ReplaceHandle(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
