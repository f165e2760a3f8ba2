// The thing-model door services against a lock of the device list: the private frames each request puts on the
// serial line, the key exchange, the replies and events the host gets, the lock key unset, bad requests, and the
// lock's private queries of a property read.
#include <fcntl.h>

#include <algorithm>

#include "coord/mscomm.h"
#include "thing/services/door_services.h"
#include "thing/services/property_read.h"
#include "thing_fixture.h"
#include "zcl/doorlock_protocol.h"

namespace {
using namespace thingtest;
using Bytes = std::vector<uint8_t>;
// The tests play the lock: a pipe stands in for the serial port, PrivateFrames reads back what the
// handlers wrote to it, and FromLock hands in the lock's answers. Many requests take several
// steps, where an answer from the lock sets off the next frame or the reply to the host, so the
// order of Service, PrivateFrames and FromLock calls matters. PrivateFrames empties the pipe and
// so shows only what came since its last call. Service and FromLock take operate_sid_list_mutex
// themselves, and the tests call them without it. The time scale is set during static
// initialisation, before a test runs.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1) == 0;

// The same key as the text that SetUp passes to SetKey, here as a number. The lock's key answer
// and the passwords sent back are sums with it, modulo 2^32.
constexpr uint32_t kK = 0x5A5AA5A5;
constexpr uint16_t kLockNwk = 0x5678;
constexpr char kLockModel[] = "KTL43BE-F-QX.65";  // answers from endpoint 200 for its node of endpoint 1

// Lowest byte first: 0x1234 becomes 34 12 00 00.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class DoorServices : public Bridge {
protected:
    void SetUp() override {
        Bridge::SetUp();
        int p[2];
        // Non-blocking, because the write end stays open: a blocking read on the empty pipe would
        // wait for ever instead of ending the loop in PrivateFrames.
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        pipeRead_ = p[0];
        serialPortFd = p[1];
        SetKey("5A5AA5A5");
        doorlock_ClearServiceSlotsForTest();
        Device(1, 1, kLockModel, kLockNwk);
        // Both records share one model and network address. The node belongs to endpoint 1, but
        // frames have to go to endpoint 200, and FromLock hands in answers through this record.
        answering_ = Device(1, 200, kLockModel, kLockNwk);
        sid_ = Node(1, 1, 0x1401, "door.lock");
    }
    void TearDown() override {
        doorlock_ClearServiceSlotsForTest();
        SetKey(nullptr);
        close(serialPortFd);
        // The descriptor is global, so it is set to -1 after closing; otherwise later code could
        // write to a number that has been given to another file.
        serialPortFd = -1;
        close(pipeRead_);
        Bridge::TearDown();
    }
    // A null pointer removes the variable, which stands for a gateway with no lock key. The reload
    // makes the door code take up the change.
    static void SetKey(const char *k) {
        if (k) setenv("MESHHUBD_LOCK_KEY", k, 1);
        else unsetenv("MESHHUBD_LOCK_KEY");
        doorlock_ReloadLockKeyForTest();
    }
    // The private frames sent to the lock since the last call (each passthrough frame's payload).
    std::vector<Bytes> PrivateFrames() {
        Bytes all;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(pipeRead_, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
        std::vector<Bytes> out;
        for (size_t at = 0; at + 3 <= all.size();) {
            // Bytes 1 and 2 hold the length, low byte first, of what follows the first three
            // bytes. A frame cut off at the end of the data stops the loop, so nothing is read
            // past the buffer.
            const size_t len = all[at + 1] | all[at + 2] << 8;
            if (at + 3 + len > all.size()) break;
            Bytes f(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + 3 + len));
            // These checks run on each frame read, so every test that collects frames also proves
            // that they were addressed to the lock at endpoint 200.
            EXPECT_EQ(f[5] | f[6] << 8, kLockNwk);
            EXPECT_EQ(f[7], 200);
            EXPECT_EQ(f[10] | f[11] << 8, 0xFC11);
            // 15 + 7 = 22 leading bytes and the last two are wrapping. A private frame of 6 bytes
            // thus sits in a serial frame of 30, whose length field says 27.
            out.emplace_back(f.begin() + 15 + 7, f.end() - 2);
            at += 3 + len;
        }
        return out;
    }
    void FromLock(Bytes frame) {
        std::lock_guard lock(operate_sid_list_mutex);
        Device_ZCLDoorLockPassThroughDataRspHandle(answering_.get(), frame.data(), static_cast<int>(frame.size()));
    }
    // In a private frame the first byte counts the bytes after it, and the fifth counts those
    // after itself. Here 4 key bytes and the leading 0x00 make 5, and the whole frame is 1 + 9
    // bytes.
    static Bytes KeyAnswer(uint32_t key) {
        Bytes b{0x09, 0x61, 0x04, 0x00, 0x05, 0x00};
        for (uint8_t x : Le32(key)) b.push_back(x);
        return b;
    }
    // The operation code goes low byte first, followed by the result that decides the reply to the
    // host.
    static Bytes Ack(uint16_t op, uint8_t result) {
        return {0x07, 0x02, 0x00, 0x00, 0x03, static_cast<uint8_t>(op), static_cast<uint8_t>(op >> 8), result};
    }
    // Runs a service handler as the topic table does; its immediate code, or "none".
    static std::string Service(cJSON *(*handler)(cJSON *), const std::string &payload) {
        JsonPtr request(cJSON_Parse(payload.c_str()));
        std::lock_guard lock(operate_sid_list_mutex);
        // The handler's result belongs to the caller and is freed by JsonPtr. A null result means
        // there is no immediate code; an answer, if there is one, goes out as a message of its
        // own.
        JsonPtr result(handler(request.get()));
        if (!result) return "none";
        return cJSON_IsString(result.get()) ? result->valuestring : "?";
    }
    // The argument is placed right after the closing quote of the sid, so it has to be empty or
    // begin with a comma. The id is r1 throughout, which is what Bodies looks for in replies.
    std::string Objects(const std::string &object) const {
        return R"({"id":"r1","time_stamp":"1","objects":[{"sid":")" + sid_ + "\"" + object + "}]}";
    }
    // The first object of each message on the topic, without its node keys, and the top-level code.
    static std::vector<std::string> Bodies(const std::string &topic) {
        std::vector<std::string> out;
        for (const Message &m : SentOn(topic)) {
            JsonPtr j(m.json());
            cJSON *o = cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "objects"), 0);
            // These keys identify the node and would clutter every expected text. Deleting one
            // that is absent does nothing, so messages without them pass through as well.
            for (const char *k : {"sid", "spk", "name", "mac"}) cJSON_DeleteItemFromObject(o, k);
            std::string line = Print(o);
            if (const cJSON *code = cJSON_GetObjectItem(j.get(), "code")) line += " top " + std::string(code->valuestring);
            // The suffix shows that a reply repeats the id of the request. A reply with another
            // id, or with none, just lacks it.
            if (const cJSON *id = cJSON_GetObjectItem(j.get(), "id"); id && std::string(id->valuestring) == "r1")
                line += " id r1";
            out.push_back(line);
        }
        return out;
    }
    static std::vector<std::string> Topics() {
        std::lock_guard<std::mutex> l(Lock());
        std::vector<std::string> out;
        for (const Message &m : Sent()) out.push_back(m.topic);
        return out;
    }
    static std::string Reply(const char *service) {
        return std::string("/base/gw_id/thing/service/") + service + "/down_reply";
    }
    static std::string Event(const char *event) { return std::string("/base/gw_id/thing/event/") + event + "/up"; }

    int pipeRead_ = -1;
    ZigbeeNode answering_;
    std::string sid_;
};

