// Coordinator heartbeat answer and member-info report. The dispatcher decides whether and how often a heartbeat is
// answered; each answer is one call here. Both run on the thread that dispatched the frame.
#pragma once
#include "coord/frame.h"

// Answers the heartbeat with command 23 carrying its third data byte; nothing for a short frame.
void Device_ZBCoordGetHeartbeatHandle(const coord_RxFrame &rx);
// Publishes the coordinator's counters as plain text on "ZbCoord/Passthrough_Respon".
void Device_ZBCoordGetMemberInfoHandle(const coord_RxFrame &rx);
// Their raw-body forms (body from the frame id, already bounded; nothing for an absent one): parse it and call the
// typed ones.
void Device_ZBCoordGetHeartbeatHandle(unsigned char *rpcBuff);
void Device_ZBCoordGetMemberInfoHandle(unsigned char *rpcBuff);
