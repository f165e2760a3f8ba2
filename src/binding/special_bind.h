// Special binds (commands 188 and 189): one cluster of a switch endpoint tied to up to ten thing-model function
// sids through a control type of the product tables; a command of that cluster from the switch becomes the
// configured property writes. Set and list run on the dispatcher's thread, the command on the frame threads; the
// special bind list's own lock guards every read and change.
#pragma once
#include "coord/frame.h"
#include "store/device_types.h"

struct cJSON;

void SpecialBind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SpecialBind_GetBind(int clientFd);
// rx as parsed where the frame was received, node the sending endpoint in the device list (null when unknown: the
// other gateways' list is asked).
void SpecialBind_ZCLR7ServerCommandBindHandle(const coord_RxFrame &rx, ZigbeeNode node);
// Its raw-body form (the received body from the frame id on, already bounded): parses it, looks the endpoint up and
// calls the typed one.
void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *rpcBuff);
