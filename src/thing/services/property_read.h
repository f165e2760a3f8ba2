// Property read: the host's "/base/gw_id/thing/property/read" becomes ZCL Read Attributes of the attributes behind
// each requested key (local command 108 through the dispatcher as requester 0, or a lock's private query). Nothing
// is answered with values here: the devices' read responses take the report road up as property messages. The
// queue's time-out and the per-kind translation use the same read. Also the native passthrough down mirror.
// Reads run on the caller's thread, paced by the pauses the devices need (60 ms per key, 50 ms and 2 ms between
// reads of one key); the caller holds operate_sid_list_mutex.
#pragma once

struct cJSON;

// Topic handler: "100" when the payload is not an object, else "200" after the reads (a new string).
cJSON *QuvixDevice_ThingPropertyRead(cJSON *objects);
// The reads of every requested sid; 0, or -1 when nothing could be read.
int QuvixDevice_ThingPropertyReadToZbDev(const cJSON *objects_a);
// One local read command for the node whose "zb_info" is given (epoint 0: the node's own "ep"). 0 sent; -1 for a
// node whose "s_c" is missing or "0", or without "mac" (or "ep" when needed).
int QuvixDevice_ThingPropertyReadToZbDevZCLReadAttributeSingle(const cJSON *zbinfo_object, unsigned char epoint,
                                                               unsigned short clusterId, unsigned short attrId);
// Topic handler of the host's read replies: mirrored while debugging; "200".
cJSON *QuvixDevice_ThingPropertyReadReply(cJSON *objects);
// Topic handler of "/user/gw_id/custom/native/zigbee/down": published to the local clients under
// "QuvixDevice_NativeDriverDown" for the driver that serves it; "200".
cJSON *QuvixDevice_NativeDriverDown(cJSON *NativePayload);
