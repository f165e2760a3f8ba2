// Topology notices and sub-device sessions: the host's add notice opens permit-join, its delete notice shows the
// removal commands it asks for (as debug text; nothing is removed), and a device that comes online or goes offline
// logs each of its function sids in or out ("/base/gw_id/son/session/login", ".../logout"). Also the drying racks'
// set times, which arrive as private passthrough reports and go up as property changes.
// Each operation takes operate_sid_list_mutex (recursive: callers that already hold it may call). Session messages
// go out only while the host link is registered; the "online" texts follow either way.
#pragma once

struct cJSON;

// Topic handlers: "200", or "100" for a request without "objects" (the delete notice also without a table).
cJSON *QuvixDevice_BaseGwIdThingTopoAddNotify(cJSON *request);
cJSON *QuvixDevice_BaseGwIdThingTopoDeleteNotify(cJSON *request);

// Every function of the device (MAC text) logs in with its status (online 1) or out.
void QuvixDevice_SessionLogin(const char *mac, int online);
void QuvixDevice_SessionLogout(const char *mac);

// A drying rack's passthrough report (mac: the 8 stored bytes): its set-time records stored and reported. -1 for a
// report that is not a whole set-time report.
int QuvixDevice_PassThroughDataHandle(const unsigned char *mac, unsigned char ep, const unsigned char *data,
                                      unsigned char data_len);
// One set time (attr 0 wind dry, 1 hot dry, 2 disinfect) of a rack stored in l_xelb and reported: 0, or -1 (an
// unknown attr of a known rack, a full table, no function of the rack).
int QuvixDevice_PassThroughUpdateLXelbAttr(const unsigned char *mac, unsigned char ep, unsigned char attr,
                                           unsigned short value);
