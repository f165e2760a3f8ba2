/*
 * Keeps scenes as a linked list in memory and as text lines in a record file. Loading builds a new
 * chain from the accepted lines and then swaps it in for the old list. Later edits of the list and
 * of the file are separate calls, so a change that should last needs both. Link changes go through
 * sGuard, and the file has the record engine's lock; functions here that use both finish with the
 * guard before they take the engine lock. OpenScenesId must be filled and the database opened
 * before loading, because loading derives IsOpen from that array.
 */
#include "store/scene_table.h"

#include <array>
#include <cstring>

#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_chain.h"
#include "store/record_engine.h"

// Changed together with the links, inside the same guarded change. Being atomic, it can be read
// without the guard, but such a reader may see a count that is about to change.
std::atomic<int> g_SceneNum{0};
std::atomic<uint8_t> g_SceneListForeachFlag{0};
std::atomic<uint8_t> g_SceneListDelFlag{0};
// Reached only under the guard.
SceneNode g_p_SceneListHead;
// Owns the last node as well as pointing at it, and is null for an empty list. Each change that
// can remove or add the last scene must update it.
SceneNode g_p_SceneListLast;

uint16_t OpenScenesId[32] = {};

namespace {
constexpr char kLogTag[] = "dbscene";
ListGuard sGuard(g_SceneListForeachFlag, g_SceneListDelFlag);
DbHandle sDb;  // guarded by the engine lock

// Refuses a value that was read correctly but is too large. Blanks are skipped first so that
// errorLocation points at the value itself and not at the space before it.
void setOutOfRange(parsingResult_t *r, const char *at) {
    while (*at == ' ' || *at == '\t') ++at;
    r->code = SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE;
    r->errorLocation = at;
}

// The comparison covers 16 characters, so a shorter text does not match and anything after the
// 16th character is ignored. Letter case must be the same as devList_MacText writes.
bool macTextEquals(const uint8_t mac[8], const char *macText) {
    if (macText == nullptr) return false;
    char text[17];
    devList_MacText(mac, text);
    return std::strncmp(text, macText, 16) == 0;
}

// Gives the engine the decimal scene id as the key of a line: a line with id 0x0010 yields "16". A
// line that does not parse yields an empty key.
std::string SceneKey(const char *line) {
    SceneRecord_t s;
    if (!sdb_ParseAccepted({nullptr, scene_ParseLine(line, &s, nullptr), 0})) return {};
    return std::to_string(s.ScenesId);
}

// Exclusive hold required.
void dropAll() {
    // The tail pointer holds a reference too, so it is cleared along with the head; otherwise the
    // last scene would stay alive after the list was emptied.
    chain_Drop(g_p_SceneListHead);
    g_p_SceneListLast = nullptr;
    g_SceneNum.store(0);
}

// Takes no hold itself, so the caller must already be inside a walk or a change. Null means that
// no scene has the id.
SceneNode findScene(uint16_t id) {
    return chain_Find(g_p_SceneListHead, [id](const SceneRecord_t &s) { return s.ScenesId == id; });
}

// Reads the fields in the order composeMember writes them, and the kind decides how many follow.
// The two functions must be changed together, or stored lines stop reading back.
void parseMember(const char **p, ScenesDeviceList *m, parsingResult_t *r) {
    sdb_txt_parser_get_numeric_field(p, &m->Type, 1, false, r);
    if (m->Type > 2) return;  // another kind carries only its kind
    sdb_txt_parser_get_numeric_field(p, &m->DelayTime, 2, false, r);
    sdb_txt_parser_get_numeric_field(p, &m->MemberNumber, 2, false, r);
    if (m->Type == 1) {
        sdb_txt_parser_get_numeric_field(p, &m->ElseScenesId, 2, false, r);
        return;
    }
    if (m->Type == 2) return;
    sdb_txt_parser_get_hex_field(p, m->MacAddr, 8, r);
    sdb_txt_parser_get_numeric_field(p, &m->Epoint, 1, false, r);
    // Remembered before the count is read, because the parser moves p on and the error should
    // point at the count.
    const char *countAt = *p;
    sdb_txt_parser_get_numeric_field(p, &m->TaskNum, 1, false, r);
    // Must come before the loop, since Task has room for kSceneTasksMax entries. A count of 9 is
    // refused here and the loop then does not run. An earlier fault is left alone so that its own
    // code and location survive.
    if (sdb_ParseAccepted(*r) && m->TaskNum > kSceneTasksMax) setOutOfRange(r, countAt);
    for (int i = 0; i < m->TaskNum && sdb_ParseAccepted(*r); ++i) {
        sdb_txt_parser_get_numeric_field(p, &m->Task[i].TaskType, 1, false, r);
        sdb_txt_parser_get_numeric_field(p, &m->Task[i].Data1, 4, true, r);
        sdb_txt_parser_get_numeric_field(p, &m->Task[i].Data2, 4, true, r);
    }
}

// Writes one member as a continuation of the scene's line, each kind with its own set of fields.
// The caller checks TaskNum beforehand, because the task loop trusts it as the array bound.
void composeMember(SdbLineBuilder &b, const ScenesDeviceList &m) {
    switch (m.Type) {
    case 0: {
        // The address is stored least significant byte first and written the other way round, so
        // stored bytes 01 to 08 appear as 08:07:06:05:04:03:02:01.
        const uint8_t *a = m.MacAddr;
        b.add(" , 0x%02x , 0x%04x , 0x%04x ,%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x , 0x%02x , 0x%02x", m.Type,
              m.DelayTime, m.MemberNumber, a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0], m.Epoint, m.TaskNum);
        // Task data is signed in memory but written as its 32-bit pattern: -1 becomes 0xffffffff.
        for (int i = 0; i < m.TaskNum; ++i)
            b.add(", 0x%02x , 0x%08x , 0x%08x", m.Task[i].TaskType, static_cast<uint32_t>(m.Task[i].Data1),
                  static_cast<uint32_t>(m.Task[i].Data2));
        break;
    }
    case 1:
        b.add(" , 0x%02x , 0x%04x , 0x%04X , 0x%04X", m.Type, m.DelayTime, m.MemberNumber, m.ElseScenesId);
        break;
    case 2:
        b.add(" , 0x%02x , 0x%04x , 0x%04x", m.Type, m.DelayTime, m.MemberNumber);
        break;
    default:
        b.add(" , 0x%02x", m.Type);
        break;
    }
}

