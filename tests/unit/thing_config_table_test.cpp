// Product tables: loading the table directory, the look-ups by model identifier, and commands 185 to 187.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "thing/model/config_table.h"
#include "thing/model/thing_state.h"

namespace {

// Each test writes tables into its own directory, points MESHHUBD_DEVICE_TABLE at it, loads it
// through Load and then checks look-ups or published replies. BrokerAll takes the place of the
// broker port and keeps what the commands publish in sPublished, which Reply searches by topic.
// Files have to be written before Load, and the look-ups are made with operate_sid_list_mutex
// held. SetUp and TearDown swap the ports, the setting and the directory in and out around each
// test.
std::vector<std::pair<std::string, std::string>> sPublished;

// The payload is copied by its given length, so it needs no terminating zero and the record
// outlives the caller's buffer. DebugRsp messages are dropped, so a debug line can't be counted as
// a reply.
void BrokerAll(char *payload, int len, char *topic, unsigned short) {
    if (std::strcmp(topic, "DebugRsp") != 0) sPublished.emplace_back(topic, std::string(payload, static_cast<size_t>(len)));
}

class ThingConfigTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's tables.
        dir_ = std::filesystem::temp_directory_path() / ("thing-tables-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left. The directory is not
        // created here, so a test can see whether the load creates it.
        std::filesystem::remove_all(dir_);
        outside_ = dir_.string() + "-outside";
        setenv("MESHHUBD_DEVICE_TABLE", dir_.c_str(), 1);
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        saved_ = fanout_SetPortsForTest(ports);
        sPublished.clear();
    }
    void TearDown() override {
        ConfigTable_ResetForTest();
        fanout_SetPortsForTest(saved_);
        unsetenv("MESHHUBD_DEVICE_TABLE");
        std::filesystem::remove_all(dir_);
    }
    // The stream is a temporary, so the file is flushed and closed before the method returns and a
    // following Load reads the full text.
    void Table(const std::string &name, const std::string &json) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / name) << json;
    }
    // The path argument names no table directory; the tables that the tests expect come from the
    // directory in the environment variable.
    static int Load() { return ConfigTable_ReadAllTable("/unused", 7); }
    // Returns the first match in publishing order, or null when no topic contains the text or the
    // payload doesn't parse. The caller owns the tree and has to free it with cJSON_Delete.
    static cJSON *Reply(const char *topic) {
        for (auto &[t, p] : sPublished)
            if (t.find(topic) != std::string::npos) return cJSON_Parse(p.c_str());
        return nullptr;
    }
    std::filesystem::path dir_, outside_;
    FanoutPorts saved_{};
};

std::string Product(int i) { return R"({"product_type":"P)" + std::to_string(i) + R"(","sid":[]})"; }

TEST_F(ThingConfigTable, AMissingDirectoryIsCreatedAndAnswersNotFound) {
    EXPECT_EQ(Load(), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::lock_guard lock(operate_sid_list_mutex);
    // An unknown product gives -1 from the match but 0 from the count, so the count alone can't
    // tell it from a product with an empty sid list.
    EXPECT_EQ(ConfigTable_MatchProductType("P1"), -1);
    EXPECT_EQ(ConfigTable_get_spk_num("P1"), 0);
    EXPECT_EQ(ConfigTable_TableDir(), dir_.string() + "/");
}

TEST_F(ThingConfigTable, LoadStopsAfterTheHundredAndFirstTable) {
    // t1000 to t1099 hold P0 to P99: exactly 100 tables, which still load with result 0.
    for (int i = 0; i < 100; ++i) Table("t" + std::to_string(1000 + i) + ".json", Product(i));
    Table("notes.txt", "plain text");  // skipped, not counted
    // The content is a well-formed table, so P999 can be absent later only because of the file's
    // name.
    Table(".hidden", Product(999));
    EXPECT_EQ(Load(), 0);
    Table("t2000.json", Product(100));
    EXPECT_EQ(Load(), -1);
    std::lock_guard lock(operate_sid_list_mutex);
    // 101 and not 201: the second load replaces the list of the first instead of adding to it.
    EXPECT_EQ(cJSON_GetArraySize(g_DeviceConfigList), 101);
    EXPECT_EQ(ConfigTable_MatchProductType("P100"), 0);  // the 101st is loaded all the same
    EXPECT_EQ(ConfigTable_MatchProductType("P999"), -1);
}

TEST_F(ThingConfigTable, LookUpsOfAProduct) {
    // Entry 0 has a model with a leading zero and no ep, entry 1 has both fields, and entry 2 has
    // no model, so each index below meets a different case.
    Table("a.json", R"({"product_type":"ACME","sid":[{"modelOfThings":"0201","spk":"odd.kind"},
                      {"modelOfThings":"513","spk":"light.switch","ep":2},{"spk":"no.kind"}]})");
    Table("b.json", R"({"product_type":"ACME","sid":[{"modelOfThings":"514","spk":"second.table"}]})");
    Load();
    std::lock_guard lock(operate_sid_list_mutex);
    EXPECT_EQ(ConfigTable_get_spk_num("ACME"), 3);
    int ep = 9;
    EXPECT_EQ(ConfigTable_modelOfThings("ACME", 0, &ep), 201);  // decimal, not the kind 0x0201
    // An entry without ep leaves the caller's value as it was, so a caller needs a default in
    // place before the call.
    EXPECT_EQ(ep, 9);
    EXPECT_EQ(ConfigTable_modelOfThings("ACME", 1, &ep), 0x0201);
    EXPECT_EQ(ep, 2);
    // A missing model and an unknown product both give -1, while an index past the last entry
    // gives 0.
    EXPECT_EQ(ConfigTable_modelOfThings("ACME", 2, &ep), -1);
    EXPECT_EQ(ConfigTable_modelOfThings("ACME", 3, &ep), 0);
    EXPECT_EQ(ConfigTable_modelOfThings("OTHER", 0, &ep), -1);
    char spk[64] = "untouched";
    // 0x0201 is 513, so entry 0, read as 201, is passed over and entry 1 supplies the name.
    EXPECT_EQ(ConfigTable_GetSpkByProductType("ACME", spk, 0x0201), 0);
    EXPECT_STREQ(spk, "light.switch");
    EXPECT_EQ(ConfigTable_GetSpkByProductType("ACME", spk, 514), -1);  // the first table of the product wins
}

