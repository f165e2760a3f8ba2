// Coordinator auto-bind on join: binds each listed input and output cluster of a joining device to coordinator
// endpoint 8, one bind in flight per device, waiting one interview step for each answer and resending unanswered
// binds. Runs on the interview task (or the retry task); the bind answer settles the record's flag on the reader.
#pragma once

#include "coord/frame.h"
#include "store/device_types.h"

// All endpoint entries: 0 all bound, 1 some failed, -1 null record or a run already active, -2 aborted (leave).
int Device_ZDOActiveEPRspHandleThreadAutoBindCoord(ZigbeeInfoTemp *ZigbeeInfo);
// The same for the one entry at EndpointIndex.
int Device_ZDOActiveEPRspHandleThreadAutoBindCoordToSingleEndpoint(ZigbeeInfoTemp *ZigbeeInfo, int EndpointIndex);
// Re-runs the failed binds of a stored device on a task of its own (no command reaches it).
void Device_DeviceRetryJoinStepAutoBindCoord(char *MacAddr, int ClientFd);
// Sends the binds of one stored endpoint without waiting for answers.
void Device_ClusterBindZbSoc(Zigbee_InfoList *NewZigbeeDev);
// The auto-bind side of a bind answer (0xFC00 command 2, as parsed where it was received): the join record of the
// answering address takes status 0 as bound (2), any other as refused (3), while a bind is pending (1).
void Device_AutoBindZBCoordBindRspHandle(const coord_RxFrame &rx);
// Its raw-body form (body from the frame id, already bounded): parses it and calls the typed one.
void Device_AutoBindZBCoordBindRspHandle(unsigned char *rpcBuff);