// The scene's members, counted again after a change. Exclusive hold required.
void recount(SceneRecord_t &s) { s.MemberNum = static_cast<uint16_t>(chain_Count(s.p_HeadMembers)); }

// Unlinks the first member of the scene that matches. Exclusive hold (or a deferred change) required.
template <typename Pred>
int unlinkMember(uint16_t id, Pred pred) {
    SceneNode s = findScene(id);
    // An unknown scene and a scene without a matching member both answer 0, and in neither case is
    // the count touched.
    if (!s || !chain_Unlink(s->p_HeadMembers, pred)) return 0;
    recount(*s);
    return 1;
}

// Shared by the member deletions below. The first function passed on only looks for a match, the
// second changes the chain. Both capture by value and find the scene again by id, so neither
// depends on the caller's variables or on a node found earlier.
template <typename Pred>
int deleteMember(uint16_t id, Pred pred) {
    ListDelFlagRaise raised(sGuard);
    return chain_EditOrDefer(
        sGuard,
        [id, pred] {
            SceneNode s = findScene(id);
            return s && chain_Find(s->p_HeadMembers, pred) ? 1 : 0;
        },
        [id, pred] { return unlinkMember(id, pred); });
}

// Exclusive hold required.
int unlinkScene(uint16_t id) {
    // Stays null while the head is examined, which is how the code below tells whether to relink
    // the head or the previous node.
    SceneNode prev;
    for (SceneNode s = g_p_SceneListHead; s; prev = s, s = s->next) {
        if (s->ScenesId != id) continue;
        (prev ? prev->next : g_p_SceneListHead) = s->next;
        // When the last scene goes, its predecessor becomes the tail. With A, B, C and C removed,
        // the tail is B; when the only scene goes, prev is null and so is the tail.
        if (g_p_SceneListLast == s) g_p_SceneListLast = prev;
        // A removed scene may still be held elsewhere. Cutting next keeps that holder from walking
        // on into the list or keeping later nodes alive. It comes after the relinking, which still
        // needs the old value.
        s->next = nullptr;
        g_SceneNum.fetch_sub(1);
        return 1;
    }
    return 0;
}
}  // namespace

ListGuard &sceneList_Guard() { return sGuard; }
// The hold ends on return and protects just the copying of the pointer. To walk on from the
// returned scene the caller needs its own hold on sceneList_Guard().
SceneNode sceneList_Head() {
    ListWalkHold hold(sGuard);
    return g_p_SceneListHead;
}

// Must run before anything is loaded or stored. SceneKey is handed over here so that the engine
// can tell which scene a line belongs to.
void sceneListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, SceneKey);
    sdb_consolidate_dbLocked(&sDb);
}

