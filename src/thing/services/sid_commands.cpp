/*
 * Carries out read and write commands addressed by sid, using text files on the board to find the
 * Zigbee endpoint, the attribute id and the command behind a sid. A read looks up the sid, maps
 * four of its characters to an attribute id and sends Read Attributes to the device. A write picks
 * a rule file by the sid's thing model, builds a command object per attribute from the fitting
 * rule lines, and publishes and dispatches them once all are built. The files are opened anew for
 * each command, so nothing is cached between calls.
 */
#include "thing/services/sid_commands.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "thing/link/thing_dispatch.h"
#include "thing/model/thing_ids.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_reboot_reads.h"

namespace {
constexpr char kLogTag[] = "ZMqtt_server";
constexpr char kZbToSid[] = "/home/qdu/sid/ZBtoSid";
constexpr char kOidType[] = "/home/qdu/sid/OidType";
constexpr char kRuleDir[] = "/etc/sid/write/";
constexpr size_t kLongLine = 255;
constexpr size_t kShortLine = 127;
constexpr size_t kSidMax = 31;
constexpr size_t kNameMax = 127;
constexpr size_t kFieldMax = 63;
constexpr size_t kSidLength = 28;

void Publish(const cJSON *msg, const char *topic) { bus_PublishText(0, bus_PrintJson(msg, true), topic, 1); }

// The quoted fields of one board-file line, read one after another.
class Fields {
public:
    explicit Fields(std::string line) : line_(std::move(line)) {}
    // After a failed call the position stays where it was, so further calls on the same line fail
    // too and callers may read several fields before checking them.
    std::optional<std::string> next() {
        if (at_ >= line_.size()) return std::nullopt;
        char field[kLongLine + 1];
        const int close = Device_GetDataStrByLineBuffer(field, sizeof field, line_.c_str() + at_);
        if (close < 0) return std::nullopt;
        // The returned offset counts from at_: with at_ at 6 and a closing quote 4 further on, the
        // next search starts at 11.
        at_ += static_cast<size_t>(close) + 1;
        return std::string(field);
    }

private:
    std::string line_;
    size_t at_ = 0;
};

// Reads lines of a board file, each cut to max characters.
class BoardFile {
public:
    BoardFile(const char *path, size_t max) : in_(platform_Path(path)), max_(max) {}
    // Meaningful only before reading: once next() has run past the last line, the stream tests
    // false although the file was opened.
    explicit operator bool() const { return static_cast<bool>(in_); }
    bool next(std::string *line) {
        if (!std::getline(in_, *line)) return false;
        // The carriage return is dropped before the cut, so it does not count towards max.
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->size() > max_) line->resize(max_);
        return true;
    }

private:
    std::ifstream in_;
    size_t max_;
};

int HexAt(const std::string &s, size_t at, size_t n) {
    // The start must not lie beyond the end of the text, where substr throws; callers check the
    // length first. Text that is not hex gives 0.
    return static_cast<int>(std::strtol(s.substr(at, n).c_str(), nullptr, 16));
}

// Base 0 follows the prefix: "0x10" is 16, "010" is 8 and "10" is 10. Text without a number gives
// 0.
long Number(const std::string &text) { return std::strtol(text.c_str(), nullptr, 0); }

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool StartsWith(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

void Ack(const char *cmd, const char *member, const std::string &value, const char *topic) {
    JsonPtr ack(cJSON_CreateObject());
    cJSON_AddStringToObject(ack.get(), "cmd", cmd);
    cJSON_AddStringToObject(ack.get(), member, value.c_str());
    cJSON_AddNumberToObject(ack.get(), "result", 0);
    Publish(ack.get(), topic);
}

// Sends Read Attributes of one attribute to the endpoint; false when it is not in the device list.
bool SendRead(const std::string &mac, int ep, int cluster, int attr) {
    epInfo_t record;
    {
        ZigbeeListWalk walk;
        ZigbeeNode n = GetZigbeeDevByMacCharEpoint(Lower(mac).c_str(), static_cast<uint8_t>(ep));
        if (!n || !n->ZigbeeDev) return false;
        // The record is copied during the walk, so the send below needs neither the list node nor
        // the walk.
        record = *n->ZigbeeDev;
    }
    // ZCL sends ids low byte first: cluster 0x0402 becomes 02 04.
    uint8_t c[2] = {static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8)};
    uint8_t a[2] = {static_cast<uint8_t>(attr & 0xFF), static_cast<uint8_t>(attr >> 8)};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, record.nwkAddr, record.endpoint, 2, c, a, 1, &record);
    return true;
}

