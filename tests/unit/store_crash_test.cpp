// Kills a process that appends, deletes and consolidates at random moments: what it was told is stored must be
// there after every restart, and the table file must never be lost. Then the same for the tables' own writers:
// logic rules, groups and door-lock users changed over and over (each rewrite may rewrite the whole file), and the
// names of a device renamed while its group answers rewrite the same lines on another thread, each through the
// operation the daemon calls for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <cjson/cJSON.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "automation/logic_state.h"
#include "devices/device_names.h"
#include "platform/paths.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/doorlock_user_table.h"
#include "store/ep_groups.h"
#include "store/group_table.h"
#include "store/list_guard.h"
#include "store/logic_list.h"
#include "store/logic_table.h"
#include "store/record_engine.h"
#include "store/store_ports.h"
#include "zcl/zcl_groups.h"

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;

int KeyFirstNumber(const char *line, const void *key) {
    parsingResult_t r;
    const char *p = line + 1;
    uint32_t v = 0;
    sdb_txt_parser_get_numeric_field(&p, &v, 4, false, &r);
    if (!sdb_ParseAccepted(r)) return 3;
    return v == *static_cast<const uint32_t *>(key) ? 0 : 2;
}

std::string Line(uint32_t id) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%9u , \"record %u with some text to make the file grow\"\n", id, id);
    return buf;
}

// The child: open with consolidation, then append new ids and delete every third one it added, acknowledging each
// step on the pipe only after the engine said it was done (+id added, -id deleted).
[[noreturn]] void Worker(const std::string &path, uint32_t firstId, int ackFd) {
    for (uint32_t id = firstId;; ) {
        DbHandle db = sdb_init_db(path.c_str());
        if (!db || !sdb_consolidate_db(&db)) _exit(2);
        for (int i = 0; i < 40; ++i, ++id) {
            if (!sdb_add_record(db.get(), Line(id).c_str())) _exit(3);
            int32_t ack = static_cast<int32_t>(id);
            if (write(ackFd, &ack, sizeof ack) != sizeof ack) _exit(4);
            if (id % 3 == 0 && sdb_delete_record(db.get(), &id, KeyFirstNumber)) {
                ack = -static_cast<int32_t>(id);
                if (write(ackFd, &ack, sizeof ack) != sizeof ack) _exit(4);
            }
        }
        sdb_release_db(&db);
    }
}

std::set<uint32_t> LiveIds(const std::string &path) {
    DbHandle db = sdb_init_db(path.c_str());
    EXPECT_TRUE(db) << "the table must still open";
    std::set<uint32_t> ids;
    if (!db) return ids;
    long ctx = 0;
    while (const char *line = sdb_get_record(db.get(), nullptr, nullptr, &ctx)) {
        parsingResult_t r;
        const char *p = line + 1;
        uint32_t v = 0;
        sdb_txt_parser_get_numeric_field(&p, &v, 4, false, &r);
        ids.insert(v);
    }
    return ids;
}

// A table file, and the device file, which is consolidated under its own content rule and must never be missing.
class StoreCrash : public ::testing::TestWithParam<const char *> {};

