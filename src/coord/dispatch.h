// Received-frame dispatcher: every normal frame from a coordinator reaches the handler of its frame type, cluster
// and command here, on the caller's thread (the serial reader, or the Unix-socket reader for virtual drivers).
// Synchronous: all handlers have run when it returns. The 0xFC00 sub-commands are one table; the handlers on the
// floors above are reached through coord/coord_ports.h.
#pragma once

// body starts at the frame id; cmdlen2 is the length field; DriveCode 0 for the serial port, else the driver's code.
void mscomm_ZBCoordRxInNormalResolveMsCommData(unsigned char *rpcBuff, unsigned short cmdlen2, int DriveCode);

// Tests only: told the name of every handler the dispatcher calls, in order, before it runs.
using coord_DispatchObserver = void (*)(const char *handler);
void coord_SetDispatchObserverForTest(coord_DispatchObserver observer);
// Whether the thing-model link is connected (it is started by its own operation, not by the start sequence).
int coord_ThingLinkConnected();
