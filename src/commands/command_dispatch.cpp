// Dispatch of one request, in order: run-mode and size gates, the AES layer of a broker client, the JSON parse
// (error 1), the debug mirror, the sid "cmd" path, the envelope, then the table: first-level commands on "Command"
// alone, else the frame-id registry and the cluster level with the alarm and family gates. Handlers run on the
// caller's thread; the request tree is freed when the call returns.
#include "commands/command_dispatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "automation/logic_json.h"
#include "automation/scene_commands.h"
#include "automation/security_users.h"
#include "binding/bind_query.h"
#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/crypto.h"
#include "coord/coord_readout.h"
#include "coord/retransmission.h"
#include "net/mqtt_server.h"
#include "net/multi_gw_link.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "thing/services/sid_commands.h"
#include "thing/link/thing_lock.h"
#include "zcl/zcl_foundation.h"

namespace {
constexpr char kLogTag[] = "ZmqttServer";
// Serves both as the plaintext buffer's size and as the exclusive bound on the ciphertext: 49151
// bytes are tried, 49152 are not.
constexpr int kDecryptBufferSize = 0xC000;
// A word counts only when it lies wholly within the first 63 characters of "cmd"; one that starts
// later or is cut there is not found.
constexpr size_t kCmdExamined = 63;
constexpr auto kAttributePause = std::chrono::milliseconds(100);
constexpr auto kAppVersionWait = std::chrono::milliseconds(500);

std::atomic<commands_RouteObserver> sObserver{nullptr};

// Prints the second within the minute and the milliseconds: a clock at 125250 ms gives Time=5 and
// lo_TimeMs=250.
void StartLine() {
    if (g_NewPrintfSwitch.load() != 1) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform_Now().time_since_epoch()).count();
    MYPRINTF("start,Time=%ld,lo_TimeMs=%ld\n", static_cast<long>(ms / 1000 % 60), static_cast<long>(ms % 1000));
}

// The broker client's AES layer, removed by the payload's length (its bytes may hold zeros). A descriptor without a
// broker record or key keeps its text (plain stays empty); a failed decryption leaves an empty text.
void RemoveAesLayer(int client, char *text, int length, std::vector<char> *plain, int *plainLength) {
    unsigned char key[16];
    if (!MqttServer_GetClientAesKey(client, key)) return;
    // Filled before the length is checked, so that a payload of unusable length still leaves a
    // non-empty vector. The caller tells by that alone that the client has a key; it then parses
    // the empty text, which ends in the not-JSON error, and never falls back to the undecrypted
    // bytes.
    plain->assign(kDecryptBufferSize, 0);
    int n = -1;
    if (length > 0 && length < kDecryptBufferSize)
        n = curlpost_AESDecrypt(reinterpret_cast<const unsigned char *>(text), length, key,
                                reinterpret_cast<unsigned char *>(plain->data()));
    std::memset(key, 0, sizeof key);
    if (n < 0) {
        // Wipes what a failed decryption may already have written, so no partial plaintext reaches
        // the parser.
        std::fill(plain->begin(), plain->end(), 0);
        n = 0;
    }
    *plainLength = static_cast<int>(strnlen(plain->data(), static_cast<size_t>(n)));
}

// Looks for the words in a fixed order and takes the first hit: a "cmd" holding both "read" and
// "write" goes to the write handler. Nothing is returned, and the caller goes on to the envelope
// whatever happened here.
void RunSidCommand(cJSON *request) {
    cJSON *cmd = cJSON_GetObjectItem(request, "cmd");
    if (!cJSON_IsString(cmd) || !cmd->valuestring) return;
    std::string text(cmd->valuestring, strnlen(cmd->valuestring, kCmdExamined));
    if (text.find("write") != std::string::npos)
        MqttServer_SidWriteCmd(request);
    else if (text.find("read") != std::string::npos)
        MqttServer_SidReadCmd(request);
    else if (text.find("connect") != std::string::npos)
        MqttServer_SidConncetCmd(request);
}

// Covers the gates a table row can carry. The alarm commands are gated by number range and their
// rows say Any, so callers answer those themselves before coming here.
void SendFamilyError(CommandGate gate, int client) {
    switch (gate) {
        case CommandGate::MasterScene:
            SendScenesError(client);
            break;
        case CommandGate::MasterLogic:
            Logic_SendError(client);
            break;
        case CommandGate::MasterBind:
            Bind_SendBindError(client);
            break;
        case CommandGate::Any:
            break;
    }
}

