// Answers to the gateway's own foundation requests: Write Attributes, Configure Reporting, Read Reporting
// Configuration, Discover Attributes and Discover Commands Received responses, published to every client. The write
// response also settles its ZCL command table entry. Runs on the received-frame dispatcher's thread.
#pragma once

void Device_ZCLWriteRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLConfigReprotRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLReadReportCFGRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLDiscoverAttrsRspCmdHandleGW(unsigned char *rpcBuff, unsigned short cluster);
void Device_ZCLDiscoverCmdsReceivedRspHandleGW(unsigned char *rpcBuff, unsigned short cluster);
