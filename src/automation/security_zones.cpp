/*
 * Carries out the requests that configure alarm zones and modes: which sensors a zone has, which
 * zones a mode has, bypass, push and delay settings, and the listing of all of it. A handler works
 * inside a SecurityTurn, and one that changes settings first needs LoggedIn to succeed. Changes to
 * an existing record are made on a copy and handed to security_CommitZone or security_CommitMode,
 * which refuse a record that would not fit and skip the write when the stored line stays the same.
 * A sensor's zone is held both in the zone record and in the device list, so the device list is
 * updated right after a successful commit. Replies that need the scene list are built in
 * turn.later, after the alarm locks are released. Further functions create the fixed zones and
 * modes at start and take a removed device out of all records.
 */
#include "automation/security_zones.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "automation/security_actions.h"
#include "automation/security_common.h"
#include "automation/security_engine.h"
#include "automation/security_users.h"
#include "devices/device_events.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"

namespace {
constexpr char kLogTag[] = "Zsecurity";
constexpr uint16_t kModeAtHome = 1;
constexpr uint16_t kModeLeaveHome = 2;
constexpr uint16_t kMode24Hours = 255;
constexpr uint16_t kFixedZones[] = {1, 2, 3, 4, 5, 254, 253};
constexpr uint8_t kZone24Hours = 1;
constexpr uint8_t kZone24HoursSilent = 2;

// Zones of these two types are refused by 4005 with status 3, so they cannot be joined to a mode.
bool Is24Hours(uint8_t zoneType) { return zoneType == kZone24Hours || zoneType == kZone24HoursSilent; }

template <typename T>
T CopyOf(const T &record) {
    T copy = record;
    // The copy gives up its place in the linked list. The commit functions put the live record's
    // link back before they overwrite it.
    copy.next = nullptr;
    return copy;
}

// The counts are worked out again from the vectors just before a record is composed, so code that
// adds or erases entries need not keep them up itself.
void SyncCounts(SecurityRecord_t &z) {
    z.memberNum = static_cast<uint8_t>(z.Headmembers.size());
    z.ZoneActionNum = static_cast<uint8_t>(z.ZoneActionHead.size());
    z.PushNum = static_cast<uint8_t>(z.PushNumberHead.size());
}

void SyncCounts(SecurityModeRecord_t &m) {
    m.ZoneNum = static_cast<uint8_t>(m.ZoneListHead.size());
    m.ProtectionSucceedActionsNum = static_cast<uint8_t>(m.ProtectionSucceedActionsHead.size());
    m.ProtectionFailActionsNum = static_cast<uint8_t>(m.ProtectionFailActionsHead.size());
    m.WithdrawSucceedActionsNum = static_cast<uint8_t>(m.WithdrawSucceedActionsHead.size());
    m.WithdrawFailActionsNum = static_cast<uint8_t>(m.WithdrawFailActionsHead.size());
    m.DelayActionsNum = static_cast<uint8_t>(m.DelayActionsHead.size());
    m.ZoneActionsNum = static_cast<uint8_t>(m.ZoneActionsHead.size());
}

// Administrator login of a configuration request; without it the error reply (code 2) is all that happens.
bool LoggedIn(SecurityTurn &turn, int clientfd, cJSON *Data) {
    if (Security_AdminCheckTokenIfLegal(Data)) return true;
    // Queued rather than sent here, because the turn still holds the alarm locks. The caller must
    // return at once when this function gives false.
    turn.later([clientfd] { Security_SendErrorRespon(clientfd, 2); });
    return false;
}

void AddNumber(cJSON *obj, const char *key, double v) { cJSON_AddNumberToObject(obj, key, v); }

// {"Result":1,<key>:id} for an unknown record.
void AnswerUnknown(SecurityTurn &turn, int clientfd, int dataId, const char *key, int id, const char *topic,
                   bool all, int result = 1) {
    // The result is 1 for an id with no record. The mode requests pass 2 when the record exists
    // but may not be changed in that way.
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(dataId, &data);
    AddNumber(data, "Result", result);
    AddNumber(data, key, id);
    turn.publish(clientfd, reply.get(), topic, all);
}

// A sensor is a MAC address together with an endpoint, so one device with two endpoints counts as
// two sensors. The pointer leads into the zone's vector and is lost once entries are added to or
// erased from it.
SecurityMembersRecord_t *SensorOf(SecurityRecord_t &zone, const char *macText, uint8_t endpoint) {
    for (SecurityMembersRecord_t &m : zone.Headmembers)
        if (m.endpoint == endpoint && security_MacTextEquals(m.MacAddr, macText)) return &m;
    return nullptr;
}

// The body of 4018 (and of the zone messages of 4036).
JsonPtr ZoneInputs(int dataId, const SecurityRecord_t &zone) {
    // The array and its entries belong to the reply once added, so the caller frees everything
    // through the one returned pointer.
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(dataId, &data);
    AddNumber(data, "Result", 0);
    AddNumber(data, "ZoneId", zone.id);
    cJSON_AddStringToObject(data, "ZoneName", zone.name);
    AddNumber(data, "ZoneType", zone.ZoneType);
    AddNumber(data, "IsDisablePushMessage", zone.IsDisablePushMessage);
    cJSON *list = cJSON_AddArrayToObject(data, "DeviceList");
    for (const SecurityMembersRecord_t &m : zone.Headmembers) {
        cJSON *d = cJSON_CreateObject();
        cJSON_AddStringToObject(d, "MacAddr", bus_MacText(m.MacAddr).c_str());
        AddNumber(d, "Epoint", m.endpoint);
        AddNumber(d, "MomentStatus", m.MomentStatus);
        AddNumber(d, "TriggerZoneStatus", m.TriggerZoneStatus);
        AddNumber(d, "IsBypass", m.IsByPass);
        cJSON_AddItemToArray(list, d);
    }
    return reply;
}

bool MakeFixedMode(uint16_t id, std::initializer_list<uint16_t> zones) {
    // A mode that is already there is left as it is, so changes made to its zones outlast a
    // restart. True means found, false means just created.
    if (SecurityModeListGetRecordById(id)) return true;
    auto mode = std::make_shared<SecurityModeRecord_t>();
    mode->ModeId = id;
    for (uint16_t z : zones) mode->ZoneListHead.push_back({z, 0});
    // Needed before the record is written: the zones were pushed straight into the vector and
    // ZoneNum does not follow by itself.
    SyncCounts(*mode);
    SecurityModeListAddMode(mode);
    SecurityModeDbAddMode(mode.get());
    return false;
}
}  // namespace

