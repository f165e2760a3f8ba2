// Coordinator heartbeat answer and member-info report. The dispatcher decides whether and how often a heartbeat is
// answered; each answer is one call here. Both run on the thread that dispatched the frame.
#pragma once

// Answers the heartbeat with command 23 carrying its third data byte; nothing for an absent or short frame.
void Device_ZBCoordGetHeartbeatHandle(unsigned char *rpcBuff);
// Publishes the coordinator's counters as plain text on "ZbCoord/Passthrough_Respon".
void Device_ZBCoordGetMemberInfoHandle(unsigned char *rpcBuff);
