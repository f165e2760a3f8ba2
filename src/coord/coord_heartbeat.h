// Coordinator heartbeat: the rules that decide whether and how often a received heartbeat is answered, the answer,
// and the member-info report. They run on the thread that dispatched the frame.
#pragma once
#include "coord/frame.h"

// The heartbeat rules for a received heartbeat, in order: the debug text; the answers by gateway type, thing-model
// link, board type and the 03:31-03:33 quiet window; with a cloud key, the reachability probe, and the reboot when
// the internet is reachable but the cloud session is not up although the gateway belongs to a home and an account.
void coord_OnHeartbeat(const coord_RxFrame &rx);
// Whether the thing-model link is connected (it is started by its own operation, not by the start sequence).
int coord_ThingLinkConnected();

// Answers the heartbeat with command 23 carrying its third data byte; nothing for a short frame.
void Device_ZBCoordGetHeartbeatHandle(const coord_RxFrame &rx);
// Publishes the coordinator's counters as plain text on "ZbCoord/Passthrough_Respon".
void Device_ZBCoordGetMemberInfoHandle(const coord_RxFrame &rx);
// Their raw-body forms (body from the frame id, already bounded; nothing for an absent one): parse it and call the
// typed ones.
void Device_ZBCoordGetHeartbeatHandle(unsigned char *rpcBuff);
void Device_ZBCoordGetMemberInfoHandle(unsigned char *rpcBuff);