bool security_CommitZone(SecurityRecord_t &zone, SecurityRecord_t next) {
    // Comes before composing, so that the composed line and the record kept in memory have counts
    // matching their lists.
    SyncCounts(next);
    std::string line, held;
    // The new record is composed first as a test. On failure neither the zone in memory nor its
    // stored line has changed, and the callers turn the false into a status for the client.
    if (SecurityListComposeRecord(&next, &line) == nullptr) {
        MYPRINTF("zone %u not changed: its record would not fit\n", zone.id);
        return false;
    }
    next.next = zone.next;
    // An unchanged record keeps its line (run-time fields such as the last status are not in it).
    const bool same = SecurityListComposeRecord(&zone, &held) != nullptr && held == line;
    zone = std::move(next);
    // The record in memory has been replaced even in this case, so changes to fields outside the
    // stored line are not lost.
    if (same) return true;
    SecurityDbRewriteSecurity(&zone);
    return true;
}

// Follows the same steps as security_CommitZone, for modes: count, compose as a test, keep the
// link, replace, and write only a changed line.
bool security_CommitMode(SecurityModeRecord_t &mode, SecurityModeRecord_t next) {
    SyncCounts(next);
    std::string line, held;
    if (SecurityModeListComposeRecord(&next, &line) == nullptr) {
        MYPRINTF("mode %u not changed: its record would not fit\n", mode.ModeId);
        return false;
    }
    next.next = mode.next;
    const bool same = SecurityModeListComposeRecord(&mode, &held) != nullptr && held == line;
    // The contents go into the existing node instead of a new node taking its place, so the list
    // and anyone holding a pointer to the mode see the new values.
    mode = std::move(next);
    if (same) return true;
    SecurityModeDbRewriteMode(&mode);
    return true;
}

// ---- start ----

int Security_ModeGWLoadAtHomeMode() {
    SecurityTurn turn;
    // Gives 1 when the mode was already there and 0 when it was created with zones 3 and 5. The
    // leave-home mode below works the same way and has zone 4 as well.
    return MakeFixedMode(kModeAtHome, {3, 5}) ? 1 : 0;
}

int Security_ModeGWLoadLeaveHomeMode() {
    SecurityTurn turn;
    return MakeFixedMode(kModeLeaveHome, {3, 4, 5}) ? 1 : 0;
}

void Security_ModeGWLoadAllZone() {
    SecurityTurn turn;
    for (uint16_t id : kFixedZones) {
        // Has to run after the stored zones are in the list; otherwise an empty zone would be
        // created beside the stored one with the same id.
        if (SecurityListGetRecordById(id)) continue;
        auto zone = std::make_shared<SecurityRecord_t>();
        zone->id = id;
        // The type equals the id except for zone 5, which gets type 6. So zone 3 has type 3, and
        // 253 and 254 still fit in the byte.
        zone->ZoneType = id == 5 ? 6 : static_cast<uint8_t>(id);
        SecurityListAddSecurity(zone);
        SecurityDbAddSecurity(zone.get());
    }
}

void Security_ZoneInfoUpdateToEPDeviceList() {
    SecurityTurn turn;
    // Copies each sensor's zone from the zone records into the device list.
    // Security_ZoneAddInputSecurityDevice reads it there to refuse a sensor that belongs to
    // another zone.
    for (SecurityNode z = g_p_SecurityListHead; z; z = z->next)
        for (const SecurityMembersRecord_t &m : z->Headmembers) security_SetDeviceZone(m.MacAddr, m.endpoint, z->id);
}

// ---- zone sensors ----