TEST_F(DoorServices, RemoteOpenRunsTheKeyExchangeAndTheLocksAcknowledgementAnswersTheHost) {
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorRemoteOpenDown, Objects(R"(,"user_id":"u7","ext_str":"12345678")")),
              "none");
    // The password can't be sent yet: the handler first asks the lock for a number and keeps the
    // request in a slot until the answer comes.
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x60, 0x04, 0x00, 0x01, 0x00}}));
    EXPECT_TRUE(Sent().empty()) << "nothing goes to the host before the lock answers";

    FromLock(KeyAnswer(0x11111111 + kK));
    Bytes open{0x08, 0x62, 0x04, 0x00, 0x04};
    // The password text is read as hexadecimal and mixed with the lock's number: 0x12345678 ^
    // 0x11111111 = 0x03254769. Adding the key gives 0x5D7FED0E, which goes out as 0E ED 7F 5D.
    for (uint8_t x : Le32((0x12345678u ^ 0x11111111u) + kK)) open.push_back(x);
    EXPECT_EQ(PrivateFrames(), std::vector<Bytes>{open});
    FromLock(KeyAnswer(0x11111111 + kK));
    EXPECT_TRUE(PrivateFrames().empty()) << "the slot was freed";

    FromLock(Ack(kLockOpRemoteOpen, 0));
    // One acknowledgement makes two messages, and the event comes before the reply. The user_id in
    // the event is the one the request brought.
    EXPECT_EQ(Topics(), (std::vector<std::string>{Event("doorOpenDoor"), Reply("doorRemoteOpen")}));
    EXPECT_EQ(Bodies(Event("doorOpenDoor")),
              std::vector<std::string>{R"({"type":"REMOTE","user_id":"u7","local_id":"0","OperationEventCode":1})"});
    EXPECT_EQ(Bodies(Reply("doorRemoteOpen")), std::vector<std::string>{R"({"code":"200"})"});
    // Bodies strips the sid, so the raw message is parsed here to check that the reply names the
    // right node.
    JsonPtr reply(SentOn(Reply("doorRemoteOpen"))[0].json());
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(reply.get(), "objects"), 0), "sid")->valuestring,
                 sid_.c_str());

    Clear();
    // Result 0 became "200" above; here 1 stays "1", and 9 turns into "0".
    FromLock(Ack(kLockOpRemoteOpen, 1));
    FromLock(Ack(kLockOpRemoteOpen, 9));
    FromLock({0x04, 0x02, 0x00, 0x00, 0x00});  // no result byte: nothing to reply to
    EXPECT_EQ(Bodies(Reply("doorRemoteOpen")), (std::vector<std::string>{R"({"code":"1"})", R"({"code":"0"})"}));

    // The password never reaches the host, the local clients or a log line.
    std::lock_guard<std::mutex> l(Lock());
    for (const Message &m : Sent()) EXPECT_EQ(m.payload.find("12345678"), std::string::npos) << m.topic;
    for (const Message &m : Published()) EXPECT_EQ(m.payload.find("12345678"), std::string::npos) << m.topic;
}