TEST_F(ThingConfigTable, CommandsListLocateAndRemoveOnlyTableFiles) {
    Table("a.json", Product(1));
    Table("b \"x\".json", Product(2));
    Table(".hidden", "{}");
    std::filesystem::create_directories(outside_);
    // A real file beside the table directory: a removal that followed the ../ in the request would
    // delete it, and the check after the loop would show that.
    std::ofstream(outside_ / "x.json") << "{}";
    Load();

    ConfigTable_GetTableAllFileName(0);
    cJSON *list = Reply("Lqi/GetDeviceLqi_Respon");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(list, "Data_ID")->valueint, 0);
    EXPECT_EQ(cJSON_GetObjectItem(list, "Num")->valueint, 2);
    // Each element is an object keyed by its own position as text, so element 1 is read under "1".
    const cJSON *names = cJSON_GetObjectItem(cJSON_GetObjectItem(list, "Data"), "FileNameList");
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(names, 0), "0")->valuestring, "a.json");
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(names, 1), "1")->valuestring, "b \"x\".json");
    cJSON_Delete(list);

    ConfigTable_get_table_dir(0);
    cJSON *dir = Reply("Table/GetTableDir_Respon");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(cJSON_GetObjectItem(dir, "Data"), "table_dir")->valuestring), dir_.string() + "/");
    cJSON_Delete(dir);

    const std::string escape = "{\"FileName\":\"../" + outside_.filename().string() + "/x.json\"}";
    // Result is "0" in all four cases, so Path is what tells them apart: the full file path after
    // a removal, the directory alone when nothing was removed. The request is only a pointer, so
    // the escape string has to outlive the array.
    struct Case {
        const char *request;
        const char *result;
        std::string path;
    } cases[] = {
        {escape.c_str(), "0", dir_.string()},
        {R"({"FileName":"missing.json"})", "0", dir_.string()},
        {R"({"FileName":7})", "0", dir_.string()},
        {R"({"FileName":"b \"x\".json"})", "0", (dir_ / "b \"x\".json").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Reply returns the first match, so without this it would find the answer to the previous
        // request.
        sPublished.clear();
        cJSON *data = cJSON_Parse(c.request);
        ConfigTable_RemoveFile(0, data);
        cJSON_Delete(data);
        cJSON *reply = Reply("Table/RemoveTableFile_Respon");
        ASSERT_NE(reply, nullptr);
        const cJSON *d = cJSON_GetObjectItem(reply, "Data");
        EXPECT_EQ(cJSON_GetObjectItem(reply, "Data_ID")->valueint, 186);
        EXPECT_STREQ(cJSON_GetObjectItem(d, "Result")->valuestring, c.result);
        EXPECT_EQ(std::string(cJSON_GetObjectItem(d, "Path")->valuestring), c.path);
        cJSON_Delete(reply);
    }
    EXPECT_TRUE(std::filesystem::exists(outside_ / "x.json"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "b \"x\".json"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "a.json"));
    std::filesystem::remove_all(outside_);
}

}  // namespace