void sceneList_CloseDatabase() {
    sGuard.changeLinks(dropAll);
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// The returned text lives in *buffer and is valid as long as that string is unchanged. A null
// result leaves nothing to store, and both callers here stop before touching the file.
const char *sceneListComposeRecord(const SceneRecord_t *s, std::string *buffer) {
    if (s == nullptr || buffer == nullptr) return nullptr;
    // Counted from the chain and not taken from MemberNum, so the number written agrees with the
    // members that follow it even if the field is stale.
    size_t count = chain_Count(s->p_HeadMembers);
    if (count > kSceneMembersMax) return nullptr;
    SdbLineBuilder b;
    b.add("        0x%02X , 0x%04X , ", s->datVersion, s->ScenesId);
    b.addQuoted("", std::string_view(s->Name, strnlen(s->Name, kSceneNameMax)), "");
    b.add(" , 0x%04X", static_cast<unsigned>(count));
    for (const ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
        // Tested before composeMember, which would otherwise read past the eight entries of Task.
        if (m->Type == 0 && m->TaskNum > kSceneTasksMax) return nullptr;
        composeMember(b, *m);
    }
    b.add(" , 0x%04x ", s->DelayTime);
    b.add(" , 0x%04x ", s->SceneType);
    b.addQuoted(" , ", std::string_view(s->QuvixSceneSid, strnlen(s->QuvixSceneSid, kSceneSidMax)), " ");
    b.addQuoted(" , ", std::string_view(s->QuvixSceneStatus, strnlen(s->QuvixSceneStatus, kSceneSidMax)), " ");
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

// Callers must go by the code: after a fault the fields read so far stay in *s, but the member
// chain is empty. The reset also clears next, so a scene that is already linked into the list must
// not be parsed into, or the list would be cut there.
int scene_ParseLine(const char *line, SceneRecord_t *s, parsingResult_t *result) {
    chain_Drop(s->p_HeadMembers);
    *s = SceneRecord_t{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    // Field reading begins at the second character; sceneListComposeRecord starts each line with
    // blanks, so no field data is skipped.
    const char *p = line + 1;
    sdb_txt_parser_get_numeric_field(&p, &s->datVersion, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &s->ScenesId, 2, false, &r);
    sdb_txt_parser_get_quoted_string(&p, s->Name, kSceneNameMax, &r);
    const char *countAt = p;
    uint16_t count = 0;
    sdb_txt_parser_get_numeric_field(&p, &count, 2, false, &r);
    // More members than a line holds: refused, never read past what a scene can take.
    if (sdb_ParseAccepted(r) && count > kSceneMembersMax) setOutOfRange(&r, countAt);
    // Tracks the end of the new chain so that members are appended in line order, which is the run
    // order, without walking the chain each time.
    SceneMember tail;
    for (int i = 0; i < count && sdb_ParseAccepted(r); ++i) {
        auto m = std::make_shared<ScenesDeviceList>();
        parseMember(&p, m.get(), &r);
        (tail ? tail->next : s->p_HeadMembers) = m;
        tail = m;
    }
    sdb_txt_parser_get_numeric_field(&p, &s->DelayTime, 2, false, &r);
    if (!sdb_ParseAccepted(r)) {
        // The loop links a member even when its parsing failed, so the partial chain is dropped
        // here as a whole.
        chain_Drop(s->p_HeadMembers);
        return r.code;
    }
    // On acceptance the loop ran to its end, so count equals the number of linked members. After a
    // refusal MemberNum stays 0, in step with the empty chain.
    s->MemberNum = count;
    // Fields 7 to 9 are optional: a fault there leaves that field and the later ones 0 or empty.
    if (r.code == SDB_TXT_PARSER_RESULT_OK) {
        // Works on a copy so that a fault in the optional fields does not turn an accepted scene
        // into a refused one. The values go through locals and are copied only once accepted, so a
        // half-read text does not reach the scene.
        parsingResult_t tailResult = r;
        uint16_t type = 0;
        char sid[kSceneSidMax + 1] = {};
        char status[kSceneSidMax + 1] = {};
        sdb_txt_parser_get_numeric_field(&p, &type, 2, false, &tailResult);
        if (sdb_ParseAccepted(tailResult)) s->SceneType = type;
        sdb_txt_parser_get_quoted_string(&p, sid, kSceneSidMax, &tailResult);
        if (sdb_ParseAccepted(tailResult)) std::memcpy(s->QuvixSceneSid, sid, sizeof sid);
        sdb_txt_parser_get_quoted_string(&p, status, kSceneSidMax, &tailResult);
        if (sdb_ParseAccepted(tailResult)) std::memcpy(s->QuvixSceneStatus, status, sizeof status);
    }
    return r.code;
}

// Parses the whole line for each comparison, so a damaged line answers 3 even if its id could be
// read. The key must point at a uint16_t.
int SceneListCheckKeyBySceneIdGroupId(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    SceneRecord_t s;
    if (!sdb_ParseAccepted({nullptr, scene_ParseLine(line, &s, nullptr), 0})) return 3;
    return s.ScenesId == *static_cast<const uint16_t *>(key) ? 0 : 2;
}

// The new chain is private while the file is read, so the engine lock is enough. That lock is
// released before the guard is taken, because taking the guard inside it would reverse the lock
// order. Returns the number of accepted lines.
int dbscene_LoadDBToMem() {
    SceneNode head;
    SceneNode tail;
    int count = 0;
    {
        SdbLock lock(sdb_EngineLock());
        long context = 0;
        while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
            auto s = std::make_shared<SceneRecord_t>();
            parsingResult_t r;
            if (!sdb_ParseAccepted({nullptr, scene_ParseLine(line, s.get(), &r), 0})) {
                MYPRINTF("bad scene line: %s\n", parsingErrorStrings[r.code]);
                // A bad line is reported, marked in the file and skipped, so one damaged record
                // does not stop the others from loading.
                sdbtMarkErrorLocked(sDb.get(), line, &r);
                continue;
            }
            s->IsOpen = sceneCheckIsOnBeforeReboot(s->ScenesId) ? 1 : 0;
            (tail ? tail->next : head) = s;
            tail = s;
            ++count;
        }
    }
    // A second load (the gateway became master again) replaces the list instead of leaking it.
    sGuard.changeLinks([head, tail, count] {
        // Dropping and relinking happen in one change, so a guarded walk sees the old list or the
        // new one and not an empty list in between.
        dropAll();
        g_p_SceneListHead = head;
        g_p_SceneListLast = tail;
        g_SceneNum.store(count);
    });
    return count;
}

SceneNode sceneListGetRecordByGSId(uint16_t id) {
    ListWalkHold hold(sGuard);
    return findScene(id);
}

// Each hit starts the search again from the head, because the next candidate may belong to a scene
// already passed. With ids 2, 1, 4 in list order, 1 is hit, then 2, and 3 is returned. The id is
// not reserved: it stays free until a scene carrying it is added.
uint16_t DBScene_GetUnusedSceneId() {
    ListWalkHold hold(sGuard);
    uint16_t candidate = 1;
    for (SceneNode s = g_p_SceneListHead; s;) {
        if (s->ScenesId == candidate) {
            ++candidate;
            s = g_p_SceneListHead;
        } else {
            s = s->next;
        }
    }
    return candidate;
}

void SceneListAddScene(SceneNode scene) {
    if (!scene) return;
    sGuard.changeLinks([scene] {
        // Decided before the count rises: new scenes go to the front, so the tail changes only
        // when the list was empty.
        if (g_SceneNum.load() == 0 || !g_p_SceneListLast) g_p_SceneListLast = scene;
        chain_Push(g_p_SceneListHead, scene);
        g_SceneNum.fetch_add(1);
    });
}

bool sceneDbAddscene(const SceneRecord_t *scene) {
    std::string line;
    if (scene == nullptr) return false;
    if (sceneListComposeRecord(scene, &line) == nullptr) {
        MYPRINTF("scene 0x%04X not stored: it does not fit a record line\n", scene->ScenesId);
        return false;
    }
    const bool stored = sdb_AddRecordAndHandOff(sDb.get(), line, kSceneRecordDataId);
    return stored;
}

bool sceneDbRewriteScene(const SceneRecord_t *scene) {
    std::string line;
    if (scene == nullptr) return false;
    // Composing comes first, so a scene that does not fit leaves its old line in the file.
    if (sceneListComposeRecord(scene, &line) == nullptr) {
        MYPRINTF("scene 0x%04X not stored again: it does not fit a record line\n", scene->ScenesId);
        return false;
    }
    return sdb_ReplaceRecordAndHandOff(sDb.get(), &scene->ScenesId, SceneListCheckKeyBySceneIdGroupId, line,
                                       kSceneRecordDataId);
}

// Removes the stored line only; the scene in memory is taken out by ScencesListRemoveScene.
void sceneDbRemoveSceneByGSId(uint16_t id) {
    SdbLock lock(sdb_EngineLock());
    sdb_delete_recordLocked(sDb.get(), &id, SceneListCheckKeyBySceneIdGroupId);
}

SceneNode SceneListAddMember(uint16_t id, const ScenesDeviceList &member) {
    if (member.Type == 0 && member.TaskNum > kSceneTasksMax) return nullptr;
    // A private copy, so the caller's member may go away, and with next cleared it does not drag
    // the caller's chain along.
    auto copy = std::make_shared<ScenesDeviceList>(member);
    copy->next = nullptr;
    // Answers 1 when merged or appended, 0 for an unknown scene or one that is full.
    auto merge = [id, copy]() -> int {
        SceneNode s = findScene(id);
        if (!s) return 0;
        for (ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
            if (m->Type != copy->Type) continue;
            // A device counts as the same member when address and endpoint both match. Its delay
            // and tasks are replaced, while MemberNumber and its place in the run order stay.
            if (m->Type == 0 && std::memcmp(m->MacAddr, copy->MacAddr, 8) == 0 && m->Epoint == copy->Epoint) {
                m->DelayTime = copy->DelayTime;
                m->TaskNum = copy->TaskNum;
                std::memcpy(m->Task, copy->Task, sizeof m->Task);
                return 1;
            }
            // A nested scene is known by its scene id and a pure delay by its number. Adding delay
            // number 3 with time 20 where number 3 has time 10 leaves one member with time 20.
            if ((m->Type == 1 && m->ElseScenesId == copy->ElseScenesId) ||
                (m->Type == 2 && m->MemberNumber == copy->MemberNumber)) {
                m->DelayTime = copy->DelayTime;
                return 1;
            }
        }
        if (chain_Count(s->p_HeadMembers) >= kSceneMembersMax) return 0;
        // Appends a fresh node and leaves the captured copy unlinked, so later link changes do not
        // reach it.
        chain_Append(s->p_HeadMembers, std::make_shared<ScenesDeviceList>(*copy));
        recount(*s);
        return 1;
    };
    auto probe = [id]() -> int {
        SceneNode s = findScene(id);
        return s && chain_Count(s->p_HeadMembers) < kSceneMembersMax ? 1 : 0;
    };
    if (chain_EditOrDefer(sGuard, probe, merge) == 0) return nullptr;
    // Looked up again under a new hold; if another thread has removed the scene since the change,
    // this is null.
    return sceneListGetRecordByGSId(id);
}

// Needs both address and endpoint to match, and copies at most 16 characters, so the text need not
// be terminated beyond that.
int SceneListDelMember(uint16_t id, const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return 0;
    std::string text(macText, strnlen(macText, 16));
    return deleteMember(id, [text, endpoint](const ScenesDeviceList &m) {
        return m.Type == 0 && m.Epoint == endpoint && macTextEquals(m.MacAddr, text.c_str());
    });
}

// Ignores the endpoint but removes only the first match: a device present with two endpoints keeps
// the second one.
int SceneListDelMemberByMac(uint16_t id, const uint8_t mac[8]) {
    if (mac == nullptr) return 0;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    return deleteMember(id, [key](const ScenesDeviceList &m) {
        return m.Type == 0 && std::memcmp(m.MacAddr, key.data(), 8) == 0;
    });
}

int SceneListDelElseSceneMember(uint16_t id, uint16_t elseSceneId) {
    return deleteMember(id, [elseSceneId](const ScenesDeviceList &m) {
        return m.Type == 1 && m.ElseScenesId == elseSceneId;
    });
}

// Takes the scene out of the list only. Its member chain is left intact for anyone who still holds
// the scene.
int ScencesListRemoveScene(uint16_t id) {
    ListDelFlagRaise raised(sGuard);
    return chain_EditOrDefer(
        sGuard, [id] { return findScene(id) ? 1 : 0; }, [id] { return unlinkScene(id); });
}

bool Scene_AddRecordOfDat(const char *line) {
    // Only one whole live scene line is taken from a peer.
    return sdb_AddPeerLine<SceneRecord_t>(sDb.get(), line, scene_ParseLine);
}

void SceneListRemoveAllSceneInfo() {
    {
        // The inner block ends the delete flag and the guarded change before the engine lock is
        // taken below.
        ListDelFlagRaise raised(sGuard);
        sGuard.changeLinks(dropAll);
    }
    // Through the engine's own handle, so its view of the file stays right.
    SdbLock lock(sdb_EngineLock());
    sdb_truncate_dbLocked(sDb.get());
}

int sceneCheckIsOnBeforeReboot(uint16_t id) {
    for (uint16_t open : OpenScenesId)
        if (open != 0 && open == id) return 1;
    return 0;
}