TEST_F(DoorServices, TemporaryPasswordAndVerifyWaitForTheKey) {
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdAddDown,
                      Objects(R"(,"type":"PWD","pwd":"1234","begin_time":"1","end_time":"2")")),
              "200");
    EXPECT_TRUE(PrivateFrames().empty()) << "only temporary passwords are acted on";

    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdAddDown,
                      Objects(R"(,"type":"TEMP_PWD","pwd":"00001234","begin_time":"4294967297","end_time":"16")")),
              "200");
    // The temporary user 246 is cleared first; its acknowledgement asks for the key; the key sends the password.
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x07, 0x50, 0x04, 0x00, 0x03, 0x01, 0xF6, 0x00}}));
    FromLock(Ack(kLockOpUserMgr, 0));
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x60, 0x04, 0x00, 0x01, 0x00}}));
    FromLock(KeyAnswer(kK));
    Bytes temp{0x10, 0x63, 0x04, 0x00, 0x0C};
    // The key answer carries the number 0, so the mixing leaves the password at 0x1234 and only
    // the key is added. The times are cut to 32 bits: 4294967297 is 2^32 + 1 and goes out as 1,
    // while 16 stays 16. Three values of 4 bytes make the 0x0C in the head.
    for (uint32_t v : {0x1234u + kK, 1u, 16u})
        for (uint8_t x : Le32(v)) temp.push_back(x);
    EXPECT_EQ(PrivateFrames(), std::vector<Bytes>{temp});

    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdVerifyDown, Objects(R"(,"pwd":"ff")")), "none");
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x60, 0x04, 0x00, 0x01, 0x00}}));
    // The exchange is the same as for a remote open: the password ff becomes 0xFF plus the key,
    // this time in a 0x53 frame.
    FromLock(KeyAnswer(kK));
    Bytes verify{0x08, 0x53, 0x04, 0x00, 0x04};
    for (uint8_t x : Le32(0xFFu + kK)) verify.push_back(x);
    EXPECT_EQ(PrivateFrames(), std::vector<Bytes>{verify});
    Clear();
    FromLock({0x05, 0x54, 0x04, 0x00, 0x01, 0x00});
    FromLock({0x05, 0x54, 0x04, 0x00, 0x01, 0x01});
    FromLock({0x05, 0x54, 0x04, 0x00, 0x01, 0x07});
    // 0 and 1 set the code both in the object and at the top, while 7 gives "0" in the object
    // alone. All three replies carry the id, so it is still known after the first answer.
    EXPECT_EQ(Bodies(Reply("doorPwdVerify")),
              (std::vector<std::string>{R"({"code":"200"} top 200 id r1)", R"({"code":"1"} top 1 id r1)",
                                        R"({"code":"0"} id r1)"}));
}