// Wraps one handler in the side effects its row asks for. The slaves get the text before the
// handler runs, the master after it has returned and the sid mutex is free again. An observer that
// returns false, or a row without a handler, suppresses the relaying and forwarding as well.
void Run(const CommandEntry &entry, Envelope &e) {
    if (commands_RouteObserver observer = sObserver.load(); observer && !observer(entry, e)) return;
    if (!entry.run) return;
    if (entry.flags & kRelayToSlaves) MultipleGWTCPServer_SendJsonData(0, e.text, e.length, 1);
    if (entry.flags & kHoldSidMutex) {
        std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
        entry.run(e);
    } else {
        entry.run(e);
    }
    if (entry.flags & kForwardToMaster) MultipleGWTCPClient_SendJsonData(e.text, e.length);
}

void Dispatch(Envelope &e) {
    MYPRINTF("DeviceAddr:%s\n", e.M);
    MYPRINTF("Epoint:%u\n", e.E);
    MYPRINTF("Cluster_ID:%u\n", e.K);
    MYPRINTF("Command:%u\n", e.command);

    // A hit ends the dispatch even when the request names a cluster, so neither the frame id
    // registration nor the cluster's own rows are reached.
    if (const CommandEntry *first = commandtable_Find(CommandLevel::First, 0, e.command)) {
        Run(*first, e);
        if (first->flags & kPauseAfter) runtime_WaitFor(kAttributePause);
        return;
    }
    // Registered before any handler runs, under the frame id current at this moment; a handler
    // that moves the id on would otherwise tie the client to a different one.
    if (e.K != 0) Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(e.c, g_Framid.load());
    const bool master = g_IfMasterGw.load() == 1;
    if (e.K == 0) {
        // Tested on the number before the lookup, so on a gateway that is not master an alarm
        // number without a row also gets the error instead of silence.
        if (e.command >= kAlarmCommandFirst && e.command <= kAlarmCommandLast && !master) {
            Security_SendErrorRespon(e.c, 1);
            return;
        }
        const CommandEntry *entry = commandtable_Find(CommandLevel::Gateway, 0, e.command);
        if (!entry) return;
        if (entry->gate != CommandGate::Any && !master) {
            SendFamilyError(entry->gate, e.c);
            return;
        }
        Run(*entry, e);
        return;
    }
    if (const CommandEntry *entry = commandtable_Find(CommandLevel::Device, e.K, e.command)) Run(*entry, e);
    // Outside the lookup's condition: the pause follows every request to this cluster, even one
    // whose command has no row.
    if (e.K == kButtonPassthroughCluster) runtime_WaitFor(kAttributePause);
}

// ---- the start's hold ----

constexpr size_t kHeldMax = 64;                // requests
constexpr size_t kHeldBytesMax = 256 * 1024;  // their texts together

// Owns all that a waiting request needs after the transport's call has returned, since the
// caller's buffer and tree are gone by then.
struct HeldRequest {
    std::string text;  // as decrypted; e.text points here once it runs
    JsonPtr request;   // e.J and e.D point into it
    Envelope e;
};

std::mutex sHoldLock;
bool sHolding = false;                           // guarded by sHoldLock
std::deque<std::unique_ptr<HeldRequest>> sHeld;  // guarded by sHoldLock; arrival order
size_t sHeldBytes = 0;                           // guarded by sHoldLock
// The running request has already left sHeld, so without this mark a newer request of the same
// client would look free to run and could overtake it.
std::optional<int> sReleasing;                   // the client whose request the release runs; guarded by sHoldLock

bool IsAlarmCommand(const Envelope &e) {
    return e.K == 0 && e.command >= kAlarmCommandFirst && e.command <= kAlarmCommandLast;
}

// The entry Dispatch chooses for the envelope, looked up without running anything.
const CommandEntry *Selected(const Envelope &e) {
    // The order of the levels must stay the same as in Dispatch; otherwise the hold would judge
    // one row and Dispatch would run another.
    if (const CommandEntry *first = commandtable_Find(CommandLevel::First, 0, e.command)) return first;
    if (e.K == 0) return commandtable_Find(CommandLevel::Gateway, 0, e.command);
    return commandtable_Find(CommandLevel::Device, e.K, e.command);
}

