// Shared ground of the alarm system (users, zones and modes, engine, actions): the one alarm lock, the turn that
// holds it, and the JSON and publish helpers of the alarm commands.
//
// Lock order: the alarm lock, then the zone, mode and user locks of the record store (a turn takes all four, in
// that order), then the device list guard or the other-gateway list lock, then the record-engine lock. Nothing
// calls into the alarm system while holding a device list guard. What a turn decides to send (replies, reports,
// pushes, action runs, timer starts) is queued and runs in order after every one of those locks is released, so
// the alarm lock is never held while a frame waits for the serial port or while the timer service is asked for
// anything; timer callbacks take their own turn.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "store/device_types.h"

struct cJSON;
struct SecurityModeRecord_t;

// The alarm lock. Recursive: entry points call each other's look-ups (the password look-up of the logic editor,
// the zone and mode bodies that 4036 reuses).
std::recursive_mutex &security_Lock();

// One entry point's hold of the alarm state. Work queued with later() runs once the outermost turn of this thread
// has released its locks, in the order it was queued; a nested turn adds to the outer turn's queue.
class SecurityTurn {
public:
    SecurityTurn();
    ~SecurityTurn();
    SecurityTurn(const SecurityTurn &) = delete;
    SecurityTurn &operator=(const SecurityTurn &) = delete;

    void later(std::function<void()> work);
    // Publishes the object's text through the fan-out once the turn ends (all: for every client and the cloud).
    void publish(int clientfd, const cJSON *obj, const char *topic, bool all);
    void publishText(int clientfd, std::string text, const char *topic, bool all);
    // The text to the cloud's data-collection topic, under that name.
    void dataCollect(std::string text, const char *name);

private:
    SecurityTurn *mOuter;
    std::vector<std::function<void()>> mWork;
};

// A push for the owner's phone, built twice by build(withToken): the copy that carries the cloud token goes to the
// cloud's push topic ("Security/PushInfo"), the copy without it to all clients on "Security/PushInfo".
void security_Push(SecurityTurn &turn, const std::function<JsonPtr(bool withToken)> &build);

// {"Data_ID":id,"Data":{}}; *data is the "Data" object.
JsonPtr security_Reply(int dataId, cJSON **data);
std::string security_Text(const cJSON *obj);
// The mode's bypassed zones: [{"ZoneId","BypassType"}] for each zone with a bypass type.
cJSON *security_BypassZones(const SecurityModeRecord_t &mode);
// "Result" 0 and the armed mode's id, name, setting and bypassed zones; "Result" 1 alone without one.
void security_AddModeInUse(cJSON *data, const SecurityModeRecord_t *armed);

// A string member of a request's "Data", cut to its first max characters and made fit for a record field (quotes
// and control characters become blanks, as the record file would store them).
bool security_GetText(const cJSON *Data, const char *key, size_t max, std::string *out);

// Copies text into a fixed field of capacity bytes (NUL included), cut to fit.
void security_CopyText(char *field, size_t capacity, const std::string &text);

// A device endpoint of this gateway's list, else of the other gateways' list: a copy of its record and its
// node's alarm zone. False when neither list holds it.
struct SecurityDevice {
    epInfo_t record;
    uint16_t zoneId = 0;
    bool otherGateway = false;
};
bool security_FindDevice(const uint8_t mac[8], uint8_t endpoint, SecurityDevice *out);
bool security_FindDeviceByText(const char *macText, uint8_t endpoint, SecurityDevice *out);
// Sets the alarm zone of the endpoint's node (local list first, else the other gateways' list).
void security_SetDeviceZone(const uint8_t mac[8], uint8_t endpoint, uint16_t zoneId);

// The stored bytes of a MAC text; false for a text that is not exactly 16 lower-case hex digits.
bool security_MacFromText(const char *text, uint8_t mac[8]);