TEST_P(StoreCrash, AcknowledgedChangesSurviveKillsDuringAppendsAndConsolidation) {
    char tmpl[] = "/tmp/store_crash_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + GetParam();
    fs::create_directories(fs::path(path).parent_path());
    std::mt19937 rng(12345);
    std::set<uint32_t> expected;
    uint32_t nextId = 1;
    for (int round = 0; round < 40; ++round) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(p[0]);
            Worker(path, nextId, p[1]);
        }
        close(p[1]);
        int32_t ack;
        uint32_t lastAdded = 0;
        auto take = [&](int32_t a) {
            if (a > 0) {
                lastAdded = static_cast<uint32_t>(a);
                expected.insert(lastAdded);
                nextId = lastAdded + 1;
            } else {
                expected.erase(static_cast<uint32_t>(-a));
            }
        };
        // Every change waits for the medium, so its time varies with the machine: the kill falls a random moment
        // after a random number of acknowledged steps (none: during the open and its consolidation).
        int steps = std::uniform_int_distribution<int>(0, 5)(rng);
        for (int i = 0; i < steps && read(p[0], &ack, sizeof ack) == sizeof ack; ++i) take(ack);
        usleep(std::uniform_int_distribution<int>(0, 8000)(rng));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker failed on its own: " << WEXITSTATUS(status);
        while (read(p[0], &ack, sizeof ack) == sizeof ack) take(ack);
        close(p[0]);
        std::set<uint32_t> live = LiveIds(path);
        for (auto it = expected.begin(); it != expected.end();) {
            if (live.count(*it)) {
                ++it;
                continue;
            }
            // Only a delete in flight at the kill may have landed without its acknowledgement.
            ASSERT_TRUE(*it == lastAdded && *it % 3 == 0) << "acknowledged record " << *it << " lost in round " << round;
            it = expected.erase(it);
        }
        for (uint32_t id : live) {
            if (expected.count(id)) continue;
            // Only the append in flight at the kill may show without its acknowledgement.
            ASSERT_EQ(id, nextId) << "record " << id << " appeared in round " << round;
            expected.insert(id);
            nextId = id + 1;
        }
    }
    fs::remove_all(dir);
    // The kill moments are wall-clock times; under qemu-user or a sanitizer the worker gets through a few times fewer
    // steps, and on a loaded machine it may not reach the count. Every safety check above has run by then.
    if (expected.size() <= 40u && (std::getenv("MESHHUBD_EMULATED") || kSanitized)) {
        GTEST_SKIP() << "progress not judged in a slowed build: " << expected.size() << " acknowledged changes";
    }
    EXPECT_GT(expected.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreCrash,
                         ::testing::Values("/ZbGwScenelistFile.dat", "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"));


// ---- the tables' writers ----

// A small floor, so a worker's changes rewrite the whole file many times between the kills.
constexpr long kWorkerRewriteFloor = 1024;
constexpr int kKeys = 4;
constexpr int kTableRounds = 30;

// The number in a value text "v<n>"; -1 for anything else.
int32_t ValueOf(const char *text) {
    if (text == nullptr || text[0] != 'v') return -1;
    char *end = nullptr;
    long v = std::strtol(text + 1, &end, 10);
    return end != text + 1 && *end == '\0' ? static_cast<int32_t>(v) : -1;
}

template <size_t N>
void SetValue(char (&dst)[N], int32_t v) {
    std::snprintf(dst, N, "v%d", v);
}

// A table as its writers change it: key k (1..kKeys) holds the value of its last change.
struct KeyedTable {
    const char *name;
    const char *file;
    void (*open)(const char *path);  // open (with its consolidation) and load into the list
    void (*close)();
    void (*seed)(uint16_t key);                 // a record with value 0, in the list and the file
    bool (*change)(uint16_t key, int32_t value);  // the listed record takes the value and is stored
    std::vector<std::pair<uint16_t, int32_t>> (*listed)();
};

