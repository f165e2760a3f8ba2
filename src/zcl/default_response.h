// Default responses: the frame id of a confirmed command marks the scene member, logic action, thing-model
// sub-command or local client's request that used it. Runs on the received-frame dispatcher's thread (or the
// master/slave link reader); the ZCL command table is scanned under its mutex from start to end.
#pragma once

#include "coord/frame.h"
#include "store/device_types.h"

// rx: the frame as parsed where it was received; node: the answering endpoint (null when unknown).
void Device_ZCLDefaultResponse(const coord_RxFrame &rx, ZigbeeNode node);
// The raw-body form parses the body, looks the endpoint up and calls the typed one.
void Device_ZCLDefaultResponse(unsigned char *rpcBuff);
