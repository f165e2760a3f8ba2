/*
 * Builds the JSON array that describes which attributes a device offers, one object per key with
 * its type and, where given, limits and permitted values. The entry function picks a helper by
 * type code, and the helpers append their descriptors to the one array through Desc. Members and
 * descriptors come out in the order of the calls, so moving a line changes the output. Beyond the
 * type code, the model identifier decides on a socket's USB key and a cached attribute on a
 * light's colour-loop keys.
 */
#include "thing/model/attr_descriptors.h"

#include <cstring>
#include <initializer_list>

#include <cjson/cJSON.h>

#include "store/device_types.h"
#include "thing/model/thing_ids.h"

namespace {
constexpr const char *kSocketWithUsb = "KTL43BE-F-QX.65";

// One descriptor, its members added in the order of the calls.
class Desc {
public:
    // The new object goes into the array at once and the array owns it from then on; mItem merely
    // points at it. So Desc needs no destructor, and a temporary one may end with its statement.
    Desc(cJSON *array, const char *key) : mItem(cJSON_CreateObject()) {
        cJSON_AddItemToArray(array, mItem);
        cJSON_AddStringToObject(mItem, "key", key);
    }
    Desc &text(const char *name, const char *value) {
        cJSON_AddStringToObject(mItem, name, value);
        return *this;
    }
    // Not interchangeable with text: number with 5 prints a bare 5, text with 5 prints it in
    // quotes, and a reader of the array sees a different type.
    Desc &number(const char *name, double value) {
        cJSON_AddNumberToObject(mItem, name, value);
        return *this;
    }
    Desc &values(std::initializer_list<const char *> values) {
        cJSON *a = cJSON_AddArrayToObject(mItem, "value");
        for (const char *v : values) cJSON_AddItemToArray(a, cJSON_CreateString(v));
        return *this;
    }
    // Writes "value" as an empty array, which differs from leaving the member out, as the
    // temperature and co2 descriptors do.
    Desc &noValues() { return values({}); }

private:
    cJSON *mItem;
};

// The descriptor of an enumerated key: "key", "data_type", "value".
void Enum(cJSON *a, const char *key, const char *type, std::initializer_list<const char *> values) {
    Desc(a, key).text("data_type", type).values(values);
}
void OnOff(cJSON *a) { Enum(a, "on_off", "string", {"on", "off"}); }

void Socket(cJSON *a, const char *model) {
    OnOff(a);
    // Only this model gets a seventh descriptor, placed directly after on_off; other sockets have
    // six.
    if (std::strcmp(model, kSocketWithUsb) == 0) Enum(a, "on_off_usb", "string", {"on", "off"});
    // The first pair fixes the element type, so the later entries can leave it out. The limits are
    // texts here, which keeps the decimals of 10000.00; a cJSON number would print as 10000.
    for (auto [key, unit] : {std::pair{"active_power", "W"}, {"voltage", "V"}, {"current", "A"},
                             {"total_electricity", "kW·h"}})
        Desc(a, key).text("data_type", "float").text("max", "10000.00").text("min", "0.00").text("unit", unit).noValues();
    Enum(a, "on_off_master", "string", {"on", "off"});
}

void Door(cJSON *a) {
    Enum(a, "door_status", "string", {"open", "close", "normal_open"});
    Enum(a, "normal_open", "string", {"true", "false"});
    Desc(a, "door_volume").text("data_type", "integer").text("unit", "integer").text("max", "100").text("min", "0").noValues();
    Desc(a, "battery_percentage").text("data_type", "integer").text("unit", "%").text("max", "100").text("min", "0").noValues();
    // Three levels here, while the battery_state in Sensor has only low and middle.
    Enum(a, "battery_state", "string", {"low", "middle", "high"});
    Desc(a, "local_id").text("data_type", "string").noValues();
}

void Brightness(cJSON *a, bool stepAsText) {
    Desc d(a, "brightness");
    d.text("desc", "brightness").text("accessMode", "WR").text("data_type", "integer").text("unit", "%");
    // The step is the text 1 for types 0x0203 and 0x0204 and the number 5 for 0x0202. The choice
    // breaks the call chain, which is why the descriptor has a name here.
    if (stepAsText) d.text("step", "1");
    else d.number("step", 5);
    d.number("max", 100).number("min", 0).noValues();
}

void ColourLoop(cJSON *a) {
    Desc(a, "colorful").text("desc", "开关").text("accessMode", "WR").text("data_type", "string");
    // Desc does not hand out its object, so it is fetched back as the last element, and nothing
    // may be appended in between. After on_off, brightness and rgb, colorful is the fourth: size
    // 4, index 3.
    cJSON *loop = cJSON_GetArrayItem(a, cJSON_GetArraySize(a) - 1);
    cJSON *en = cJSON_AddArrayToObject(loop, "enumerations");
    for (auto [value, desc] : {std::pair{"on", "开"}, {"off", "关"}}) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "value", value);
        cJSON_AddStringToObject(o, "desc", desc);
        cJSON_AddItemToArray(en, o);
    }
    Desc(a, "colorful_begin").text("desc", "开启颜色").text("accessMode", "WR").text("data_type", "string");
    Desc(a, "colorful_end").text("desc", "结束颜色").text("accessMode", "WR").text("data_type", "string");
    Desc(a, "colorful_time")
        .text("desc", "炫彩时间")
        .text("accessMode", "WR")
        .text("data_type", "integer")
        .number("max", 65535)
        .number("min", 0);
}