// The attribute id of a kind from OidType: the id, none when no line names the kind; -1 read fault, -2 no file.
long long AttributeOfKind(const std::string &kind) {
    BoardFile f(kOidType, kShortLine);
    if (!f) {
        Myprintf("Cannot open the file\n");
        return -2;
    }
    std::string line;
    while (f.next(&line)) {
        Fields fields(line);
        // Declarators are initialised from left to right, so the three calls take the fields in
        // file order.
        std::optional<std::string> name = fields.next(), k = fields.next(), attr = fields.next();
        if (!name || !k || !attr) return -1;
        if (*k == kind) return Number(*attr);
    }
    // Attribute ids are not negative, so -3 can stand for "no line names the kind" beside the two
    // fault codes.
    return -3;
}

struct Attribute {
    int index = 0;
    std::string name;
    bool numeric = false;
    long long number = 0;
    std::string text;  // the value as text (numbers in decimal)
};

// One rule line's fields 1 to 8.
struct RuleLine {
    // The index is one below the field number. ApplyRules takes f[0] as attribute index, f[1] as
    // Data member, f[2] as attribute name, f[3] as value type, f[5] as fixed value or "!", f[6] as
    // value to match or steps, and f[7] as command; f[4] is not read.
    std::string f[8];
};

// Incomplete also covers a file read to its end with a command set, so the caller looks for the
// Command member instead of relying on Complete.
enum class Build { Incomplete, Complete, Fault };

// Applies the rule file to one attribute; the command members go into cmd.
Build ApplyRules(const char *path, Attribute attr, bool single, cJSON *cmd) {
    BoardFile f(path, kLongLine);
    std::string line;
    bool commandSet = false;
    cJSON *data = nullptr;
    auto dataObject = [&]() {
        // Data is created on first use: a command without values has no Data member, and several
        // values share one.
        if (!data) data = cJSON_AddObjectToObject(cmd, "Data");
        return data;
    };
    auto setCommand = [&](const std::string &number) {
        // cJSON adds a second member of the same name instead of replacing the first, so this may
        // run once per command; the call sites are reached only while commandSet is false.
        cJSON_AddNumberToObject(cmd, "Command", static_cast<double>(Number(number)));
        cJSON_AddNumberToObject(cmd, "SendMode", 2);
        commandSet = true;
    };
    while (f.next(&line)) {
        Fields fields(line);
        RuleLine r;
        for (std::string &field : r.f) {
            std::optional<std::string> got = fields.next();
            // A line with fewer than eight fields, even a blank one, makes the whole rule file a
            // fault.
            if (!got) return Build::Fault;
            field = got->substr(0, kFieldMax);
        }
        // A write with a single attribute ignores the rule's index and goes by name and value
        // alone.
        if (!single && Number(r.f[0]) != attr.index) continue;
        if (!attr.name.empty() && !StartsWith(r.f[2], attr.name)) continue;
        if (r.f[5] == "!" && attr.numeric) {
            // The result replaces the number for the lines that follow: 50 with "*254 /100"
            // becomes 127, and a further "!" line starts from 127. The text used for matching
            // keeps the original value.
            attr.number = thing_SidRuleSteps(attr.number, r.f[6]);
            if (!commandSet) setCommand(r.f[7]);
            if (!r.f[1].empty()) cJSON_AddNumberToObject(dataObject(), r.f[1].c_str(), static_cast<double>(attr.number));
            continue;
        }
        // Once a command is chosen, later lines no longer compare values; they just put the
        // attribute's value under their member name.
        if (commandSet) {
            if (r.f[1].empty()) continue;
            if (attr.numeric) cJSON_AddNumberToObject(dataObject(), r.f[1].c_str(), static_cast<double>(attr.number));
            else cJSON_AddStringToObject(dataObject(), r.f[1].c_str(), attr.text.c_str());
            continue;
        }
        // A line without a member name picks a command by value alone and ends the search, so the
        // order of lines in the file matters.
        if (r.f[1].empty()) {
            if (!StartsWith(r.f[6], attr.text)) continue;
            setCommand(r.f[7]);
            return Build::Complete;
        }
        if (!r.f[2].empty()) {
            if (!StartsWith(r.f[6], attr.text)) continue;
            setCommand(r.f[7]);
            // The command gets its Data object even if no later line adds a value to it.
            dataObject();
            continue;
        }
        // Only an attribute without a name gets here, as a named one has already skipped lines
        // with an empty f[2]. The rule's fixed value is written, not the attribute's.
        if (StartsWith(r.f[3], "int"))
            cJSON_AddNumberToObject(dataObject(), r.f[1].c_str(), static_cast<double>(Number(r.f[5])));
        else
            cJSON_AddStringToObject(dataObject(), r.f[1].c_str(), r.f[5].c_str());
    }
    return Build::Incomplete;
}