void Security_ZoneAddInputSecurityDevice(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int zoneId = 0;
    cJSON *list = bus_Array(Data, "DeviceList");
    // With the zone id or the list missing, the request ends without a reply, even though the
    // login was valid.
    if (!bus_GetNumber(Data, "ZoneId", &zoneId) || list == nullptr) return;
    SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId));
    if (!zone) {
        AnswerUnknown(turn, clientfd, 4003, "ZoneId", zoneId, "Security/AddEqToZone_Respon", true);
        return;
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4003, &data);
    AddNumber(data, "ZoneId", zone->id);
    cJSON *answers = cJSON_AddArrayToObject(data, "DeviceList");
    cJSON *el = nullptr;
    cJSON_ArrayForEach(el, list) {
        const cJSON *mac = cJSON_GetObjectItem(el, "MacAddr");
        int ep = 0, moment = 0, trigger = 0;
        // An incomplete entry is passed over and gets no entry in the answer, so the answered list
        // can be shorter than the requested one.
        if (!cJSON_IsString(mac) || !bus_GetNumber(el, "Epoint", &ep) ||
            !bus_GetNumber(el, "MomentStatus", &moment) || !bus_GetNumber(el, "TriggerZoneStatus", &trigger))
            continue;
        // Status 0 means stored; 1 an unknown device or a zone record that would not fit; 2 a
        // sensor that belongs to another zone.
        int status = 1;
        SecurityDevice dev;
        if (security_FindDeviceByText(mac->valuestring, static_cast<uint8_t>(ep), &dev)) {
            // Zone 0 means the sensor is in no zone. A sensor already in this same zone passes, so
            // sending it again updates its settings.
            if (dev.zoneId != 0 && dev.zoneId != zone->id) {
                status = 2;
            } else {
                // A new copy for each sensor: each is committed by itself, and one that does not
                // fit leaves those before it in place.
                SecurityRecord_t next = CopyOf(*zone);
                // A sensor the zone already has is changed in place, which avoids a second entry
                // and keeps its bypass setting.
                if (SecurityMembersRecord_t *held = SensorOf(next, mac->valuestring, static_cast<uint8_t>(ep))) {
                    held->MomentStatus = static_cast<uint8_t>(moment);
                    held->TriggerZoneStatus = static_cast<uint16_t>(trigger);
                } else {
                    SecurityMembersRecord_t m;
                    // The address is taken from the device record found by the look-up, so the
                    // text of the request need not be converted here.
                    std::memcpy(m.MacAddr, dev.record.MacAddr, 8);
                    m.endpoint = static_cast<uint8_t>(ep);
                    m.MomentStatus = static_cast<uint8_t>(moment);
                    m.TriggerZoneStatus = static_cast<uint16_t>(trigger);
                    next.Headmembers.push_back(m);
                }
                if (security_CommitZone(*zone, std::move(next))) {
                    // Runs only after the commit succeeded. Set any earlier, the device would
                    // point to a zone that does not list it.
                    security_SetDeviceZone(dev.record.MacAddr, static_cast<uint8_t>(ep), zone->id);
                    status = 0;
                }
            }
        }
        cJSON *a = cJSON_CreateObject();
        cJSON_AddStringToObject(a, "MacAddr", mac->valuestring);
        AddNumber(a, "Epoint", ep);
        AddNumber(a, "MomentStatus", moment);
        AddNumber(a, "TriggerZoneStatus", trigger);
        AddNumber(a, "Status", status);
        cJSON_AddItemToArray(answers, a);
    }
    // Says that the zone was found; whether each sensor was added is told by its own Status.
    AddNumber(data, "Result", 0);
    turn.publish(clientfd, reply.get(), "Security/AddEqToZone_Respon", true);
}

void Security_ZoneDeleteInputSecurityDevice(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int zoneId = 0;
    cJSON *list = bus_Array(Data, "RemoveDeviceList");
    if (!bus_GetNumber(Data, "ZoneId", &zoneId) || list == nullptr) return;
    SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId));
    if (!zone) {
        AnswerUnknown(turn, clientfd, 4016, "ZoneId", zoneId, "Security/RemoveEqToZone_Respon", true);
        return;
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4016, &data);
    AddNumber(data, "Result", 0);
    cJSON *answers = cJSON_AddArrayToObject(data, "RemoveDeviceList");
    cJSON *el = nullptr;
    cJSON_ArrayForEach(el, list) {
        const cJSON *mac = cJSON_GetObjectItem(el, "MacAddr");
        int ep = 0;
        if (!cJSON_IsString(mac) || !bus_GetNumber(el, "Epoint", &ep)) continue;
        // Status 1 stays when the zone has no such sensor or the commit fails. The search is in
        // the zone's own list, so a sensor can be taken out without a look-up in the device list.
        int status = 1;
        SecurityRecord_t next = CopyOf(*zone);
        auto &ms = next.Headmembers;
        auto it = std::find_if(ms.begin(), ms.end(), [&](const SecurityMembersRecord_t &m) {
            return m.endpoint == static_cast<uint8_t>(ep) && security_MacTextEquals(m.MacAddr, mac->valuestring);
        });
        if (it != ms.end()) {
            uint8_t stored[8];
            // The address is copied out first, because the erase below ends the use of the
            // iterator and the copied record is then moved away.
            std::memcpy(stored, it->MacAddr, 8);
            ms.erase(it);
            if (security_CommitZone(*zone, std::move(next))) {
                // Zone 0 frees the sensor, so that a later 4003 can put it in another zone.
                security_SetDeviceZone(stored, static_cast<uint8_t>(ep), 0);
                status = 0;
            }
        }
        cJSON *a = cJSON_CreateObject();
        cJSON_AddStringToObject(a, "MacAddr", mac->valuestring);
        AddNumber(a, "Epoint", ep);
        AddNumber(a, "Status", status);
        cJSON_AddItemToArray(answers, a);
    }
    turn.publish(clientfd, reply.get(), "Security/RemoveEqToZone_Respon", true);
}

