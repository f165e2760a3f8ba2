// Answers to the gateway's own foundation requests: Write Attributes, Configure Reporting, Read Reporting
// Configuration, Discover Attributes and Discover Commands Received responses, published to every client. The write
// response also settles its ZCL command table entry. Runs on the received-frame dispatcher's thread.
#pragma once

#include "coord/frame.h"
#include "store/device_types.h"

// rx: the frame as parsed where it was received; node: the answering endpoint (null when unknown).
void Device_ZCLWriteRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLConfigReprotRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLReadReportCFGRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLDiscoverAttrsRspCmdHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLDiscoverCmdsReceivedRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
// The raw-body forms parse the body, look the endpoint up and call the typed ones with the cluster given.
void Device_ZCLWriteRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLConfigReprotRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLReadReportCFGRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLDiscoverAttrsRspCmdHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLDiscoverCmdsReceivedRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