std::optional<Attribute> AttributeOf(const cJSON *item, int index) {
    if (!cJSON_IsObject(item)) return std::nullopt;
    Attribute a;
    a.index = index;
    if (const char *name = bus_String(item, "name")) a.name = std::string(name).substr(0, kFieldMax);
    const cJSON *value = cJSON_GetObjectItem(item, "value");
    if (cJSON_IsNumber(value)) {
        a.numeric = true;
        // The fraction is cut off: 21.7 becomes 21, and the text used for matching is then "21".
        a.number = static_cast<long long>(value->valuedouble);
        a.text = std::to_string(a.number);
    } else if (cJSON_IsString(value) && value->valuestring) {
        a.text = std::string(value->valuestring).substr(0, kFieldMax);
    }
    return a;
}
}  // namespace

long long thing_SidRuleSteps(long long value, const std::string &steps) {
    size_t at = 0;
    // Steps apply strictly from left to right in whole numbers, without precedence: 10 with "+5
    // *2" gives 30. Order matters for division: 50 with "*254 /100" gives 127, but with "/100
    // *254" it gives 0.
    while (at < steps.size()) {
        while (at < steps.size() && steps[at] == ' ') ++at;
        if (at >= steps.size()) break;
        const char op = steps[at++];
        while (at < steps.size() && steps[at] == ' ') ++at;
        char *end = nullptr;
        const long long n = std::strtoll(steps.c_str() + at, &end, 10);
        at = static_cast<size_t>(end - steps.c_str());
        switch (op) {
            case '*': value *= n; break;
            case '+': value += n; break;
            case '-': value -= n; break;
            case '/':
                if (n != 0) value /= n;  // a zero divisor leaves the value as it is
                break;
            default: break;
        }
        // Steps must be separated by blanks: in "+5+3" the second plus is skipped here and the 3
        // is then taken as an unknown operator, so only 5 is added.
        if (at < steps.size() && steps[at] != ' ') ++at;  // not a number: step over it
    }
    return value;
}

int MqttServer_GetZBInfoBySid(char *sid, char *macAddr, int *epoint, int *inOut, int *cluster, int *type) {
    if (sid == nullptr) return -1;
    // Returns 1 for a match, 0 when no line has the sid or the file cannot be opened, and -1 for a
    // null sid or a line with fewer than two fields ahead of the match.
    BoardFile f(kZbToSid, kLongLine);
    if (!f) {
        Myprintf("Cannot open the file\n");
        return 0;
    }
    std::string line;
    while (f.next(&line)) {
        Fields fields(line);
        std::optional<std::string> zb = fields.next(), s = fields.next();
        if (!zb || !s) return -1;
        if (*s != sid) continue;
        const std::string &z = *zb;
        // The first field is read by position: 16 MAC digits, then 2 digits of endpoint, 2 of
        // inOut, 4 of cluster and 8 of type, with a blank before each. A part that is missing
        // leaves its output untouched, so callers preset them. macAddr needs 17 bytes.
        if (macAddr) std::snprintf(macAddr, 17, "%s", z.substr(0, 16).c_str());
        if (epoint && z.size() >= 19 && z[16] == ' ') *epoint = HexAt(z, 17, 2);
        if (inOut && z.size() >= 22 && z[19] == ' ') *inOut = HexAt(z, 20, 2);
        if (cluster && z.size() >= 27 && z[22] == ' ') *cluster = HexAt(z, 23, 2) << 8 | HexAt(z, 25, 2);
        // Eight digits can reach ffffffff, which strtol would clamp where long has 32 bits.
        if (type && z.size() >= 36 && z[27] == ' ') *type = static_cast<int>(std::strtoul(z.substr(28, 8).c_str(), nullptr, 16));
        return 1;
    }
    return 0;
}