void Lights(cJSON *a, unsigned short kind, const Zigbee_InfoList *z) {
    OnOff(a);
    // Type 0x0202 gets fade_time ahead of brightness, 0x0203 gets cct after it, and what falls
    // through both tests is 0x0204 with rgb. A new type sent here without its own branch would be
    // described as an rgb light.
    if (kind == 0x0202) {
        Desc(a, "fade_time").text("data_type", "integer").number("max", 100).number("min", 0).noValues();
        Brightness(a, false);
        return;
    }
    Brightness(a, true);
    if (kind == 0x0203) {
        Desc(a, "cct").text("desc", "cct").text("accessMode", "WR").text("data_type", "integer")
            .number("max", 6500).number("min", 2000).noValues();
        return;
    }
    Desc(a, "rgb").text("desc", "rgb").text("data_type", "integer").number("max", 255).number("min", 0).noValues();
    // An uncached value reads as -1, which has the colour-loop bit set.
    if (QuvixDevice_ZbInfoListGetAttributeValueByCidAttrId(0x0300, 0x400A, z) & 0x0004) ColourLoop(a);
}

void Sensor(cJSON *a, unsigned short kind) {
    switch (kind) {
    case 0x0501: Enum(a, "contact_status", "string", {"open", "close"}); break;
    case 0x0502: case 0x0504: case 0x0505: case 0x0506: Enum(a, "alarm_status", "string", {"alarm", "normal"}); break;
    case 0x0503: Enum(a, "people_status", "boolean", {"true", "false"}); break;
    // The values stand in the reverse order of 0x0501, and the order shows in the output, so the
    // two cases cannot be merged.
    case 0x0507: Enum(a, "contact_status", "string", {"close", "open"}); break;
    case 0x0508: Desc(a, "temperature").text("data_type", "float").number("max", 30).number("min", 0).text("unit", "C"); break;
    case 0x0509: Desc(a, "humidity").text("data_type", "float").text("unit", "%"); break;
    case 0x0510: Desc(a, "illuminance").text("data_type", "integer").number("max", 1000).number("min", 0).text("unit", "LUX"); break;
    case 0x0511: Desc(a, "pm25").text("data_type", "integer").number("max", 65535).number("min", 0).text("unit", "ug/m3"); break;
    case 0x0512: Desc(a, "tvoc").text("data_type", "integer").number("max", 6).number("min", 0).text("unit", "mg/m3"); break;
    case 0x0513: Desc(a, "hcho").text("data_type", "integer").number("max", 1).number("min", 0).text("unit", "mg/m3"); break;
    case 0x0514: Desc(a, "co2").text("data_type", "integer").number("max", 5000).number("min", 400).text("unit", "ppm"); break;
    // Returns before battery_state is added, so an unknown code leaves the array empty instead of
    // describing a battery alone. 0x050A to 0x050F end here too, as the cases go from 0x0509
    // straight to 0x0510.
    default: return;
    }
    Enum(a, "battery_state", "string", {"low", "middle"});
}

