/*
 * Checks the keys of button panels: their functions, their bound devices and scenes, and the table
 * that stores them. Call passes a JSON request to a handler, Messages reads what was sent to the
 * panel, and Answer feeds back the panel's confirmation under the same message id. A change the
 * panel must carry out takes effect only after that confirmation, so a test has to take the id
 * from the message before it can answer. Replies are looked up by topic, and several are compared
 * character for character because their form is fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "binding/bind_common.h"
#include "binding/button_panel.h"
#include "bind_fixture.h"
#include "store/button_bind_table.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;

constexpr char kPanelText[] = "00124b0000000e01";
constexpr char kLampText[] = "00124b0000000002";
constexpr char kFarText[] = "00124b00000000aa";
// Travels low byte first, as 01 4E.
constexpr uint16_t kPanelNwk = 0x4E01;

// Parameters are written low byte first in 1, 2 or 4 bytes, so 0x2233 becomes 33 22 and the three
// valid ones make 7 bytes. With the 9 fixed bytes the body has 16. The message puts 4 bytes before
// it, code, id and body length, and comes to 20.
TEST(BindPanel, MessagesCarryTheirCodeIdLengthAndParameters) {
    qzkBindAttributeRecord_t a;
    a.ParameterNum = 4;
    a.Parameter[0] = {1, 0x11};
    a.Parameter[1] = {2, 0x2233};
    a.Parameter[2] = {4, 0x44556677};
    a.Parameter[3] = {5, 0x01};  // a length the panel cannot take gives nothing
    EXPECT_EQ(panel_Parameters(a), (Bytes{0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44}));
    Bytes body{3, 1, 0x02, 0x00, 0, 0, 0x06, 0x00, 0x01};
    const Bytes p = panel_Parameters(a);
    body.insert(body.end(), p.begin(), p.end());
    Bytes m = panel_Message(kPanelSetFunction, 9, body);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), (Bytes{0x00, 0x01, 9, 16}));
    EXPECT_EQ(m.size(), 20u);
}

struct Panel : bindtest::BindFixture {
    QzkBindNode key;
    void SetUp() override {
        BindFixture::SetUp();
        // The base opens the other tables but not this one. The far lamp belongs to another
        // gateway, so the panel cannot be asked to bind it directly.
        qzkBindListInitDatabase(Path("ZbGwQzkButtonBindFile.dat").c_str());
        AddDevice(kPanelText, kPanelNwk, 1, "Panel");
        AddDevice(kLampText, 0x2222, 1, "Lamp");
        AddDevice(kFarText, 0xAAAA, 1, "Far", true, "aabbccddeeff");
    }
    void TearDown() override {
        qzkBindList_CloseDatabase();
        BindFixture::TearDown();
    }
    // The handlers share one signature, so one helper calls them all, with endpoint 1. They take a
    // writable MAC text, hence the local copy. The request is deleted as soon as the handler
    // returns, so a handler must keep nothing that points into it.
    void Call(void (*handler)(int, char *, unsigned char, cJSON *), const char *data, const char *mac = kPanelText) {
        cJSON *d = cJSON_Parse(data);
        char text[17];
        std::snprintf(text, sizeof text, "%s", mac);
        handler(0, text, 1, d);
        cJSON_Delete(d);
    }
    // The panel's private messages sent since the last call (the passthrough payloads).
    std::vector<Bytes> Messages() {
        // Panel messages travel on cluster 0xFC11. The message starts at 22 and ends before the 2
        // CRC bytes, so a frame of 24 bytes or fewer holds none. Frames of other clusters are read
        // and dropped too, so they cannot be checked afterwards.
        std::vector<Bytes> out;
        for (const Bytes &f : Frames())
            if (f.size() > 24 && f[10] == 0x11 && f[11] == 0xFC) out.emplace_back(f.begin() + 22, f.end() - 2);
        return out;
    }
    // The panel answers message id dataId of code with status.
    void Answer(uint16_t code, uint8_t dataId, uint8_t status) {
        const uint8_t nwk[2] = {kPanelNwk & 0xFF, kPanelNwk >> 8};
        // After a leading zero come the answer code 0x0002, the id of the message answered, the
        // length 3, the code answered and the status. The id and code together tell which request
        // is meant.
        const Bytes msg{0, 0x02, 0x00, dataId, 3, static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8),
                        status};
        ResolutionPassData(nwk, 1, msg.data(), msg.size());
    }
    // Brings the table to one confirmed key, endpoint 3, mode 2, type 1, which the later requests
    // name. It also empties the pipe, so the next Messages call starts fresh.
    void SetFunction() {
        Call(SetBindAttribute, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"BindClusterId":6,"BindCmdId":2,
             "BindName":"Light","ParameterList":[{"Length":1,"Value":5}]})");
        auto m = Messages();
        ASSERT_EQ(m.size(), 1u);
        Answer(kPanelSetFunction, m[0][2], 0);
    }
};

TEST_F(Panel, KeyFunctionIsStoredOnlyWhenThePanelConfirms) {
    Call(SetBindAttribute, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"BindClusterId":6,"BindCmdId":2,
         "ParameterList":[{"Length":1,"Value":1},{"Length":1,"Value":2},{"Length":1,"Value":3},{"Length":1,"Value":4},
         {"Length":1,"Value":5},{"Length":1,"Value":6},{"Length":1,"Value":7},{"Length":1,"Value":8},
         {"Length":1,"Value":9},{"Length":1,"Value":10}]})");
    // Result 0 says only that the request was taken; the panel's decision comes later on another
    // topic. The at call throws when nothing was published, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(Json(Topic("qzkButton/SetBindAttribute_Respon").at(0).payload).num({"Data", "Result"}), 0);
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0][3], 9 + 8);  // ten parameters given, eight taken
    EXPECT_EQ(g_qzkBindNum.load(), 0);
    Answer(kPanelSetFunction, m[0][2], 1);  // refused: nothing stored
    EXPECT_EQ(g_qzkBindNum.load(), 0);
    // A refusal is published with the panel's status, although nothing is stored.
    EXPECT_EQ(Json(Topic("qzkButton/BindAttributeConfig").at(0).payload).num({"Data", "Result"}), 1);
    SetFunction();
    EXPECT_EQ(g_qzkBindNum.load(), 1);
    EXPECT_NE(Read(Path("ZbGwQzkButtonBindFile.dat")).find("\"Light\""), std::string::npos);
}

TEST_F(Panel, KeysBindDevicesAndScenes) {
    Call(SetQzkButtonBind, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"BindList":[]})");
    EXPECT_EQ(Json(Topic("qzkButton/SetBind_Respon").at(0).payload).num({"Data", "Status"}), 1);  // no function yet
    SetFunction();
    // The scene must be in the list before the request, because the entry names it by number only.
    auto scene = std::make_shared<SceneRecord_t>();
    scene->ScenesId = 7;
    std::snprintf(scene->Name, sizeof scene->Name, "Night");
    SceneListAddScene(scene);
    // Six entries give five answers: the last has no BindType and is passed over, so the indexes
    // of the others do not move.
    Call(SetQzkButtonBind, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"BindList":[
        {"BindType":0,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b00000000aa","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b00000000ff","BindEpoint":1},
        {"BindType":1,"BindScenesId":7},{"BindType":1,"BindScenesId":7},{"BindMacAddr":"x"}]})");
    Json j(Topic("qzkButton/SetBind_Respon").at(1).payload);
    cJSON *list = j.at({"Data", "BindList"});
    ASSERT_EQ(cJSON_GetArraySize(list), 5);
    auto num = [list](int i, const char *k) { return cJSON_GetObjectItem(cJSON_GetArrayItem(list, i), k)->valueint; };
    EXPECT_EQ(num(0, "Result"), 4);  // same network: the panel is asked to bind
    EXPECT_EQ(num(1, "Result"), 0);  // another gateway: the gateway drives it, confirmed at once
    EXPECT_EQ(num(1, "BindType"), 1);
    // No list holds this MAC.
    EXPECT_EQ(num(2, "Result"), 2);
    EXPECT_EQ(num(3, "Result"), 0);
    EXPECT_EQ(num(4, "Result"), 1);  // the same scene twice
    // Only the lamp on this network needs the panel; the far lamp and the scene are settled by the
    // gateway itself, so one message goes out.
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0][0] | m[0][1] << 8, kPanelBindDevice);
    EXPECT_EQ(m[0][3], 20 + 1);
    // The panel confirms the device bind.
    Answer(kPanelBindDevice, m[0][2], 0);
    EXPECT_EQ(Json(Topic("qzkButton/BindResult").at(0).payload).str({"Data", "DeviceName"}), "Lamp");
    GetAllBindInfo(0);
    Json info(Topic("qzkButton/BindInfo").at(0).payload);
    // One entry for each accepted member, not for each key: the lamp, the far lamp and scene 7.
    // The unknown device and the repeated scene are not among them.
    EXPECT_EQ(cJSON_GetArraySize(info.at({"Data", "ButtonList"})), 3);
}

// Members leave a key: those the gateway drives and scenes at once, one the panel holds once the panel confirms (a
// second removal of it asks again under the same message id).
TEST_F(Panel, MembersLeaveAKey) {
    SetFunction();
    auto scene = std::make_shared<SceneRecord_t>();
    scene->ScenesId = 7;
    SceneListAddScene(scene);
    Call(SetQzkButtonBind, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"BindList":[
        {"BindType":0,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b00000000aa","BindEpoint":1},{"BindType":1,"BindScenesId":7}]})");
    auto bound = Messages();
    ASSERT_EQ(bound.size(), 1u);
    // The lamp becomes a member held by the panel only with this confirmation, which the removal
    // below starts from.
    Answer(kPanelBindDevice, bound[0][2], 0);
    Call(RemoveBindDeviceMember, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"RemoveBindList":[
        {"BindType":0,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b0000000002","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b00000000aa","BindEpoint":1},
        {"BindType":0,"BindMacAddr":"00124b00000000ff","BindEpoint":1},{"BindType":1,"BindScenesId":7}]})");
    Json j(Topic("qzkButton/RemoveBind_Respon").at(0).payload);
    cJSON *list = j.at({"Data", "RemoveBindList"});
    std::vector<int> results;
    // A missing list gives no results and a failed comparison, not a crash.
    for (cJSON *e = list ? list->child : nullptr; e; e = e->next)
        results.push_back(cJSON_GetObjectItem(e, "Result")->valueint);
    // In order: the panel is asked; asked already and still waiting; the far lamp gone at once;
    // not a member; the scene gone at once.
    EXPECT_EQ(results, (std::vector<int>{4, 3, 0, 1, 0}));
    auto asked = Messages();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0][0] | asked[0][1] << 8, kPanelRemoveDevice);
    EXPECT_EQ(asked[1][2], asked[0][2]);
    // One answer settles both requests, since they share an id.
    Answer(kPanelRemoveDevice, asked[0][2], 0);
    EXPECT_EQ(Json(Topic("qzkButton/RemoveBindResult").at(0).payload).num({"Data", "Result"}), 0);
    // Loads the table again from the file, so the check proves that the stored line lost its
    // members and not just the list in memory.
    ASSERT_EQ(qzkButtonBindToMemory(), 1);
    EXPECT_TRUE(g_p_qzkBindListHead->Headmembers.empty()) << "the stored key keeps no member";
}

TEST_F(Panel, KeyEventDrivesTheMembersOfOtherGateways) {
    SetFunction();
    Call(SetQzkButtonBind, R"({"ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,"BindList":[
        {"BindType":0,"BindMacAddr":"00124b00000000aa","BindEpoint":1}]})");
    // Empties the pipe, so that only the acknowledgements are counted below.
    Frames();
    const uint8_t nwk[2] = {kPanelNwk & 0xFF, kPanelNwk >> 8};
    // After the leading zero: code 0x8006, id 0x21, length 4, key 3, type 1 and mode 2 with the
    // low byte first. The same three values return in the published text.
    const Bytes event{0, 0x06, 0x80, 0x21, 4, 3, 1, 0x02, 0x00};
    ResolutionPassData(nwk, 1, event.data(), event.size());
    ResolutionPassData(nwk, 1, event.data(), event.size());  // repeated: acted on once
    auto acks = Messages();
    ASSERT_EQ(acks.size(), 2u);  // each message is acknowledged
    // An acknowledgement has code 0x0001, the id of the event, length 3, the event's code and
    // status 0. The repeat is acknowledged as well, or the panel would have no reply to it.
    EXPECT_EQ(acks[0], (Bytes{0x01, 0x00, 0x21, 3, 0x06, 0x80, 0}));
    auto events = Topic("qzkButton/Trigger_Respon");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "{\"Data_ID\":8014,\"Data\":{ \"ButtonMacAddr\": \"00124b0000000e01\",\"ButtonEpoint\": 3 "
                                 ", \"ButtonType\":1 , \"ButtonMode\":2 }}");
}

TEST_F(Panel, DeleteAndRenameAnswerInTheirFixedForms) {
    SetFunction();
    // The stored key has mode 2 and the request names mode 6; the key still leaves the table once
    // the panel confirms.
    Call(DelButtonFunction, R"({"ButtonEpoint":3,"ButtonMode":6})", "00124b0000000e01");
    // Result 2 means the panel was asked and its answer is awaited; 0 further down means the
    // records are gone already.
    EXPECT_EQ(Json(Topic("qzkButton/DelButtonFunction_Respon").at(0).payload).num({"Data", "Result"}), 2);
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    Answer(kPanelDeleteFunction, m[0][2], 0);
    EXPECT_EQ(g_qzkBindNum.load(), 0);
    // Device_ID 256 comes from the id bytes 00 01 that AddDevice sets.
    EXPECT_EQ(Topic("qzkButton/DelButtonFunctionResult").at(0).payload,
              "{\"Device_ID\":256,\"DeviceAddr\":\"00124b0000000e01\",\"Epoint\":1,\"Data_ID\":8011,\"Data\":{"
              "\"ButtonEpoint\":3 , \"ButtonMode\":6 ,\"Result\":0}}");
    // A panel no list holds: its stored key records go at once.
    SetFunction();
    auto r = std::make_shared<qzkBindRecord_t>();
    std::memcpy(r->MacAddr, Mac("00124b00000000bb").data(), 8);
    r->ButtonPoint = 3;
    r->ButtonMode = 2;
    qzkBindListAddBind(r);
    Call(DelButtonFunction, R"({"ButtonEpoint":3,"ButtonMode":2})", "00124b00000000bb");
    EXPECT_EQ(Json(Topic("qzkButton/DelButtonFunction_Respon").at(1).payload).num({"Data", "Result"}), 0);
    // Only the unknown panel's record went; the key stored by SetFunction for the real panel is
    // still there.
    EXPECT_EQ(g_qzkBindNum.load(), 1);
    // The answer repeats the MAC in the capitals it was given in, and the quotes in the name must
    // be escaped, or the reply would not be valid JSON.
    cJSON *d = cJSON_Parse(R"({"ButtonMacAddr":"00124B0000000E01","ButtonEpoint":3,"ButtonMode":2,"ButtonType":1,
                              "BindName":"Hall \"A\""})");
    RenameBind(0, d);
    cJSON_Delete(d);
    EXPECT_EQ(Topic("qzkButton/BindRename_Respon").at(0).payload,
              "{\"Data_ID\":8012,\"Data\":{ \"Result\": 2,\"ButtonMacAddr\":\"00124B0000000E01\" , \"ButtonEpoint\":3 "
              ",\"ButtonMode\":2 ,\"ButtonType\": 1 ,\"BindName\":\"Hall \\\"A\\\"\"}}");
}

// A slave mirrors the master's table: the master's deletion notice takes that key's line from the file.
TEST_F(Panel, TheMastersDeletionRemovesOnlyThatKeysLine) {
    // SetUp made this gateway the master, so the role is changed before the notices arrive.
    g_IfMasterGw = 0;
    struct Key {
        const char *mac;
        uint8_t point;
        uint16_t mode;
        uint8_t type;
    };
    // Each of the other keys differs from the first in one part only, mode, type or MAC, so a
    // comparison that left out one of them would remove too many lines.
    const Key keys[] = {{kPanelText, 3, 2, 1}, {kPanelText, 3, 4, 1}, {kPanelText, 3, 2, 2}, {kLampText, 3, 2, 1}};
    for (const Key &k : keys) {
        qzkBindRecord_t r;
        std::memcpy(r.MacAddr, Mac(k.mac).data(), 8);
        r.Epoint = 1;
        r.ButtonPoint = k.point;
        r.ButtonMode = k.mode;
        r.ButtonType = k.type;
        ASSERT_TRUE(qzkBindDbAddBind(&r));
    }
    // Reads the file into memory first, so the result shows what is stored. The list is walked
    // under its lock, and the texts are sorted because the order of the lines does not matter
    // here.
    auto stored = [] {  // the keys of the file's lines
        qzkButtonBindToMemory();
        std::vector<std::string> out;
        std::lock_guard<std::mutex> lock(qzkBindList_Lock());
        for (QzkBindNode r = g_p_qzkBindListHead; r; r = r->next)
            out.push_back(bind_MacText(r->MacAddr) + "/" + std::to_string(r->ButtonPoint) + "/" +
                          std::to_string(r->ButtonMode) + "/" + std::to_string(r->ButtonType));
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        const char *name;
        const char *data;
        size_t left;
    };
    // The order counts: the cases share one table, and the last repeats the fourth to show that a
    // key already gone changes nothing. The first three lack a usable part of the key and must
    // leave all four lines.
    const Case cases[] = {
        {"no button type", R"({"DeviceAddr":"00124b0000000e01","ButtonEpoint":3,"ButtonMode":2})", 4},
        {"a mode given as text", R"({"DeviceAddr":"00124b0000000e01","ButtonEpoint":3,"ButtonMode":"2","ButtonType":1})",
         4},
        {"no MAC", R"({"DeviceAddr":"00124b00","ButtonEpoint":3,"ButtonMode":2,"ButtonType":1})", 4},
        {"the key of one line", R"({"DeviceAddr":"00124b0000000e01","ButtonEpoint":3,"ButtonMode":2,"ButtonType":1})",
         3},
        {"the same notice again", R"({"DeviceAddr":"00124b0000000e01","ButtonEpoint":3,"ButtonMode":2,"ButtonType":1})",
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json d(c.data);
        Qzkbutton_DelBindRecordofDat(d.get());
        EXPECT_EQ(stored().size(), c.left);
    }
    // Each text is MAC, key, mode and type; the missing one is 00124b0000000e01/3/2/1, the key
    // named in the notice.
    EXPECT_EQ(stored(), (std::vector<std::string>{"00124b0000000002/3/2/1", "00124b0000000e01/3/2/2",
                                                  "00124b0000000e01/3/4/1"}));
}

TEST_F(Panel, UnknownPanelsAndIncompleteRequests) {
    // A panel in no list is answered with an error, while a request without its required fields is
    // dropped without a message to the panel.
    Call(ReadButtonInfo, R"({"Endpoint":3})", "00124b00000000ff");
    EXPECT_EQ(Topic("Error_Respon").size(), 1u);
    Call(ReadButtonInfo, R"({})");  // no key: nothing
    Call(SetBindAttribute, R"({"ButtonEpoint":3})");
    EXPECT_TRUE(Messages().empty());
    GetAllBindInfo(0);
    // An empty table is still answered, in a fixed form with a sum of 0 and no list.
    EXPECT_EQ(Topic("qzkButton/BindInfo").at(0).payload, "{\"Data_ID\":8013,\"Data\":{\"BindSum\":0 }}");
    Call(LockButton, R"({"Endpoint":3,"IsLock":1})");
    // Code 0x0005, the id, length 2, then key 3 and the lock state 1.
    EXPECT_EQ(Messages().at(0), (Bytes{0x05, 0x00, 0, 2, 3, 1}));
}
}  // namespace