// A request that uses the master's tables and that its gate lets through now (a refusal needs no tables).
bool UsesMasterTablesNow(const Envelope &e) {
    const CommandEntry *entry = Selected(e);
    if (entry == nullptr || !commandtable_UsesMasterTables(*entry)) return false;
    // Alarm rows carry gate Any, hence the second test. On a gateway that is not master a gated
    // command yields false and gets its refusal at once, while an ungated row flagged
    // kMasterTables, such as command 96, yields true there too.
    const bool gated = entry->gate != CommandGate::Any || IsAlarmCommand(e);
    return !gated || g_IfMasterGw.load() == 1;
}

// sHoldLock held.
bool ClientWaits(int client) {
    if (sReleasing == client) return true;
    for (const std::unique_ptr<HeldRequest> &h : sHeld)
        if (h->e.c == client) return true;
    return false;
}

// Called after HoldForTheStart has released the lock. A command that uses no master table can land
// here too, when its client already had requests waiting; it then gets the general error.
void RefuseHeld(const Envelope &e) {
    MYPRINTF("command %u of client %d refused: the requests waiting for the start fill the hold\n", e.command, e.c);
    const CommandEntry *entry = Selected(e);
    if (IsAlarmCommand(e))
        Security_SendErrorRespon(e.c, 1);
    else if (entry != nullptr && entry->gate != CommandGate::Any)
        SendFamilyError(entry->gate, e.c);
    else
        SendErrorResult(e.c, kErrorNotAvailable);
}

enum class HoldVerdict { Run, Held, Refused };

// Decides under one lock whether the request runs now, waits or is refused. The tree is moved out
// only for Held; with the other two verdicts the caller still owns it, and the envelope's pointers
// into it stay valid.
HoldVerdict HoldForTheStart(const Envelope &e, JsonPtr &request, const char *text, int length) {
    std::lock_guard<std::mutex> lock(sHoldLock);
    if (!sHolding || (!ClientWaits(e.c) && !UsesMasterTablesNow(e))) return HoldVerdict::Run;
    const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
    // Either limit refuses. With 262000 bytes held, a text of 144 bytes just fits (262144), while
    // one of 145 does not, however few requests wait.
    if (sHeld.size() >= kHeldMax || sHeldBytes + bytes > kHeldBytesMax) return HoldVerdict::Refused;
    auto held = std::make_unique<HeldRequest>();
    held->text.assign(text, bytes);
    held->request = std::move(request);
    held->e = e;
    // The copied envelope still points at the caller's buffer; the pointer is cleared here and set
    // to the held copy just before the request runs.
    held->e.text = nullptr;
    sHeldBytes += bytes;
    sHeld.push_back(std::move(held));
    MYPRINTF("command %u of client %d waits for the start's tables\n", e.command, e.c);
    return HoldVerdict::Held;
}

void PublishResult(int client, int dataId, const char *topic) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"Data_ID\":%d,\"Data\":{\"Result\":0}}", dataId);
    bus_PublishText(client, text, topic, 0);
}
}  // namespace

void commands_SetRouteObserverForTest(commands_RouteObserver observer) { sObserver.store(observer); }

void MqttServer_PublishTopicNormalHandle(int clinetFd, char *RevJsonData, int playload_length) {
    if (g_GwRunMode.load() != 0) return;
    // An oversized or null request is dropped without an answer, before anything is parsed or
    // decrypted.
    if (playload_length > kMaxRequestLength || !RevJsonData) return;
    StartLine();

    std::vector<char> plain;
    char *text = RevJsonData;
    int textLength = static_cast<int>(std::strlen(RevJsonData));
    RemoveAesLayer(clinetFd, RevJsonData, playload_length, &plain, &textLength);
    if (!plain.empty()) text = plain.data();

    JsonPtr request(cJSON_Parse(text));
    // A failed parse gives a null tree, which is no object either, so broken text and valid JSON
    // such as an array or a number share this error.
    if (!cJSON_IsObject(request.get())) {
        SendErrorResult(clinetFd, kErrorNotJson);
        return;
    }
    if (debug_onoff.load() == 1) bus_MirrorRequest(request.get());
    // Runs ahead of the envelope and of the hold, so a sid command is served even when the request
    // has no usable envelope, and it never waits for the start's tables.
    RunSidCommand(request.get());

    Envelope e;
    if (!bus_ParseEnvelope(clinetFd, request.get(), &e)) return;
    e.text = text;
    e.length = textLength;
    switch (HoldForTheStart(e, request, text, textLength)) {
        case HoldVerdict::Held:
            return;
        case HoldVerdict::Refused:
            RefuseHeld(e);
            return;
        case HoldVerdict::Run:
            break;
    }
    Dispatch(e);
}