int MqttServer_SidReadCmd(cJSON *Data) {
    const cJSON *sids = cJSON_GetObjectItem(cJSON_GetObjectItem(Data, "device"), "sid");
    if (!cJSON_IsArray(sids)) return 0;
    int count = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, sids) {
        // A bad element ends the command with -1, but reads already sent for the elements before
        // it are not undone.
        if (!cJSON_IsString(item) || !item->valuestring) return -1;
        const std::string sid = std::string(item->valuestring).substr(0, kSidMax);
        if (sid.size() < kSidLength) return -1;
        char mac[17] = {};
        int ep = 0, inOut = 0, cluster = 0, type = 0;
        // A sid that is not in the file gives 0 and passes this test with an empty mac, leaving
        // the decision to the device lookup.
        if (MqttServer_GetZBInfoBySid(const_cast<char *>(sid.c_str()), mac, &ep, &inOut, &cluster, &type) < 0)
            return -1;
        {
            // The walk ends with this block, so it is not held while the kind file is read;
            // SendRead looks the device up again.
            ZigbeeListWalk walk;
            if (!GetZigbeeDevByMacCharEpoint(Lower(mac).c_str(), static_cast<uint8_t>(ep))) return -1;
        }
        // Characters 17 to 20 of the sid name the kind; the length check above guarantees they
        // exist.
        const long long attr = AttributeOfKind(sid.substr(16, 4));
        if (attr == -2) return 0;
        if (attr == -1) return -1;
        // A kind without an attribute id (-3) sends nothing, yet its sid is still counted.
        if (attr >= 0 && !SendRead(mac, ep, cluster, static_cast<int>(attr))) return -1;
        ++count;
    }
    return count;
}

int MqttServer_SidWriteCmd(cJSON *Data) {
    const cJSON *device = cJSON_GetObjectItem(Data, "device");
    const char *sidText = bus_String(device, "sid");
    const std::string sid = sidText ? std::string(sidText).substr(0, kSidMax) : std::string();
    char mac[17] = {};
    int ep = 0, inOut = 0, cluster = 0, type = 0;
    const int found = MqttServer_GetZBInfoBySid(const_cast<char *>(sid.c_str()), mac, &ep, &inOut, &cluster, &type);
    if (found < 0) return -1;
    if (found == 0) {
        // The lookup gives 0 both for a missing file and for an unknown sid; opening the file
        // again tells them apart.
        std::ifstream probe(platform_Path(kZbToSid));
        if (!probe) return 0;  // no board file: no acknowledgement either
    }
    const cJSON *attrs = cJSON_GetObjectItem(device, "attrs");
    // An unknown sid or a missing attrs array skips the commands but is still acknowledged below.
    if (found == 1 && cJSON_IsArray(attrs)) {
        char kind[8];
        // The model becomes a file name of four padded hex digits: 0x2a gives "0x002a".
        std::snprintf(kind, sizeof kind, "0x%04x", MqttServer_SidStrToSidInfo(sid.c_str()).ModelOfThings);
        const std::string rules = std::string(kRuleDir) + kind;
        if (!std::ifstream(platform_Path(rules))) {
            Myprintf("Cannot open the file\n");
            return 0;
        }
        const int n = cJSON_GetArraySize(attrs);
        // Commands are collected first, so a fault in the rules for a later attribute returns
        // before any of them is sent.
        std::vector<JsonPtr> commands;
        // The index is the position in the array, counting elements that are skipped, because the
        // rule lines refer to it.
        for (int i = 0; i < n; ++i) {
            std::optional<Attribute> a = AttributeOf(cJSON_GetArrayItem(attrs, i), i);
            if (!a) continue;
            JsonPtr cmd(cJSON_CreateObject());
            cJSON_AddStringToObject(cmd.get(), "DeviceAddr", mac);
            cJSON_AddNumberToObject(cmd.get(), "Epoint", ep);
            cJSON_AddNumberToObject(cmd.get(), "Cluster_ID", cluster);
            if (ApplyRules(rules.c_str(), *a, n == 1, cmd.get()) == Build::Fault) return -1;
            // Without a Command member no rule chose a command for this attribute, and it is
            // dropped.
            if (cJSON_GetObjectItem(cmd.get(), "Command")) commands.push_back(std::move(cmd));
        }
        for (const JsonPtr &cmd : commands) {
            Publish(cmd.get(), "wistal/test/write");
            thing_DispatchLocal(0, bus_PrintJson(cmd.get(), true));
        }
    }
    // The acknowledgement means the write was processed, not that a device was reached: it is sent
    // even when no command was built.
    Ack("write_ack", "sid", sid, "wistal/test/write_ack");
    return 0;
}

int MqttServer_SidConncetCmd(cJSON *Data) {
    const char *name = bus_String(Data, "name");
    // Nothing is connected here: the name is echoed, cut to 127 characters, and a missing one is
    // sent as empty text.
    Ack("connect_ack", "name", name ? std::string(name).substr(0, kNameMax) : std::string(), "wistal/test/connect_ack");
    return 0;
}