TEST_F(DoorServices, WithoutTheLockKeyNothingWaitsAndTheHostHearsTheFailure) {
    SetKey(nullptr);
    // Remote open and verify return nothing at once and report the failure in a reply message,
    // while the password request gets its "0" as the immediate code.
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorRemoteOpenDown, Objects(R"(,"user_id":"u","ext_str":"1")")), "none");
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdVerifyDown, Objects(R"(,"pwd":"1")")), "none");
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdAddDown,
                      Objects(R"(,"type":"TEMP_PWD","pwd":"1","begin_time":"1","end_time":"2")")),
              "0");
    EXPECT_TRUE(PrivateFrames().empty());
    EXPECT_EQ(Bodies(Reply("doorRemoteOpen")), std::vector<std::string>{R"({"code":"0"})"});
    EXPECT_EQ(Bodies(Reply("doorPwdVerify")), std::vector<std::string>{R"({"code":"0"} id r1)"});
    EXPECT_TRUE(SentOn(Event("doorOpenDoor")).empty()) << "no door opened";
    // A key answer now must find no request left over from the three failed calls.
    FromLock(KeyAnswer(kK));
    EXPECT_TRUE(PrivateFrames().empty());
}

TEST_F(DoorServices, DeleteFreezeAndListUsers) {
    struct Case {
        cJSON *(*handler)(cJSON *);
        const char *ids, *code;
        std::vector<Bytes> frames;
    };
    // One id and several ids use different codes: 0x01 and 0x10 to delete, 0x20 and 0x30 to
    // freeze. Each id takes two bytes, low byte first, so 260 = 0x0104 goes out as 04 01. An empty
    // list sends no frame.
    const Case cases[] = {
        {QuvixDevice_ThingServiceDoorPwdDelDown, R"(["3"])", "none", {{0x07, 0x50, 0x04, 0, 0x03, 0x01, 3, 0}}},
        {QuvixDevice_ThingServiceDoorPwdDelDown, R"(["3","260"])", "none",
         {{0x09, 0x50, 0x04, 0, 0x05, 0x10, 3, 0, 4, 1}}},
        {QuvixDevice_ThingServiceDoorPwdDelDown, R"([])", "none", {}},
        {QuvixDevice_ThingServiceDoorPwdDelDown, R"(["2", 5])", "none", {{0x09, 0x50, 0x04, 0, 0x05, 0x10, 2, 0, 0, 0}}},
        {QuvixDevice_ThingServiceDoorPwdFreezeDown, R"(["3"])", "200", {{0x07, 0x50, 0x04, 0, 0x03, 0x20, 3, 0}}},
        {QuvixDevice_ThingServiceDoorPwdFreezeDown, R"(["3","4"])", "200",
         {{0x09, 0x50, 0x04, 0, 0x05, 0x30, 3, 0, 4, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ids);
        EXPECT_EQ(Service(c.handler, Objects(std::string(",\"local_id\":") + c.ids)), c.code);
        EXPECT_EQ(PrivateFrames(), c.frames);
    }
    std::string many = "[";
    // The first byte of the frame counts 5 + 2 * n bytes for n ids. 125 ids give 255, the largest
    // value a byte holds, and 126 would need 257.
    for (int i = 0; i < 126; ++i) many += std::string(i ? "," : "") + "\"1\"";
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdDelDown, Objects(",\"local_id\":" + many + "]")), "none");
    EXPECT_TRUE(PrivateFrames().empty()) << "more than 125 ids do not fit one frame";

    Clear();
    FromLock(Ack(kLockOpUserMgr, 0));
    FromLock(Ack(kLockOpUserMgr, 0));  // the delete was answered already
    // Deleting and freezing are acknowledged under the same operation code, so the result tells
    // them apart. 0x20 and 0x22 go to the freeze reply, the first as "200" and the second as its
    // decimal value, "34".
    FromLock(Ack(kLockOpUserMgr, 0x22));
    FromLock(Ack(kLockOpUserMgr, 0x20));
    EXPECT_EQ(Bodies(Reply("doorPwdDel")), std::vector<std::string>{R"({"code":"200"} top 200 id r1)"});
    EXPECT_EQ(Bodies(Reply("doorPwdFreeze")), (std::vector<std::string>{R"({"code":"34"})", R"({"code":"200"})"}));

    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdGetDown, Objects("")), "200");
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x51, 0x04, 0x00, 0x01, 0x01}}));
    Clear();
    // Entries PWD 5, TEMP_PWD 6, a type-1 entry left out; a payload length past the frame is read within it.
    FromLock({0x0B, 0x52, 0x04, 0x00, 0x07, 0x01, 0x05, 0x00, 0x06, 0x20, 0x07, 0x10});
    // Each entry has two bytes: the first carries the id, and the high four bits of the second
    // give the type. 0x20 is type 2, TEMP_PWD; 0x30 is type 3, CARD; 0xF0 is type 15, TOUCH_ID.
    // This frame announces 64 bytes but holds two entries, and just those are reported.
    FromLock({0x09, 0x52, 0x04, 0x00, 0x40, 0x01, 0x09, 0xF0, 0x01, 0x30});
    EXPECT_EQ(Bodies(Reply("doorPwdGet")),
              (std::vector<std::string>{R"({"data":[{"type":"PWD","local_id":"5"},{"type":"TEMP_PWD","local_id":"6"}]})",
                                        R"({"data":[{"type":"TOUCH_ID","local_id":"9"},{"type":"CARD","local_id":"1"}]})"}));
    // Each list is also sent as a property. Its value is JSON text inside a JSON string, hence the
    // escaped quotes in the expected status.
    auto ups = SentOn("/base/gw_id/thing/property/up");
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(StatusOf(ups[0]),
              R"([{"key":"through_data1","value":"{\"key\":\"PwdGetReply\",\"value\":[{\"type\":\"PWD\",\"local_id\":\"5\"},{\"type\":\"TEMP_PWD\",\"local_id\":\"6\"}]}"}])");
}

