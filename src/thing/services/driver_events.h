// Driver-level events between the gateway and the thing-model host (unbind, cloud status, MAC and secret
// hand-over, the peer platform's configuration state), the mirrors of the host's logic replies, and the bridge's
// console prints. The handlers run on the link's client thread; the senders on their callers' threads.
#pragma once

struct cJSON;

// Topic handlers of "/user/ipc/custom/driver/event/down" and ".../up": both answer "200".
cJSON *QuvixOther_CustomDriverEventDown(cJSON *request);
cJSON *QuvixOther_CustomDriverEventUp(cJSON *request);
// The host's events applied (unbind result, cloud status, set_mac and set_secret confirmations). Returns 0.
int ZBDriver_CustomDriverEventDownStr(cJSON *Data);
// {"id","time_stamp","objects":[{"event","value"}]} to the host while the link is registered; the value of a
// "set_secret" event never reaches a log or a local client.
void ZBDriver_CustomDriverEventUpStr(const char *event, const char *value);
// The same with numbers: event 1 is "unbind", value 1 "request"; other numbers leave the member out.
void ZBDriver_CustomDriverEventUpInt(int event, int value);

// The host's logic replies, mirrored to local clients under their own names; no answer.
cJSON *QuvixLogic_CustomLogicListGet_Reply(cJSON *request);
cJSON *QuvixLogic_CustomLogicGet_Reply(cJSON *request);
cJSON *QuvixLogic_CustomLogicEdit_Reply(cJSON *request);
cJSON *QuvixLogic_CustomLogicDelete_Reply(cJSON *request);

// ASCII letters changed in place; the text is returned (null stays null).
char *StrLowerCaseToUpperCase(char *text);
char *StrUpperCaseToLowerCase(char *text);
// Console prints of the bridge while print_switch is 1: quvix_printf in red, with a newline; the number of
// characters formatted, or 0 while the switch is off.
int quvix_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int uds_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
