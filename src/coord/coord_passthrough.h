// Raw coordinator access: clients send any 0xFC00 command with a hex payload to the coordinator or on behalf of a
// device, ask a device for its neighbour table, and see the coordinator's 0xFC00 reports that no dedicated handler
// consumes as hex events on "ZbCoord/Passthrough_Respon". Frames are written directly to the serial port under its
// write lock. Client handlers run on the requester's reader thread, reports on the serial reader thread.
#pragma once
#include "coord/frame.h"

struct cJSON;

// One hex pair (an optional "0x"/"0X" prefix skipped): a digit gives its value, a letter its place after 'a' + 10;
// any other character ends the pair early.
int Device_Htoi(char *s);
// Lower-cases A to Z only.
int Device_tolower2(int c);

// Command 2600: "Data" {"Command_ID", "Payload"}; no answer.
void Device_GWPassthroughDataToCoord(int clientFd, cJSON *Data);
// The gateway passthrough frame (address 0000, endpoint 0); nothing is written when it does not fit a frame.
void Device_GWPassthroughDataToCoord_SPsend(unsigned char frameId, unsigned char en_rsp, unsigned char CmdId,
                                            unsigned char *Data, unsigned short Length);
// Command 2601: the same on behalf of the device, then its active endpoints are asked for.
void Device_PassthroughDataToCoord_ZDO(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
// nwkAddr as stored (low byte first).
void Device_PassthroughDataToCoord_ZDO_SPsend(unsigned char *nwkAddr, unsigned char commandId, unsigned char *Data,
                                              unsigned short Length);
// Command 600: "Data" {"StartIndex"}; Mgmt_Lqi through the coordinator.
void Device_ZDOMgmtLqiReq(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void Device_ZDOMgmtLqiReq_SPsend(unsigned char *nwkAddr, unsigned char *Data, unsigned short Length);

// A received 0xFC00 report, as parsed where it was received, as a hex event.
void Device_ZBCoordPassthroughHandle(const coord_RxFrame &rx, unsigned char CommandId);
// Its raw-body form (body from the frame id, already bounded): parses it and calls the typed one.
void Device_ZBCoordPassthroughHandle(unsigned char *rpcBuff, unsigned char CommandId);