void commands_HoldMasterTableCommands() {
    std::lock_guard<std::mutex> lock(sHoldLock);
    sHolding = true;
}

// Takes one request at a time and dispatches it without the lock, so transports can queue more
// meanwhile; those are picked up by the same loop. The hold ends in the locked section that finds
// the queue empty, which leaves no gap for a request to be queued and forgotten.
void commands_ReleaseMasterTableCommands() {
    size_t ran = 0;
    for (;;) {
        std::unique_ptr<HeldRequest> next;
        {
            std::lock_guard<std::mutex> lock(sHoldLock);
            sReleasing.reset();
            if (sHeld.empty() || runtime_StopRequested()) {
                if (!sHeld.empty()) MYPRINTF("%zu requests dropped: the daemon stops\n", sHeld.size());
                sHeld.clear();
                sHeldBytes = 0;
                sHolding = false;
                break;
            }
            next = std::move(sHeld.front());
            sHeld.pop_front();
            // Takes off exactly what HoldForTheStart added, because the text was stored with that
            // many bytes.
            sHeldBytes -= next->text.size();
            sReleasing = next->e.c;
        }
        next->e.text = next->text.data();
        Dispatch(next->e);
        ++ran;
    }
    if (ran != 0) MYPRINTF("%zu requests that waited for the start's tables ran\n", ran);
}

void MqttServer_GetAppVersion(int Client) {
    unsigned char nwk[2] = {0x00, 0x00};
    unsigned char cluster[2] = {0x00, 0x00};
    unsigned char attribute[2] = {0x01, 0x00};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, 8, 2, cluster, attribute, 1, nullptr);
    // The read's answer does not come back through this call. After the wait the reply carries
    // whatever the two version globals hold, so an answer that arrives later shows up only in the
    // next reply. The calling thread is blocked meanwhile.
    runtime_WaitFor(kAppVersionWait);
    char text[128];
    std::snprintf(text, sizeof text, "{\"Data_ID\":92,\"Data\":{\"AppVersion\":%llu,\"ZigbeeVersion\":%u}}",
                  static_cast<unsigned long long>(g_DateForSWVersion.load()),
                  static_cast<unsigned>(g_ZigbeeAppVersion.load()));
    bus_PublishText(Client, text, "GetZbGwVersionRespon", 0);
}

void MqttServer_GetRSAPublicKeyPEM(int clientFd) {
    // Built with cJSON: the PEM's line ends become escapes, so the reply is valid JSON with the same value.
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 101);
    cJSON_AddStringToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "PublicKeyPem", PubPem);
    bus_PublishText(clientFd, bus_PrintJson(obj.get(), false), "GetPublicKeyPem_Respon", 0);
}

void MqttServer_GetClientAESKeyAndIP(int clintfd) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 303);
    cJSON *list = cJSON_AddArrayToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "AesList");
    std::vector<std::string> addresses = MqttServer_GetClientAddresses();
    // Added after the connected clients, so the list has at least this one entry. Entries carry an
    // address only, no key.
    addresses.emplace_back("EMQ Server");
    for (const std::string &address : addresses) {
        cJSON *entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "Ipaddr", address.c_str());
        cJSON_AddItemToArray(list, entry);
    }
    bus_PublishText(clintfd, bus_PrintJson(obj.get(), true), "GetClientAesKey _Respon", 0);
}

void commands_SetDebugOnOff(int on) { debug_onoff.store(on ? 1 : 0); }

void commands_Rs485TestDisable(int clientFd) {
    platform_RunBoardCommand(
        {"mv", "/customer/qzkZigbee/qzk_meshhubd_485test", "/customer/qzkZigbee/qzk_meshhubd_485test_disable"});
    platform_RunBoardCommand({"killall", "qzk_meshhubd_485test"});
    PublishResult(clientFd, 314, "K4Gw485TestDisable_Respon");
}

void commands_Rs485TestEnable(int clientFd) {
    // The rename has to come first, because the start below uses the restored path.
    platform_RunBoardCommand(
        {"mv", "/customer/qzkZigbee/qzk_meshhubd_485test_disable", "/customer/qzkZigbee/qzk_meshhubd_485test"});
    // A fixed text: the tool is started in the background with its output discarded.
    platform_RunBoardCommand({"sh", "-c", "/customer/qzkZigbee/qzk_meshhubd_485test >/dev/null 2>&1 &"});
    PublishResult(clientFd, 315, "K4Gw485TestEnable_Respon");
}