void Security_ZoneGetInputDeviceList(int clientfd, cJSON *Data) {
    int zoneId = 0;
    if (!bus_GetNumber(Data, "ZoneId", &zoneId)) return;
    SecurityTurn turn;
    SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId));
    if (!zone) {
        AnswerUnknown(turn, clientfd, 4018, "ZoneId", zoneId, "Security/GetZoneDeviceListById_Respon", false);
        return;
    }
    turn.publish(clientfd, ZoneInputs(4018, *zone).get(), "Security/GetZoneDeviceListById_Respon", true);
}

void Security_ZoneInputDeviceSetByPass(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int zoneId = 0, ep = 0, bypass = 0;
    const cJSON *mac = cJSON_GetObjectItem(Data, "MacAddr");
    if (!bus_GetNumber(Data, "ZoneId", &zoneId) || !cJSON_IsString(mac) ||
        !bus_GetNumber(Data, "Epoint", &ep) || !bus_GetNumber(Data, "IsByPass", &bypass))
        return;
    int result = 0;
    SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId));
    // Bypass can be set only while a mode is armed. This is tested first, so an unknown zone also
    // gives 3 while nothing is armed. Otherwise 1 means no such zone, and 2 means no such sensor
    // in it or a record that would not fit.
    if (g_SecurityMode.load() == 0) {
        result = 3;
    } else if (!zone) {
        result = 1;
    } else {
        SecurityRecord_t next = CopyOf(*zone);
        SecurityMembersRecord_t *m = SensorOf(next, mac->valuestring, static_cast<uint8_t>(ep));
        if (m == nullptr) {
            result = 2;
        } else {
            m->IsByPass = static_cast<uint8_t>(bypass);
            if (!security_CommitZone(*zone, std::move(next))) result = 2;
        }
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4029, &data);
    AddNumber(data, "Result", result);
    AddNumber(data, "ZoneId", zoneId);
    cJSON_AddStringToObject(data, "MacAddr", mac->valuestring);
    AddNumber(data, "Epoint", ep);
    AddNumber(data, "IsByPass", bypass);
    turn.publish(clientfd, reply.get(), "Security/EqByPass_Respon", true);
}

void Security_ZoneGetZoneList(int clientfd) {
    SecurityTurn turn;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4017, &data);
    AddNumber(data, "ZoneNum", g_SecurityNum.load());
    cJSON *list = cJSON_AddArrayToObject(data, "ZoneList");
    for (SecurityNode z = g_p_SecurityListHead; z; z = z->next) {
        cJSON *e = cJSON_CreateObject();
        AddNumber(e, "ZoneId", z->id);
        cJSON_AddStringToObject(e, "ZoneName", z->name);
        AddNumber(e, "ZoneType", z->ZoneType);
        AddNumber(e, "Bypass", z->Bypass);
        AddNumber(e, "ElasticBypass", z->ElasticBypass);
        cJSON_AddItemToArray(list, e);
    }
    turn.publish(clientfd, reply.get(), "Security/GetZoneInfo_Respon", true);
}

void Security_ZonePushMessageIfDisable(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int zoneId = 0, disable = 0;
    // The "ZoneType" number is used as a zone id in the look-up. The difference shows with zone 5,
    // whose type is 6: the request has to carry 5.
    if (!bus_GetNumber(Data, "ZoneType", &zoneId) || !bus_GetNumber(Data, "IsDisablePushMessage", &disable))
        return;
    int result = 1;
    if (SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId))) {
        SecurityRecord_t next = CopyOf(*zone);
        next.IsDisablePushMessage = static_cast<uint8_t>(disable);
        if (security_CommitZone(*zone, std::move(next))) result = 0;
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4034, &data);
    AddNumber(data, "Result", result);
    AddNumber(data, "ZoneType", zoneId);
    AddNumber(data, "IsDisablePushMessage", disable);
    turn.publish(clientfd, reply.get(), "Security/DisablePushMessage_Respon", true);
}

// ---- modes ----

