// Special binds (commands 188 and 189): one cluster of a switch endpoint tied to up to ten thing-model function
// sids through a control type of the product tables; a command of that cluster from the switch becomes the
// configured property writes. Set and list run on the dispatcher's thread, the command on the frame threads; the
// special bind list's own lock guards every read and change.
#pragma once

struct cJSON;

void SpecialBind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SpecialBind_GetBind(int clientFd);
// rpcBuff: the received body from the frame id on, as the dispatcher checked it.
void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *rpcBuff);
