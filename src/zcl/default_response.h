// Default responses: the frame id of a confirmed command marks the scene member, logic action, thing-model
// sub-command or local client's request that used it. Runs on the received-frame dispatcher's thread (or the
// master/slave link reader); the ZCL command table is scanned under its mutex from start to end.
#pragma once

void Device_ZCLDefaultResponse(unsigned char *rpcBuff);