void Security_ModeAddNewMode(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    // These values apply to a new mode when the request leaves a field out: withdrawing allowed,
    // disabling and delay not.
    int modeId = 0, withdraw = 1, disable = 0, delay = 0;
    std::string name;
    // The flags remember which fields were present. A change to an existing mode touches just
    // those, while a new mode takes the default for the rest.
    const bool hasId = bus_GetNumber(Data, "ModeId", &modeId);
    const bool hasName = security_GetText(Data, "ModeName", kSecurityNameMax, &name);
    const bool hasWithdraw = bus_GetNumber(Data, "AllowWithdraw", &withdraw);
    const bool hasDisable = bus_GetNumber(Data, "AllowDisable", &disable);
    const bool hasDelay = bus_GetNumber(Data, "AllowDelay", &delay);
    const uint16_t id = hasId ? static_cast<uint16_t>(modeId) : 0;
    SecurityModeNode mode;
    // No "ModeId", or one of 0, asks for a new mode with an id taken from the unused ones.
    if (id == 0) {
        mode = std::make_shared<SecurityModeRecord_t>();
        mode->ModeId = SecurityModeListGetUnusedId();
        security_CopyText(mode->ModeName, sizeof mode->ModeName, name);
        mode->IsAllowWithdraw = static_cast<uint8_t>(withdraw);
        mode->IsAllowDisable = static_cast<uint8_t>(disable);
        mode->IsAllowDelay = static_cast<uint8_t>(delay);
        SecurityModeListAddMode(mode);
        SecurityModeDbAddMode(mode.get());
    } else {
        mode = SecurityModeListGetRecordById(id);
        // Modes 1 and 2 are fixed and cannot be edited here: they give result 2, an unknown id
        // gives 1.
        if (!mode || id == kModeAtHome || id == kModeLeaveHome) {
            AnswerUnknown(turn, clientfd, 4004, "ModeId", id, "Security/AddNewMode_Respon", false, mode ? 2 : 1);
            return;
        }
        SecurityModeRecord_t next = CopyOf(*mode);
        if (hasName) security_CopyText(next.ModeName, sizeof next.ModeName, name);
        if (hasWithdraw) next.IsAllowWithdraw = static_cast<uint8_t>(withdraw);
        if (hasDisable) next.IsAllowDisable = static_cast<uint8_t>(disable);
        if (hasDelay) next.IsAllowDelay = static_cast<uint8_t>(delay);
        security_CommitMode(*mode, std::move(next));
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4004, &data);
    AddNumber(data, "Result", 0);
    // The values come from the mode in the list, not from the request, so the client sees what is
    // now held, including fields it did not send.
    AddNumber(data, "ModeId", mode->ModeId);
    cJSON_AddStringToObject(data, "ModeName", mode->ModeName);
    AddNumber(data, "AllowWithdraw", mode->IsAllowWithdraw);
    AddNumber(data, "AllowDisable", mode->IsAllowDisable);
    AddNumber(data, "AllowDelay", mode->IsAllowDelay);
    turn.publish(clientfd, reply.get(), "Security/AddNewMode_Respon", true);
}

void Security_ModeDeleteMode(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int modeId = 0;
    if (!bus_GetNumber(Data, "ModeId", &modeId)) return;
    const uint16_t id = static_cast<uint16_t>(modeId);
    SecurityModeNode mode = SecurityModeListGetRecordById(id);
    // The fixed modes 1 and 2 cannot be removed; they are answered with 2, an unknown id with 1.
    if (!mode || id == kModeAtHome || id == kModeLeaveHome) {
        AnswerUnknown(turn, clientfd, 4014, "ModeId", id, "Security/RemoveMode_Respon", false, mode ? 2 : 1);
        return;
    }
    // The armed mode goes silently: no withdraw actions, no reports.
    if (g_SecurityMode.load() == id) {
        // Disarms before the mode leaves the list, so that the armed mode's number does not name a
        // record that is gone.
        g_SecurityMode.store(0);
        Security_ModeWithdrawModeUpdateZoneInputDeviceBypassStatus();
    }
    const std::string name = mode->ModeName;
    // The mode goes from the list in memory and from the stored records; left in just one of them,
    // it would come back or be lost at the next start.
    SecurityModeListRemoveMode(id);
    SecurityModeDbRemoveModeById(id);
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4014, &data);
    AddNumber(data, "Result", 0);
    AddNumber(data, "ModeId", id);
    cJSON_AddStringToObject(data, "ModeName", name.c_str());
    turn.publish(clientfd, reply.get(), "Security/RemoveMode_Respon", true);
}

namespace {
// 4005 and 4006: the mode named by "ModeId", or the refusal already answered.
SecurityModeNode ModeForZones(SecurityTurn &turn, int clientfd, cJSON *Data, int dataId, const char *topic,
                              cJSON **list) {
    int modeId = 0;
    *list = bus_Array(Data, "ZoneList");
    // Null has two meanings for the reply: here nothing was answered, while below the refusal is
    // already queued. In both cases the caller simply returns.
    if (!bus_GetNumber(Data, "ModeId", &modeId) || *list == nullptr) return nullptr;
    const uint16_t id = static_cast<uint16_t>(modeId);
    SecurityModeNode mode = SecurityModeListGetRecordById(id);
    // Mode 255 is refused with 2. Modes 1 and 2 pass, so their zones can be changed although 4004
    // and 4014 refuse them.
    if (!mode || id == kMode24Hours) {
        AnswerUnknown(turn, clientfd, dataId, "ModeId", id, topic, false, mode ? 2 : 1);
        return nullptr;
    }
    return mode;
}
}  // namespace