TEST_F(DoorServices, LockEvents) {
    // The address is stored lowest byte first; written from the high end it reads
    // 00124b001f2e3d01.
    uint8_t mac[8] = {1, 0x3d, 0x2e, 0x1f, 0x00, 0x4b, 0x12, 0x00};
    struct OpenCase {
        int source, code, user;
        const char *body;
    };
    // The REMOTE event takes its user_id from this global, because the call itself passes only the
    // lock's numeric user.
    std::snprintf(user_id_str, sizeof user_id_str, "u9");
    // For source 0 the user number decides the type: 246 is the temporary user and gives TEMP_PWD,
    // while 3 gives PWD.
    const OpenCase opens[] = {
        {0, 2, 3, R"({"type":"PWD","local_id":"3","OperationEventCode":2})"},
        {0, 2, 246, R"({"type":"TEMP_PWD","local_id":"246","OperationEventCode":2})"},
        {2, 1, 0, R"({"type":"KEY","local_id":"0","OperationEventCode":1})"},
        {3, 1, 4, R"({"type":"CARD","local_id":"4","OperationEventCode":1})"},
        {15, 1, 5, R"({"type":"TOUCH_ID","local_id":"5","OperationEventCode":1})"},
        {16, 1, 0, R"({"type":"REMOTE","user_id":"u9","local_id":"0","OperationEventCode":1})"},
        {0xFF, 1, 0, R"({"type":"NULL","local_id":"0","OperationEventCode":1})"},
    };
    for (const OpenCase &c : opens) {
        Clear();
        QuvixDevice_ThingEventDoorOpenDoorUp(mac, 1, 0x0101, 0, c.source, c.code, c.user, 0);
        EXPECT_EQ(Bodies(Event("doorOpenDoor")), std::vector<std::string>{c.body}) << c.source;
        // Every source but the remote one also sends the user as a property.
        auto ups = SentOn("/base/gw_id/thing/property/up");
        EXPECT_EQ(ups.size(), c.source == 16 ? 0u : 1u) << c.source;
        if (!ups.empty()) {
            EXPECT_EQ(StatusOf(ups[0]), "[{\"key\":\"local_id\",\"value\":\"" + std::to_string(c.user) + "\"}]");
        }
    }
    // A refused remote unlock: the remote-open reply (after its REMOTE event) comes before the RF event.
    Clear();
    QuvixDevice_ThingEventDoorOpenDoorUp(mac, 1, 0x0101, 0, 1, 5, 0, 0);
    EXPECT_EQ(Topics(), (std::vector<std::string>{Event("doorOpenDoor"), Reply("doorRemoteOpen"),
                                                  "/base/gw_id/thing/property/up", Event("doorOpenDoor")}));
    EXPECT_EQ(Bodies(Reply("doorRemoteOpen")), std::vector<std::string>{R"({"code":"1"})"});
    // The last event is the RF one; the first on this topic is the REMOTE event that goes with the
    // reply.
    EXPECT_EQ(Bodies(Event("doorOpenDoor")).back(), R"({"type":"RF","local_id":"0","OperationEventCode":5})");

    struct ChangeCase {
        int source, code, user;
        const char *body;
    };
    // The meaning of a code depends on the source. 5 is ADD for source 3 but empty for source 2,
    // and 2 is ADD for source 0 but empty for source 3. For 0xFF the change_type key is left out
    // altogether.
    const ChangeCase changes[] = {
        {0, 2, 246, R"({"local_id":"246","type":"TEMP_PWD","change_type":"ADD"})"},
        {0, 0xBB, 3, R"({"local_id":"3","type":"PWD","change_type":"DEL"})"},
        {1, 4, 3, R"({"local_id":"3","type":"RF","change_type":"CHANGE"})"},
        {2, 5, 3, R"({"local_id":"3","type":"KEY","change_type":""})"},
        {3, 5, 3, R"({"local_id":"3","type":"CARD","change_type":"ADD"})"},
        {3, 2, 3, R"({"local_id":"3","type":"CARD","change_type":""})"},
        {15, 0xAB, 3, R"({"local_id":"3","type":"TOUCH_ID","change_type":"DEL"})"},
        {0xFF, 2, 3, R"({"local_id":"3","type":""})"},
    };
    for (const ChangeCase &c : changes) {
        Clear();
        QuvixDevice_ThingEventDoorPwdChangeUp(mac, 1, 0x0101, 0, c.source, c.code, c.user, 0, 0, 0);
        EXPECT_EQ(Bodies(Event("doorPwdChange")), std::vector<std::string>{c.body}) << c.source << "/" << c.code;
    }
    Clear();
    QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(mac, 1, 0x0101, 4);
    QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp(mac, 1, 0x0101, 0xD8);
    // The empty object means that these events carry nothing but the node keys that Bodies
    // removes.
    EXPECT_EQ(Bodies(Event("doorPwdInputMaxError")), std::vector<std::string>{"{}"});
    EXPECT_EQ(Bodies(Event("doorNormalOpenTimeError")), std::vector<std::string>{"{}"});

    // An endpoint without a device record, or a MAC without a node: nothing.
    Clear();
    uint8_t stranger[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    QuvixDevice_ThingEventDoorOpenDoorUp(mac, 9, 0x0101, 0, 0, 2, 3, 0);
    QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(stranger, 1, 0x0101, 4);
    // The link down: built and dropped.
    unixClientConnectStatus = 0;
    QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(mac, 1, 0x0101, 4);
    unixClientConnectStatus = 1;
    // One check covers all the calls since the last Clear: the unknown endpoint, the unknown
    // address and the link that was down.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DoorServices, BadRequestsAndRequestsForOtherFunctionsChangeNothing) {
    Device(2, 1);
    const std::string lamp = Node(2, 1, 0x0202, "light.dimming");
    struct Case {
        cJSON *(*handler)(cJSON *);
        std::string payload, code;
    };
    // The object has the fields of all the services at once, so a refusal can only come from the
    // node being a lamp and not from a missing field.
    const std::string lampObjects = R"({"id":"x","objects":[{"sid":")" + lamp + R"(","local_id":["1"],"user_id":"u","ext_str":"1","pwd":"1","type":"TEMP_PWD","begin_time":"1","end_time":"2"}]})";
    // A request without an array named objects gets "100". Past that point the handlers return
    // their usual code, "200" or none, even when they act on nothing, so the checks after the loop
    // are what prove that nothing happened.
    const Case cases[] = {
        {QuvixDevice_ThingServiceDoorRemoteOpenDown, "[1]", "100"},
        {QuvixDevice_ThingServiceDoorPwdAddDown, R"({"id":"1"})", "100"},
        {QuvixDevice_ThingServiceDoorPwdGetDown, R"({"objects":{}})", "100"},
        {QuvixDevice_ThingServiceDoorPwdFreezeDown, Objects(R"(,"local_id":"3")"), "200"},  // not an array
        {QuvixDevice_ThingServiceDoorRemoteOpenDown, Objects(R"(,"user_id":"u")"), "none"},  // no password
        {QuvixDevice_ThingServiceDoorPwdVerifyDown, R"({"objects":[{"sid":"1401"}]})", "none"},
        {QuvixDevice_ThingServiceDoorRemoteOpenDown, lampObjects, "none"},
        {QuvixDevice_ThingServiceDoorPwdAddDown, lampObjects, "200"},
        {QuvixDevice_ThingServiceDoorPwdDelDown, lampObjects, "none"},
        {QuvixDevice_ThingServiceDoorPwdFreezeDown, lampObjects, "200"},
        {QuvixDevice_ThingServiceDoorPwdGetDown, lampObjects, "200"},
        {QuvixDevice_ThingServiceDoorPwdVerifyDown, lampObjects, "none"},
    };
    for (const Case &c : cases) EXPECT_EQ(Service(c.handler, c.payload), c.code) << c.payload;
    EXPECT_TRUE(PrivateFrames().empty());
    // An answer with a valid key would release a waiting request as a frame, so silence here shows
    // that no slot was filled.
    FromLock(KeyAnswer(kK));
    EXPECT_TRUE(PrivateFrames().empty()) << "nothing waited for a key";
    EXPECT_TRUE(Sent().empty());
    {
        std::lock_guard lock(operate_sid_list_mutex);
        cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList);
        // The pointer is cleared under the same lock as the delete, so the handler meets a null
        // table and not freed memory.
        g_MappingTableZbInfoAndSidInfoJsonList = nullptr;
    }
    EXPECT_EQ(Service(QuvixDevice_ThingServiceDoorPwdGetDown, Objects("")), "100") << "no mapping table";
}

TEST_F(DoorServices, APropertyReadOfTheLocksPrivateStateSendsItsQueries) {
    // The read goes by the attributes recorded for the node, so both keys have to be in its list
    // before the request is made.
    cJSON *attributes = cJSON_GetObjectItem(SidInfo(sid_), "attributes");
    for (const char *k : {"normal_open", "door_volume"}) {
        cJSON *a = cJSON_CreateObject();
        cJSON_AddStringToObject(a, "key", k);
        // The array takes ownership of the new object, so it must not be freed here.
        cJSON_AddItemToArray(attributes, a);
    }
    JsonPtr read(cJSON_Parse((R"({"id":"1","objects":[{"sid":")" + sid_ + "\"}]}").c_str()));
    {
        std::lock_guard lock(operate_sid_list_mutex);
        JsonPtr reply(QuvixDevice_ThingPropertyRead(read.get()));
    }
    // Each with the next private frame id, never 0.
    EXPECT_EQ(PrivateFrames(), (std::vector<Bytes>{{0x05, 0x57, 0x04, 0x01, 0x01, 0x10},
                                                   {0x05, 0x55, 0x04, 0x02, 0x01, 0xAA}}));
}
}  // namespace