void Rack(cJSON *a) {
    OnOff(a);
    for (const char *key : {"hot_dry", "wind_dry", "disinfect"}) Enum(a, key, "boolean", {"true", "false"});
    Enum(a, "position", "string", {"up", "down", "stop"});
    Desc(a, "position_percent").text("data_type", "string").number("max", 100).number("min", 0).noValues();
    // Six keys with the same limits; together with on_off, the three booleans, position and
    // position_percent they make twelve descriptors.
    for (const char *key : {"hot_dry_time_surplus", "wind_dry_time_surplus", "disinfect_time_surplus", "hot_dry_time",
                            "wind_dry_time", "disinfect_time"})
        Desc(a, key).text("data_type", "string").number("max", 256).number("min", 0).noValues();
}

void Climate(cJSON *a, unsigned short kind) {
    OnOff(a);
    if (kind == 0x1301) {
        Enum(a, "fan", "string", {"high", "medium", "low", "auto"});
        return;
    }
    if (kind == 0x0701) {
        Enum(a, "mode", "string", {"cool", "heat", "fan", "auto", "dry"});
        Enum(a, "fan", "string", {"high", "medium", "low", "auto"});
        Desc(a, "set_temp").text("data_type", "float").number("max", 32).number("min", 16).number("step", 1).noValues();
        Desc(a, "room_temp").text("data_type", "float").noValues();
        Enum(a, "swing", "string", {"up_down", "left_right"});
        return;
    }
    // Only 0x0801 comes this far, since the two types above have returned. Its set_temp has the
    // range of 0x0701, 16 to 32, but no step, and its modes are a different set.
    Enum(a, "mode", "string", {"day", "night", "away", "normal", "timer"});
    Desc(a, "set_temp").text("data_type", "float").number("max", 32).number("min", 16).noValues();
    Desc(a, "room_temp").text("data_type", "float").noValues();
    Enum(a, "mode_work", "string", {"heat", "cool"});
}
}  // namespace

cJSON *QuvixDevice_MappingZbInfoAndSidInfoAttribute(unsigned short oid_type, const Zigbee_InfoList *ZbInfo) {
    // The caller owns the returned array and releases it with cJSON_Delete. An unknown type gives
    // an empty array rather than null.
    cJSON *a = cJSON_CreateArray();
    // A missing record or device becomes an empty model, so the strcmp in Socket has a text to
    // compare and simply leaves out the USB key.
    const char *model = ZbInfo && ZbInfo->ZigbeeDev ? ZbInfo->ZigbeeDev->ModelIdentifier : "";
    switch (oid_type) {
    case 0x0101: case 0x0102: Socket(a, model); break;
    case 0x1401: Door(a); break;
    case 0x0201: OnOff(a); break;
    case 0x0202: case 0x0203: case 0x0204: Lights(a, oid_type, ZbInfo); break;
    // These two add a percent in steps of 5 to the on, off and stop values; 0x0301 below has those
    // values alone.
    case 0x0303: case 0x0304:
        Enum(a, "on_off", "string", {"on", "off", "stop"});
        Desc(a, "percent").text("desc", "percent").text("data_type", "integer").number("step", 5).number("max", 100)
            .number("min", 0).noValues();
        break;
    case 0x0301: Enum(a, "on_off", "string", {"on", "off", "stop"}); break;
    case 0x01E0: OnOff(a); break;
    case 0x1003: Rack(a); break;
    case 0x0701: case 0x0801: case 0x1301: Climate(a, oid_type); break;
    case 0xF002: OnOff(a); break;
    // Sensor codes are not listed in this switch: whatever matches no case goes to Sensor, which
    // sorts out the unknown ones. A case added above for one of its codes would take that code
    // away from it.
    default: Sensor(a, oid_type); break;
    }
    return a;
}