void Security_ZoneInMode(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    cJSON *list = nullptr;
    SecurityModeNode mode = ModeForZones(turn, clientfd, Data, 4005, "Security/ZoneJoinMode_Respon", &list);
    if (!mode) return;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4005, &data);
    AddNumber(data, "Result", 0);
    AddNumber(data, "ModeId", mode->ModeId);
    cJSON *answers = cJSON_AddArrayToObject(data, "ZoneList");
    // One copy gathers the changes of the whole list, so the mode is written at most once however
    // many zones are named.
    SecurityModeRecord_t next = CopyOf(*mode);
    cJSON *el = nullptr;
    cJSON_ArrayForEach(el, list) {
        int zoneId = 0;
        if (!bus_GetNumber(el, "ZoneId", &zoneId)) continue;
        const uint16_t zid = static_cast<uint16_t>(zoneId);
        SecurityNode zone = SecurityListGetRecordById(zid);
        const char *key = "Status";
        // Status 0 means joined; 1 an unknown zone or no room left in the record; 2 already in the
        // mode; 3 a zone of a 24-hour type.
        int status = 0;
        if (!zone) {
            status = 1;
        } else if (Is24Hours(zone->ZoneType)) {
            key = "Stauts";  // the key as the apps know it
            status = 3;
        } else if (SecurityModeListGetZoneMember(&next, zid) != nullptr) {
            // The search was in the working copy, so a zone named twice in one request gets 0 the
            // first time and 2 the second.
            status = 2;
        } else {
            next.ZoneListHead.push_back({zid, 0});
            std::string line;
            SyncCounts(next);
            // Each added zone is tried for size at once. One that does not fit is taken off again
            // and the zones after it are still looked at, so each answer matches what will be
            // committed.
            if (SecurityModeListComposeRecord(&next, &line) == nullptr) {
                // ZoneNum is one too high from here until SyncCounts runs again, either for the
                // next added zone or in the commit.
                next.ZoneListHead.pop_back();
                status = 1;
            }
        }
        cJSON *a = cJSON_CreateObject();
        AddNumber(a, "ZoneId", zoneId);
        AddNumber(a, key, status);
        cJSON_AddItemToArray(answers, a);
    }
    security_CommitMode(*mode, std::move(next));
    turn.publish(clientfd, reply.get(), "Security/ZoneJoinMode_Respon", true);
}

void Security_ZoneOutMode(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    cJSON *list = nullptr;
    SecurityModeNode mode = ModeForZones(turn, clientfd, Data, 4006, "Security/RemoveZoneFromMode_Respon", &list);
    if (!mode) return;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4006, &data);
    AddNumber(data, "Result", 0);
    AddNumber(data, "ModeId", mode->ModeId);
    cJSON *answers = cJSON_AddArrayToObject(data, "ZoneList");
    SecurityModeRecord_t next = CopyOf(*mode);
    cJSON *el = nullptr;
    cJSON_ArrayForEach(el, list) {
        int zoneId = 0;
        if (!bus_GetNumber(el, "ZoneId", &zoneId)) continue;
        auto &zs = next.ZoneListHead;
        auto it = std::find_if(zs.begin(), zs.end(),
                               [&](const SecurityModeZoneMembersRecord_t &z) { return z.ZoneId == static_cast<uint16_t>(zoneId); });
        // The mode's own list decides, not the zone table, so an entry whose zone record no longer
        // exists can still be taken out. A zone named twice gives 0 and then 1.
        const bool found = it != zs.end();
        if (found) zs.erase(it);
        cJSON *a = cJSON_CreateObject();
        AddNumber(a, "ZoneId", zoneId);
        AddNumber(a, "Status", found ? 0 : 1);
        cJSON_AddItemToArray(answers, a);
    }
    // When nothing was found the copy equals the mode, and the commit leaves the stored line
    // alone.
    security_CommitMode(*mode, std::move(next));
    turn.publish(clientfd, reply.get(), "Security/RemoveZoneFromMode_Respon", true);
}

void Security_ModeGetModeList(int clientfd) {
    SecurityTurn turn;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4009, &data);
    AddNumber(data, "ModeSum", g_SecurityModeNum.load());
    cJSON *list = cJSON_AddArrayToObject(data, "ModeList");
    for (SecurityModeNode m = g_p_SecurityModeListHead; m; m = m->next) {
        cJSON *e = cJSON_CreateObject();
        AddNumber(e, "ModeId", m->ModeId);
        cJSON_AddStringToObject(e, "ModeName", m->ModeName);
        AddNumber(e, "AllowWithdraw", m->IsAllowWithdraw);
        AddNumber(e, "AllowDisable", m->IsAllowDisable);
        AddNumber(e, "AllowDelay", m->IsAllowDelay);
        AddNumber(e, "Setting", m->Setting);
        cJSON_AddItemToArray(list, e);
    }
    turn.publish(clientfd, reply.get(), "Security/GetModeList_Repon", true);
}