const uint8_t kLockMac[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

const KeyedTable kKeyedTables[] = {
    {"logic", "/home/qdu/qzkDat/ZbGwLogiclistFile.dat",
     [](const char *path) {
         LogicListInitDatabase(path);
         dblogic_LoadDBToMem();
     },
     logicList_CloseDatabase,
     [](uint16_t key) {
         LogicRecord_t l;
         l.LogicId = key;
         SetValue(l.Name, 0);
         LogicNode n = logic_DeepCopy(l);
         LogicListAddLogic(n);
         LogicDbAddLogic(n.get());
     },
     [](uint16_t key, int32_t value) {
         LogicNode l = LogicListGetRecordById(key);
         if (!l) return false;
         // A run storing its state, and a replace storing the rule again under its id.
         if (value % 2 == 1) {
             SetValue(l->Name, value);
             return LogicDbAddLogic(l.get());
         }
         LogicStateHold hold;
         SetValue(l->Name, value);
         return logic_SaveLocked(*l);
     },
     [] {
         std::vector<std::pair<uint16_t, int32_t>> out;
         for (LogicNode l = logicList_Head(); l; l = l->next) out.emplace_back(l->LogicId, ValueOf(l->Name));
         return out;
     }},
    {"group", "/home/qdu/qzkDat/ZbGwGrouplistFile.dat",
     [](const char *path) {
         groupListInitDatabase(path);
         groupListToMemory();
     },
     groupList_CloseDatabase,
     [](uint16_t key) {
         auto g = std::make_shared<groupRecord_t>();
         g->id = key;
         g->name = "v0";
         GroupListAddGroup(g);
         groupDbAddGroup(g.get());
     },
     [](uint16_t key, int32_t value) {
         // The client's rename (command 203), which stores the group again.
         cJSON *data = cJSON_CreateObject();
         cJSON_AddStringToObject(data, "GroupName", ("v" + std::to_string(value)).c_str());
         Device_ZCLGroupSetGroupName(0, key, data);
         cJSON_Delete(data);
         return true;
     },
     [] {
         std::vector<std::pair<uint16_t, int32_t>> out;
         std::lock_guard<std::mutex> lock(groupList_Lock());
         for (GroupNode g = groupList_Head(); g; g = g->next) out.emplace_back(g->id, ValueOf(g->name.c_str()));
         return out;
     }},
    {"door-lock user", "/home/qdu/qzkDat/doorlockUserInfoFile.dat",
     [](const char *path) {
         dbdoorlockUserInfoInitDatabase(path);
         dbdoorlockUserInfoLoadDBToMemList();
     },
     doorlockUserInfo_CloseDatabase,
     [](uint16_t key) {
         auto u = std::make_shared<doorlockUserInfoRecord_t>();
         u->UserId = key;
         std::memcpy(u->MAC, kLockMac, 8);
         u->EP = 1;
         SetValue(u->UserName, 0);
         dbdoorlockUserInfoAddRecordToMemListHead(u);
         dbdoorlockUserInfoAddRecordToDB(u.get());
     },
     [](uint16_t key, int32_t value) {
         std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
         DoorlockUserNode u = dbdoorlockUserInfoGetRecordByMACEPUserIdLocked(kLockMac, 1, key);
         if (!u) return false;
         SetValue(u->UserName, value);
         return dbdoorlockUserInfoRewriteRecordToDB(u.get());
     },
     [] {
         std::vector<std::pair<uint16_t, int32_t>> out;
         std::lock_guard<std::mutex> lock(doorlockUserInfo_Lock());
         for (DoorlockUserNode u = g_doorlockUserInfoHead; u; u = u->next) out.emplace_back(u->UserId, ValueOf(u->UserName));
         return out;
     }},
};

uint16_t KeyOf(int32_t value) { return static_cast<uint16_t>(1 + value % kKeys); }

// The child: changes the keys in turn with rising values, acknowledging each once its writer returned.
[[noreturn]] void KeyedWorker(const KeyedTable &t, const std::string &path, int32_t first, int ackFd) {
    sdb_SetRewriteFloorForTest(kWorkerRewriteFloor);
    t.open(path.c_str());
    for (int32_t v = first;; ++v) {
        if (!t.change(KeyOf(v), v)) _exit(3);
        if (write(ackFd, &v, sizeof v) != sizeof v) _exit(4);
    }
}

// Runs a worker, kills it at a random moment and hands back what it acknowledged.
template <typename Work>
std::vector<int32_t> KillAtRandom(std::mt19937 &rng, Work work, bool *signaled) {
    int p[2];
    std::vector<int32_t> acks;
    if (pipe(p) != 0) return acks;
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        work(p[1]);
    }
    close(p[1]);
    int32_t ack;
    int steps = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < steps && read(p[0], &ack, sizeof ack) == sizeof ack; ++i) acks.push_back(ack);
    usleep(std::uniform_int_distribution<int>(0, 6000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    *signaled = WIFSIGNALED(status);
    while (read(p[0], &ack, sizeof ack) == sizeof ack) acks.push_back(ack);
    close(p[0]);
    return acks;
}

class TableCrash : public ::testing::TestWithParam<KeyedTable> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_crash_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        saved_ = store_UpPorts();
        StoreUpPorts ports = saved_;
        ports.TimeLogic_AddTimeLogic = nullptr;  // the tables alone: no timers, no thing model
        ports.QuvixDevice_DeviceGroupControlUpgrade = nullptr;
        store_SetUpPorts(ports);
    }
    void TearDown() override {
        store_SetUpPorts(saved_);
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_;
    StoreUpPorts saved_{};
};

