// Names clients give: an endpoint (command 96), a whole device (100) and the gateway (91, file "ZbGwName"); the
// function type of an endpoint (110), which is also written into the switches bound to it; and the time zone
// commands 311/312, which keep nothing. A changed endpoint record is rewritten in the device file and, on the
// master gateway, in the other-gateway table. Everything runs on the requesting reader's thread.
#pragma once

struct cJSON;

void Device_ModifyEpDeviceName(int clientfd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmod,
                               cJSON *Data);
void Device_ModifyMacName(int clientfd, char *Macaddr, cJSON *Data);
void Device_ModifyEPDeviceFunctionType(int clientfd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmod,
                                       cJSON *Data);
void Device_ModifyGWName(cJSON *Data);
void Device_GetTimeZone(int clinetFd);
void Device_SetTimeZone(int clinetFd, cJSON *JsonItem_Data);