void Security_ModeGetModeInfoById(int clientfd, cJSON *Data) {
    int modeId = 0;
    if (!bus_GetNumber(Data, "ModeId", &modeId)) return;
    SecurityTurn turn;
    SecurityModeNode mode = SecurityModeListGetRecordById(static_cast<uint16_t>(modeId));
    if (!mode) {
        AnswerUnknown(turn, clientfd, 4010, "ModeId", modeId, "Security/GetModeInfoById_Respon", false);
        return;
    }
    // A zone's id and name, copied out so that the deferred reply need not go back to the zone
    // list.
    struct ZoneEntry {
        uint16_t id;
        std::string name;
    };
    std::vector<ZoneEntry> zones;
    // The names are looked up now because the zone list may be used only inside the turn. A zone
    // that has gone is still listed, with an empty name.
    for (const SecurityModeZoneMembersRecord_t &z : mode->ZoneListHead) {
        SecurityNode zone = SecurityListGetRecordById(z.ZoneId);
        zones.push_back({z.ZoneId, zone ? zone->name : ""});
    }
    // Scene names come from the scene list, which is read after the alarm locks are released.
    turn.later([clientfd, m = CopyOf(*mode), zones = std::move(zones)]() mutable {
        // Works on copies of the mode and its action lists, so a change made to the mode after the
        // locks are released does not reach a reply that is half built.
        cJSON *data = nullptr;
        JsonPtr reply = security_Reply(4010, &data);
        AddNumber(data, "Result", 0);
        AddNumber(data, "ModeId", m.ModeId);
        cJSON_AddStringToObject(data, "ModeName", m.ModeName);
        AddNumber(data, "AllowWithdraw", m.IsAllowWithdraw);
        AddNumber(data, "AllowDisable", m.IsAllowDisable);
        AddNumber(data, "AllowDelay", m.IsAllowDelay);
        AddNumber(data, "Setting", m.Setting);
        AddNumber(data, "ZoneNum", static_cast<double>(zones.size()));
        cJSON *zl = cJSON_AddArrayToObject(data, "ZoneList");
        for (const ZoneEntry &z : zones) {
            cJSON *e = cJSON_CreateObject();
            AddNumber(e, "ZoneId", z.id);
            cJSON_AddStringToObject(e, "ZoneName", z.name.c_str());
            cJSON_AddItemToArray(zl, e);
        }
        // The order has to match the numbering of securityMode_ActionList, since a list's name and
        // its contents are joined by position alone.
        static const char *const kLists[kSecurityModeLists] = {"ProtectionSucceedActions", "ProtectionFailActions",
                                                                "WithdrawSucceedActions",   "WithdrawFailActions",
                                                                "DelayActions",             "ZoneActions"};
        // List numbers start at 1 and the names at 0: list 5 takes kLists[4], "DelayActions".
        for (int i = 1; i <= kSecurityModeLists; ++i) {
            cJSON *al = cJSON_AddArrayToObject(data, kLists[i - 1]);
            for (const SecurityModeAction_t &a : *securityMode_ActionList(&m, i))
                cJSON_AddItemToArray(al, security_ActionListing(a, SecurityListing::ModeInfo));
        }
        // Published directly, because the turn is already over when this runs.
        bus_PublishText(clientfd, security_Text(reply.get()), "Security/GetModeInfoById_Respon", 0);
    });
}

// ---- delays ----

void Security_ZoneEntryExitGetDelayTime(int clientfd) {
    SecurityTurn turn;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4019, &data);
    AddNumber(data, "EntranceDelayTime", g_SecurityDelayTime.load());
    AddNumber(data, "GoOutDelayTime", g_SecurityGoOutDelayTime.load());
    turn.publish(clientfd, reply.get(), "Security/CatDelayTime_Respon", true);
}

void Security_ZoneEntryExitSetDelayTime(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int entry = 0, exit = 0;
    // Each delay is optional, and one that is missing keeps its value. A request with neither just
    // gets the present values back.
    if (bus_GetNumber(Data, "EntranceDelayTime", &entry)) g_SecurityDelayTime.store(entry);
    if (bus_GetNumber(Data, "GoOutDelayTime", &exit)) g_SecurityGoOutDelayTime.store(exit);
    // Comes after both delays are set, as the value is read back from the shared variable and not
    // from the request.
    SecurityDelayChangeDb(g_SecurityDelayTime.load());
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4020, &data);
    AddNumber(data, "EntranceDelayTime", g_SecurityDelayTime.load());
    AddNumber(data, "GoOutDelayTime", g_SecurityGoOutDelayTime.load());
    turn.publish(clientfd, reply.get(), "Security/SetDelayTime_Respon", true);
}

// ---- the whole configuration ----