TEST_P(TableCrash, NoAcknowledgedChangeIsLostRevertedOrDuplicated) {
    const KeyedTable &t = GetParam();
    const std::string path = platform_Path(t.file);
    t.open(path.c_str());
    for (uint16_t k = 1; k <= kKeys; ++k) t.seed(k);
    t.close();
    std::map<uint16_t, int32_t> expected;
    for (uint16_t k = 1; k <= kKeys; ++k) expected[k] = 0;
    std::mt19937 rng(2027);
    int32_t next = 1;
    int acknowledged = 0;
    for (int round = 0; round < kTableRounds; ++round) {
        bool signaled = false;
        std::vector<int32_t> acks =
            KillAtRandom(rng, [&](int fd) { KeyedWorker(t, path, next, fd); }, &signaled);
        ASSERT_TRUE(signaled) << "the worker failed on its own in round " << round;
        for (int32_t v : acks) expected[KeyOf(v)] = v;
        acknowledged += static_cast<int>(acks.size());
        const int32_t inFlight = acks.empty() ? next : acks.back() + 1;
        t.open(path.c_str());
        std::vector<std::pair<uint16_t, int32_t>> listed = t.listed();
        t.close();
        std::map<uint16_t, int> seen;
        for (const auto &[key, value] : listed) {
            ++seen[key];
            // The last acknowledged value, or the change in flight at the kill; never an older one.
            const bool landed = key == KeyOf(inFlight) && value == inFlight;
            ASSERT_TRUE(value == expected[key] || landed)
                << t.name << " " << key << " holds v" << value << ", acknowledged v" << expected[key] << " (round "
                << round << ")";
            expected[key] = value;
        }
        for (uint16_t k = 1; k <= kKeys; ++k) ASSERT_EQ(seen[k], 1) << t.name << " " << k << " in round " << round;
        next = inFlight + 1;
    }
    if (acknowledged <= kTableRounds && (std::getenv("MESHHUBD_EMULATED") || kSanitized)) {
        GTEST_SKIP() << "progress not judged in a slowed build: " << acknowledged << " acknowledged changes";
    }
    EXPECT_GT(acknowledged, kTableRounds);
}

INSTANTIATE_TEST_SUITE_P(Tables, TableCrash, ::testing::ValuesIn(kKeyedTables),
                         [](const ::testing::TestParamInfo<KeyedTable> &i) {
                             std::string n = i.param.name;
                             for (char &c : n)
                                 if (c == ' ' || c == '-') c = '_';
                             return n;
                         });

// The device: two endpoints renamed as a client does (command 100) while their Add and Remove Group answers come in
// on another thread, each rewriting the same lines. Acknowledgements: n > 0 a rename to "v<n>", n < 0 group step
// -n done.
const uint8_t kDeviceMac[8] = {0x4F, 0x3E, 0x2D, 0x1C, 0x00, 0x4B, 0x12, 0x00};
constexpr char kDeviceMacText[] = "00124b001c2d3e4f";
constexpr char kDeviceFile[] = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat";

struct GroupStep {
    uint8_t endpoint;
    uint16_t group;
    bool add;
};
// Step j (from 1): every (endpoint, group) pair in turn, added in one pass and removed in the next.
GroupStep StepOf(int32_t j) {
    const int32_t i = j - 1;
    return {static_cast<uint8_t>(1 + i % 2), static_cast<uint16_t>(1 + (i / 2) % 3), (i / 6) % 2 == 0};
}

[[noreturn]] void DeviceWorker(const std::string &path, int32_t firstName, int32_t firstStep, int ackFd) {
    sdb_SetRewriteFloorForTest(kWorkerRewriteFloor);
    devListInitDatabase(path.c_str());
    dbdevice_LoadDBToMemDeviceList();
    std::thread answers([&] {
        for (int32_t j = firstStep;; ++j) {
            const GroupStep s = StepOf(j);
            ZigbeeNode n = GetZigbeeDevByMacEpoint(kDeviceMac, s.endpoint);
            if (!n) _exit(5);
            if (s.add) dbdevice_EPDeviceUpgradeGroupInfo(n.get(), s.group, 0);
            else dbdevice_EPDeviceDeleteGroupInfo(n.get(), s.group);
            const int32_t ack = -j;
            if (write(ackFd, &ack, sizeof ack) != sizeof ack) _exit(4);
        }
    });
    char mac[17];
    std::memcpy(mac, kDeviceMacText, sizeof mac);
    for (int32_t v = firstName;; ++v) {
        cJSON *data = cJSON_CreateObject();
        cJSON_AddStringToObject(data, "MacName", ("v" + std::to_string(v)).c_str());
        Device_ModifyMacName(0, mac, data);
        cJSON_Delete(data);
        if (write(ackFd, &v, sizeof v) != sizeof v) _exit(4);
    }
}

