// The button bind table: "ZbGwQzkButtonBindFile.dat" and the button bind list, one panel key (MAC, button
// point, mode, type) with its function and its members (newest first). The list with its member lists has
// one lock (qzkBindList_Lock): hold it while reading a binding's members. Lock order: that lock, then the
// record-engine lock. Every appended line goes to the master/slave link (data id 227); removing a
// line is announced there (command 603).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct parsingResult_t;

constexpr int kQzkBindParametersMax = 8;
constexpr int kQzkBindMembersMax = 64;
constexpr int kQzkBindNameMax = 63;
constexpr unsigned char kQzkBindRecordDataId = 227;
// qzkBindAddMember results (besides the DataId of a matching pending member).
constexpr int kQzkBindMemberAdded = 256;
constexpr int kQzkBindMemberPresent = 257;

struct ParameterList {
    uint8_t Length = 0;  // bytes of the parameter
    int32_t Value = 0;
};

struct qzkBindAttributeRecord_t {
    uint16_t ClusterId = 0;
    uint8_t CmdId = 0;
    uint8_t ParameterNum = 0;  // at most 8
    ParameterList Parameter[kQzkBindParametersMax] = {};
};

// Member status: 0 confirmed, 1 pending (never written), 2 waiting for the panel's answer to DataId.
struct BindListMembersRecord_t {
    uint8_t type = 0;  // 0 or 1 a device endpoint, 2 a scene
    uint8_t BindMacAddr[8] = {};
    uint8_t BindEpoint = 0;
    uint16_t BindScenceId = 0;
    uint8_t BindStatus = 0;
    uint8_t DataId = 0;
};

struct qzkBindRecord_t {
    uint8_t datVersion = 0;
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t Epoint = 0;
    uint8_t ButtonPoint = 0;
    uint16_t ButtonMode = 0;
    uint8_t ButtonType = 0;
    qzkBindAttributeRecord_t ButtonAttribute;
    char name[kQzkBindNameMax + 1] = {};
    uint8_t memberNum = 0;     // confirmed members (status 0)
    uint8_t tmpmemberNum = 0;  // members of status 1 or 2; not stored
    std::vector<BindListMembersRecord_t> Headmembers;  // newest first
    std::shared_ptr<qzkBindRecord_t> next;
};
using QzkBindNode = std::shared_ptr<qzkBindRecord_t>;

struct QzkBindKey {
    uint8_t MacAddr[8];
    uint8_t ButtonPoint;
    uint16_t ButtonMode;
    uint8_t ButtonType;
};

extern std::atomic<int> g_qzkBindNum;
extern QzkBindNode g_p_qzkBindListHead;  // guarded by qzkBindList_Lock()
extern QzkBindNode g_p_qzkBindListLast;  // guarded by qzkBindList_Lock()

// Each list operation takes it; the panels hold it across a look-up and the member change that follows and call
// the ...Locked ones.
std::mutex &qzkBindList_Lock();

void qzkBindListInitDatabase(const char *path);
// The line: the count written is the number of members written (pending ones left out). None when more than
// 8 parameters or 64 written members, or when the line would not fit.
const char *qzkBindListComposeRecord(const qzkBindRecord_t *record, std::string *buffer);
int qzkBind_ParseLine(const char *line, qzkBindRecord_t *out, parsingResult_t *result = nullptr);
// The parsed record (valid until the next parse, under the engine lock), or none after marking the line.
qzkBindRecord_t *qzkButtonBindListParseRecord(const char *line);
int qzkBindListCheckKey(const char *line, const void *key);  // key: QzkBindKey (the endpoint is not compared)
bool qzkBindDbAddBind(const qzkBindRecord_t *record);
// Stores a changed button bind in place of its line (the new line before the old one goes), with the removal
// notice and the line to the slaves; false keeps the old line.
bool qzkBindDbRewriteBind(const qzkBindRecord_t *record);
// Deletes the first matching line and announces it; true when a line was deleted.
bool qzkBindRemoveDevice(const uint8_t mac[8], uint8_t endpoint, uint8_t buttonPoint, uint16_t buttonMode,
                         uint8_t buttonType);
bool Bind_AddRecordOfDat(const char *line);
int qzkButtonBindToMemory();
void qzkBindListAddBind(QzkBindNode record);
QzkBindNode qzkBindListGetRecord(const uint8_t mac[8], uint8_t endpoint, uint8_t buttonPoint, uint16_t buttonMode,
                                 uint8_t buttonType);
QzkBindNode qzkBindListGetRecord2(const char *macText, uint8_t endpoint, uint8_t buttonPoint, uint16_t buttonMode,
                                  uint8_t buttonType);
int qzkBindAddMember(qzkBindRecord_t *record, const BindListMembersRecord_t *member);
int qzkBindRemoveMember(qzkBindRecord_t *record, const BindListMembersRecord_t *member);
// The member (valid while the list lock is held), or none. Check type 0: a device member; 2: a scene member.
BindListMembersRecord_t *qzkBindGetBindListMember(qzkBindRecord_t *record, const char *macText, uint8_t endpoint,
                                                  uint16_t sceneId, uint8_t checkType);
// The same, with qzkBindList_Lock held.
int qzkBindAddMemberLocked(qzkBindRecord_t *record, const BindListMembersRecord_t *member);
int qzkBindRemoveMemberLocked(qzkBindRecord_t *record, const BindListMembersRecord_t *member);
BindListMembersRecord_t *qzkBindGetBindListMemberLocked(qzkBindRecord_t *record, const char *macText,
                                                        uint8_t endpoint, uint16_t sceneId, uint8_t checkType);
void qzkBindDelMemberByButtonModeEpoint(const uint8_t mac[8], uint8_t endpoint, uint8_t buttonPoint,
                                        uint16_t modeMask);
void qzkBindDelMemberByButtonModeEpoint2(const char *macText, uint8_t endpoint, uint8_t buttonPoint,
                                         uint16_t modeMask);

// Tests: empties the list without touching the file and closes the table.
void qzkBindList_CloseDatabase();