void Security_ZoneGetAllZoneListInfo(int clientfd, cJSON *) {
    SecurityTurn turn;
    // Zone messages 1 to 6, each followed by the action list of the type that goes with it.
    constexpr int kTypeAfterZone[6] = {1, 2, 4, 5, 6, 3};
    std::vector<std::string> zoneTexts;
    // What one action message needs, copied inside the turn. With known false the message has just
    // Result 1 and the type, without a list.
    struct ActionMessage {
        int type;
        bool known;
        uint8_t disablePush;
        std::vector<SecurityZoneAction_t> actions;
    };
    std::vector<ActionMessage> actionMessages;
    // The actions of zone 254 are shared: below they are added to the lists of types 4, 5 and 6.
    SecurityNode shared = SecurityListGetRecordById(254);
    for (int i = 0; i < 6; ++i) {
        const uint16_t id = static_cast<uint16_t>(i + 1);
        SecurityNode zone = SecurityListGetRecordById(id);
        JsonPtr body;
        if (zone) {
            body = ZoneInputs(4036, *zone);
        } else {
            cJSON *data = nullptr;
            body = security_Reply(4036, &data);
            // A missing zone still gets a message, with Result 1, so the client receives the same
            // number of messages each time.
            AddNumber(data, "Result", 1);
            AddNumber(data, "ZoneId", id);
        }
        zoneTexts.push_back(security_Text(body.get()));
        const int type = kTypeAfterZone[i];
        // The zone that supplies the actions follows from the action type and need not be the zone
        // just described. With i = 2, zone 3 is described and then come the actions of type 4.
        SecurityNode selected = SecurityListGetRecordById(security_ZoneOfActionType(type));
        ActionMessage msg{type, static_cast<bool>(selected), 0, {}};
        if (selected) {
            msg.disablePush = selected->IsDisablePushMessage;
            msg.actions = selected->ZoneActionHead;
            // The shared actions follow the zone's own and are added to the message copy only;
            // neither zone record changes. The push flag stays that of the selected zone.
            if ((type == 4 || type == 5 || type == 6) && shared)
                msg.actions.insert(msg.actions.end(), shared->ZoneActionHead.begin(), shared->ZoneActionHead.end());
        }
        actionMessages.push_back(std::move(msg));
    }
    cJSON *data = nullptr;
    JsonPtr current = security_Reply(4036, &data);
    SecurityModeNode armed;
    // When nothing is armed, or the armed id has no record, armed stays null and is passed on as
    // such.
    if (const uint16_t id = security_ArmedModeRepaired(); id != 0) armed = SecurityModeListGetRecordById(id);
    security_AddModeInUse(data, armed.get());
    turn.later([zoneTexts = std::move(zoneTexts), actionMessages = std::move(actionMessages),
                currentText = security_Text(current.get()), clientfd] {
        // Both vectors were filled in the same loop, so one index serves both. The client gets six
        // pairs of zone and action messages and then the current mode, 13 in all.
        for (size_t i = 0; i < zoneTexts.size(); ++i) {
            bus_PublishText(clientfd, zoneTexts[i], "Security/GetZoneDeviceList_Respon", 1);
            const ActionMessage &m = actionMessages[i];
            cJSON *d = nullptr;
            JsonPtr reply = security_Reply(4036, &d);
            AddNumber(d, "Result", m.known ? 0 : 1);
            AddNumber(d, "ActionType", m.type);
            if (m.known) {
                AddNumber(d, "IsDisablePushMessage", m.disablePush);
                cJSON *list = cJSON_AddArrayToObject(d, "Actions");
                for (const SecurityZoneAction_t &a : m.actions)
                    cJSON_AddItemToArray(list, security_ActionListing(a, SecurityListing::AllZones));
            }
            bus_PublishText(clientfd, security_Text(reply.get()), "Security/GetZoneAction_Respon", 1);
        }
        // This text was made in the same turn as the zone texts, so the whole series shows one
        // state of the configuration.
        bus_PublishText(clientfd, currentText, "Security/GetCurrentMode_Respon", 1);
    });
}

// ---- device removal and the slave side ----

void Security_ModeAndZoneDeleteEPDevice(const uint8_t *MacAddr) {
    if (MacAddr == nullptr) return;
    SecurityTurn turn;
    auto sameMac = [MacAddr](const uint8_t *mac) { return std::memcmp(mac, MacAddr, 8) == 0; };
    for (SecurityNode z = g_p_SecurityListHead; z; z = z->next) {
        SecurityRecord_t next = CopyOf(*z);
        // Entries are only erased below, so an equal total afterwards means that the zone did not
        // use the device and no commit is needed.
        const size_t before = next.Headmembers.size() + next.ZoneActionHead.size();
        std::erase_if(next.Headmembers, [&](const SecurityMembersRecord_t &m) { return sameMac(m.MacAddr); });
        // The address is compared for actions of Type 0 alone; other actions stay, whatever bytes
        // their MacAddr holds.
        std::erase_if(next.ZoneActionHead,
                      [&](const SecurityZoneAction_t &a) { return a.Type == 0 && sameMac(a.MacAddr); });
        // The commit replaces the contents of the node and keeps its link, so the loop can go on
        // from z.
        if (next.Headmembers.size() + next.ZoneActionHead.size() != before) security_CommitZone(*z, std::move(next));
    }
    for (SecurityModeNode m = g_p_SecurityModeListHead; m; m = m->next) {
        SecurityModeRecord_t next = CopyOf(*m);
        size_t removed = 0;
        // Goes through all the action lists of the mode by number and adds up what was erased, so
        // a mode is committed once at most.
        for (int i = 1; i <= kSecurityModeLists; ++i)
            removed += std::erase_if(*securityMode_ActionList(&next, i),
                                     [&](const SecurityModeAction_t &a) { return a.Type == 0 && sameMac(a.MacAddr); });
        if (removed != 0) security_CommitMode(*m, std::move(next));
    }
}

void Security_OnMembershipEvent(const devices_Event &event) {
    // Other kinds of event leave the zones and modes alone; the removal opens its own turn.
    if (event.kind == devices_Event::Kind::Removed) Security_ModeAndZoneDeleteEPDevice(event.mac);
}

void Security_ZoneDeleteDB(cJSON *Data) {
    int id = 0;
    // Acts on the stored record with the low 16 bits of the id, without a login check or a reply.
    // Without a "ZoneId" nothing happens.
    if (bus_GetNumber(Data, "ZoneId", &id)) SecurityDbRemoveSecurityById(static_cast<uint16_t>(id));
}

void Security_ModeDeleteDB(cJSON *Data) {
    int id = 0;
    if (bus_GetNumber(Data, "ModeId", &id)) SecurityModeDbRemoveModeById(static_cast<uint16_t>(id));
}

void Secuirty_ZoneDeleteDBDelayTime() { SecurityDelayInfoDbRemoveDelay(); }