TEST_F(TableCrash, DeviceNamesAndGroupAnswersInParallelLoseNothing) {
    const std::string path = platform_Path(kDeviceFile);
    devListInitDatabase(path.c_str());
    for (uint8_t ep : {1, 2}) {
        epInfo_t e;
        std::memcpy(e.MacAddr, kDeviceMac, 8);
        e.endpoint = ep;
        e.ZigbeeType = 1;
        std::strcpy(e.MacName, "v0");
        ASSERT_TRUE(dbdevice_DBZBDeviceListAdd(&e));
    }
    devList_CloseDatabase();
    int32_t nextName = 1, nextStep = 1;
    std::map<uint8_t, int32_t> name{{1, 0}, {2, 0}};             // acknowledged names
    std::map<std::pair<uint8_t, uint16_t>, bool> member;  // acknowledged memberships
    std::mt19937 rng(4242);
    int renames = 0, steps = 0;
    for (int round = 0; round < kTableRounds; ++round) {
        bool signaled = false;
        std::vector<int32_t> acks =
            KillAtRandom(rng, [&](int fd) { DeviceWorker(path, nextName, nextStep, fd); }, &signaled);
        ASSERT_TRUE(signaled) << "the worker failed on its own in round " << round;
        int32_t lastName = -1, lastStep = -1;
        for (int32_t a : acks) {
            if (a > 0) {
                lastName = name[1] = name[2] = a;
                ++renames;
            } else {
                lastStep = -a;
                const GroupStep s = StepOf(lastStep);
                member[std::make_pair(s.endpoint, s.group)] = s.add;
                ++steps;
            }
        }
        const int32_t nameInFlight = lastName < 0 ? nextName : lastName + 1;
        const int32_t stepInFlight = lastStep < 0 ? nextStep : lastStep + 1;
        const GroupStep pending = StepOf(stepInFlight);
        devList_Clear();
        devListInitDatabase(path.c_str());
        ASSERT_EQ(dbdevice_LoadDBToMemDeviceList(), 2) << "round " << round;
        for (uint8_t ep : {1, 2}) {
            ZigbeeNode n = GetZigbeeDevByMacEpoint(kDeviceMac, ep);
            ASSERT_TRUE(n);
            // The acknowledged name, or the rename in flight (written one endpoint after the other).
            const int32_t stored = ValueOf(n->ZigbeeDev->MacName);
            ASSERT_TRUE(stored == name[ep] || stored == nameInFlight)
                << "endpoint " << int(ep) << " holds v" << stored << ", acknowledged v" << name[ep] << " (round "
                << round << ")";
            name[ep] = stored;
            for (uint16_t g = 1; g <= 3; ++g) {
                bool held = false;
                for (const GroupInfoSt &gi : n->ZigbeeDev->GroupInfo) held |= gi.GroupId == g;
                const auto key = std::make_pair(ep, g);
                const bool landed = pending.endpoint == ep && pending.group == g && held == pending.add;
                ASSERT_TRUE(held == member[key] || landed) << "endpoint " << int(ep) << " group " << g
                                                          << (held ? " held" : " not held") << " (round " << round
                                                          << ")";
                member[key] = held;
            }
        }
        devList_Clear();
        devList_CloseDatabase();
        nextName = nameInFlight + 1;
        nextStep = stepInFlight + 1;
    }
    if (renames + steps <= kTableRounds && (std::getenv("MESHHUBD_EMULATED") || kSanitized)) {
        GTEST_SKIP() << "progress not judged in a slowed build: " << renames + steps << " acknowledged changes";
    }
    EXPECT_GT(renames, kTableRounds / 2);
    EXPECT_GT(steps, kTableRounds / 2);
}
}  // namespace
