// File transfer: names confined to the root (a table of names, symlinks swapped in after a check included), upload
// chunks and their refusals, download chunks in order with their topic, listing, deletion and a client that goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/confined_path.h"
#include "platform/file_roots.h"
#include "zcl/file_transfer.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;
// Set while globals are initialised, before a test runs, and with overwrite on, so a value from
// the surrounding environment does not change how these tests run.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.001", 1) == 0;

constexpr char kRoot[] = "/home/qdu/files";
// The one client that the ports below know. The tests use 99 as a client without transfer state.
constexpr int kClient = 7;

struct Chunk {
    std::string topic;
    Bytes bytes;
};
std::vector<Chunk> gChunks;
// Stands in for delivery to a single client. It copies the topic and the n bytes at once, so the
// tests can read them after the sender's buffers are gone. Data for another client is ignored.
void BrokerOne(int fd, char *p, int n, char *t) {
    if (fd == kClient) gChunks.push_back({t, Bytes(p, p + n)});
}

// Fixture with a file root and, next to it, a directory that must stay out of reach. Replies
// arrive as published messages, read by LastResult, while download data goes through BrokerOne
// into gChunks. Command and Send are the two ways in: JSON requests and binary upload chunks.
struct FileTransfer : ControlFixture {
    void SetUp() override {
        ControlFixture::SetUp();
        platform_ReloadFileRootsForTest();
        FileTransfer_Init();
        // The current ports are taken and only one is replaced, so whatever the base fixture set
        // up for the others keeps working.
        FanoutPorts ports = fanout_Ports();
        ports.brokerOne = BrokerOne;
        fanout_SetPortsForTest(ports);
        fileTransfer_SetPorts({[](int fd) { return fd == kClient; }, [] { return -1; }});
        gChunks.clear();
        std::filesystem::create_directories(platform_Path("/home/qdu/outside"));
        // The tests look for this text to prove that a refused or deleting command did not touch
        // the file outside.
        Write("/home/qdu/outside/secret", "secret");
    }
    void TearDown() override {
        // Closing the client ends a transfer that the test left open, before the base fixture
        // takes down what it set up. The ports are reset only after that.
        FileTransfer_ClientClosed(kClient);
        fileTransfer_SetPorts({nullptr, nullptr});
        ControlFixture::TearDown();
    }
    static void Write(const std::string &systemPath, const std::string &text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next line runs. An existing file is replaced, and the directory must be there
        // already.
        std::ofstream(platform_Path(systemPath), std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty text, so an empty result alone does not prove
    // that the file exists.
    static std::string Read(const std::string &systemPath) {
        std::ifstream f(platform_Path(systemPath), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void Command(int command, const std::string &data, int client = kClient) {
        // The data text is pasted in unquoted and must be complete JSON itself.
        Request("{\"Cluster_ID\":0,\"Command\":" + std::to_string(command) + ",\"Data\":" + data + "}", client);
    }
    int LastResult(const char *topic) const {
        auto r = Topic(topic);
        // -1 stands for no message at all and -2 for a message without Result, so neither can be
        // mistaken for a real result, which is 0 or more in these tests.
        if (r.empty()) return -1;
        JsonHolder j(r.back().payload);
        cJSON *v = Path(j.get(), {"Data", "Result"});
        return v ? v->valueint : -2;
    }
    // Builds an eight-byte head and the data. Byte 5 is the last-chunk flag, and bytes 6 and 7 are
    // the length, low byte first: 5009 is 0x1391 and gives 91 13. With declared set, the head can
    // state a length that differs from what follows.
    static Bytes UploadChunk(const std::string &data, bool last, int declared = -1) {
        const size_t n = declared >= 0 ? static_cast<size_t>(declared) : data.size();
        Bytes b{0xFE, 0, 0, 0, 0, static_cast<uint8_t>(last), static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
        for (char c : data) b.push_back(static_cast<uint8_t>(c));
        return b;
    }
    static void Send(Bytes b, int client = kClient) {
        FileTransfer_PublishTopicUploadFileBytesFwriterHandle(b.data(), client, static_cast<int>(b.size()));
    }
};

TEST_F(FileTransfer, NamesStayInsideTheRoot) {
    std::filesystem::create_directories(platform_Path("/home/qdu/files/sub"));
    Write("/home/qdu/files/plain", "p");
    Write("/home/qdu/files/sub/inner", "i");
    ::symlink(platform_Path("/home/qdu/outside").c_str(), platform_Path("/home/qdu/files/out").c_str());
    ::symlink(platform_Path("/home/qdu/files/plain").c_str(), platform_Path("/home/qdu/files/inlink").c_str());
    struct Case {
        const char *name;
        const char *path;
        bool opens;
    };
    const Case cases[] = {
        {"a plain name", "plain", true},
        {"a subdirectory", "sub/inner", true},
        {"an absolute name inside", "/home/qdu/files/sub/inner", true},
        {"dots that stay inside", "/home/qdu/files/sub/../plain", true},
        {"climbing out with ..", "../outside/secret", false},
        {"climbing out through an absolute name", "/home/qdu/files/../outside/secret", false},
        {"an absolute name elsewhere", "/home/qdu/outside/secret", false},
        {"a symlink out of the root", "out/secret", false},
        {"a symlink even inside the root", "inlink", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The root is given as a system path and the name may be relative to it or absolute. Each
        // file named in the table exists, so a refusal is due to the path and not to a missing
        // file.
        int fd = platform_OpenConfined(kRoot, c.path, O_RDONLY);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) ::close(fd);
    }
    // A directory checked first and swapped for a symlink before the open: the open refuses it.
    ASSERT_TRUE(platform_ConfinedComponents(kRoot, "sub/inner").has_value());
    // The name passed its check a moment ago while sub was a real directory. Renaming it and
    // putting a symlink in its place plays a change between check and use.
    std::filesystem::rename(platform_Path("/home/qdu/files/sub"), platform_Path("/home/qdu/files/sub.old"));
    ::symlink(platform_Path("/home/qdu/outside").c_str(), platform_Path("/home/qdu/files/sub").c_str());
    // With this file in place the swapped path does lead to something that can be opened. Without
    // it the open would fail for want of a file, and the test would prove nothing.
    Write("/home/qdu/outside/inner", "outside");
    EXPECT_LT(platform_OpenConfined(kRoot, "sub/inner", O_RDONLY), 0);
}

TEST_F(FileTransfer, UploadInChunksAndItsRefusals) {
    Send(UploadChunk("x", true));  // nothing open
    EXPECT_EQ(LastResult("FileTransfer/SendFile_Respon"), 1);
    // The directory up does not exist yet, so result 0 also shows that the upload creates the
    // directories it needs.
    Command(3000, R"({"FileName":"a.bin","FilePath":"/home/qdu/files/up"})");
    EXPECT_EQ(LastResult("FileTransfer/CreateFile_Respon"), 0);
    Command(3000, R"({"FileName":"b.bin","FilePath":"/home/qdu/files/up"})");
    // One client can have one upload open at a time; the refusal leaves the first one open, and
    // the chunks below still go into it.
    EXPECT_EQ(LastResult("FileTransfer/CreateFile_Respon"), 2);
    Command(3000, R"({"FileName":"c.bin","FilePath":"/home/qdu/files"})", 99);  // no transfer state
    EXPECT_EQ(LastResult("FileTransfer/CreateFile_Respon"), 1);

    gPublished.clear();
    Send(UploadChunk("first-", false));
    EXPECT_TRUE(Topic("FileTransfer/SendFile_Respon").empty());  // no reply before the last chunk
    Bytes bad = UploadChunk("zzz", false);
    // Only the leading byte is changed, so the result 2 comes from it alone. Length errors give 3,
    // whether the chunk is too long or carries less than it declares.
    bad[0] = 0xFD;
    Send(bad);
    EXPECT_EQ(LastResult("FileTransfer/SendFile_Respon"), 2);
    Send(UploadChunk(std::string(5009, 'y'), false));
    EXPECT_EQ(LastResult("FileTransfer/SendFile_Respon"), 3);
    Send(UploadChunk("short", false, 50));  // declares more than it carries
    EXPECT_EQ(LastResult("FileTransfer/SendFile_Respon"), 3);
    Send(UploadChunk("last", true));
    EXPECT_EQ(LastResult("FileTransfer/SendFile_Respon"), 0);
    // The refused chunks left no trace and did not end the upload: the chunk sent before them and
    // the one sent after join up without a gap.
    EXPECT_EQ(Read("/home/qdu/files/up/a.bin"), "first-last");

    // Outside the root: refused like a file that cannot be created, nothing written there.
    Command(3000, R"({"FileName":"x","FilePath":"/home/qdu/files/../outside"})");
    EXPECT_EQ(LastResult("FileTransfer/CreateFile_Respon"), 1);
    EXPECT_FALSE(std::filesystem::exists(platform_Path("/home/qdu/outside/x")));
}

TEST_F(FileTransfer, DownloadChunksComeOneByOneAndEnd) {
    std::filesystem::create_directories(platform_Path("/home/qdu/files/data/x"));
    std::string content(5000, '\0');
    // Covers all byte values, zeros included, so a copy that treats the data as text would stop
    // early and fail the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    Write("/home/qdu/files/data/x/a+b", content);
    Write("/home/qdu/files/four", std::string(4096, 'f'));

    struct Case {
        const char *name;
        std::string file;
        int start;
        int result;
        // Data goes out in pieces of 2048 bytes: 5000 = 2048 + 2048 + 904. A file of 4096 bytes
        // fills two pieces exactly, and the end is then told by a third, empty one. An empty list
        // means that no data is sent.
        std::vector<size_t> chunks;  // sizes; the last carries the end flag
    };
    const Case cases[] = {
        {"5000 bytes", R"("FilePath":"/home/qdu/files/data/x/","FileName":"a+b")", 0, 0, {2048, 2048, 904}},
        {"a multiple of the chunk ends with an empty chunk", R"("FilePath":"/home/qdu/files","FileName":"four")", 0, 0,
         {2048, 2048, 0}},
        {"from the end", R"("FilePath":"/home/qdu/files","FileName":"four")", 4096, 0, {0}},
        {"past the end", R"("FilePath":"/home/qdu/files","FileName":"four")", 4097, 2, {}},
        {"a missing file", R"("FilePath":"/home/qdu/files","FileName":"none")", 0, 1, {}},
        {"a file outside the root", R"("FilePath":"/home/qdu/outside","FileName":"secret")", 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gChunks.clear();
        gPublished.clear();
        // The file field is a JSON fragment without braces, completed here with the start address.
        Command(3003, "{" + c.file + ",\"BlockStartAddress\":" + std::to_string(c.start) + "}");
        EXPECT_EQ(LastResult("FileTransfer/SetDownloadFile_Respon"), c.result);
        // Starts at 1 because the first chunk comes with the opening command itself; each 3004
        // with Result 0 then brings one more. For a refused download the list is empty and the
        // loop does not run.
        for (size_t i = 1; i < c.chunks.size(); ++i) {
            EXPECT_EQ(gChunks.size(), i) << "each chunk comes only when asked for";
            Command(3004, R"({"Result":0})");
        }
        // Must stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(gChunks.size(), c.chunks.size());
        std::string got;
        for (size_t i = 0; i < gChunks.size(); ++i) {
            const Bytes &b = gChunks[i].bytes;
            ASSERT_GE(b.size(), 8u);
            EXPECT_EQ(b[0], 0xFE);
            // The end flag is set in the last chunk alone. Its length is low byte first like that
            // of an upload: 904 is 0x0388 and arrives as 88 03.
            EXPECT_EQ(b[5], i + 1 == gChunks.size() ? 1 : 0);
            EXPECT_EQ(static_cast<size_t>(b[6] | b[7] << 8), c.chunks[i]);
            EXPECT_EQ(b.size(), 8 + c.chunks[i]);
            got.append(b.begin() + 8, b.end());
        }
        if (c.name == std::string("5000 bytes")) {
            EXPECT_EQ(got, content);
            // A slash would split the path into topic levels and a plus is a wildcard in MQTT, so
            // both are replaced by texts. The path given ends in a slash, yet only one separator
            // stands before the file name.
            EXPECT_EQ(gChunks[0].topic,
                      "FileTransfer/DownloadFile/[[$-MQTT_TILT_SYMBOL_REPLACE-$]]home[[$-MQTT_TILT_SYMBOL_REPLACE-$]]"
                      "qdu[[$-MQTT_TILT_SYMBOL_REPLACE-$]]files[[$-MQTT_TILT_SYMBOL_REPLACE-$]]data"
                      "[[$-MQTT_TILT_SYMBOL_REPLACE-$]]x[[$-MQTT_TILT_SYMBOL_REPLACE-$]]a[[$-MQTT_PLUS_SYMBOL_REPLACE-$]]b");
        }
        Command(3004, R"({"Result":0})");  // after the last chunk nothing more comes
        EXPECT_EQ(gChunks.size(), c.chunks.size());
    }
    // A second download while one is open is refused; Result other than 0 ends it.
    Command(3003, R"({"FilePath":"/home/qdu/files","FileName":"four"})");
    Command(3003, R"({"FilePath":"/home/qdu/files","FileName":"four"})");
    EXPECT_EQ(LastResult("FileTransfer/SetDownloadFile_Respon"), 3);
    // Ends the transfer halfway through the file. The same request that was just refused with 3 is
    // accepted afterwards.
    Command(3004, R"({"Result":1})");
    Command(3003, R"({"FilePath":"/home/qdu/files","FileName":"four"})");
    EXPECT_EQ(LastResult("FileTransfer/SetDownloadFile_Respon"), 0);
}

TEST_F(FileTransfer, ListDeleteCreateAndInformation) {
    std::filesystem::create_directories(platform_Path("/home/qdu/files/tree/deep"));
    Write("/home/qdu/files/tree/one", "1");
    Write("/home/qdu/files/tree/deep/two", "22");
    ::symlink(platform_Path("/home/qdu/outside").c_str(), platform_Path("/home/qdu/files/tree/out").c_str());

    Command(3002, R"({"FilePath":"/home/qdu/files/tree"})");
    auto listed = Topic("FileTransfer/lsDir_Respon");
    ASSERT_EQ(listed.size(), 1u);
    JsonHolder l(listed[0].payload);
    EXPECT_EQ(Path(l.get(), {"Data", "Result"})->valueint, 0);
    std::vector<std::string> files;
    cJSON *e;
    cJSON_ArrayForEach(e, Path(l.get(), {"Data", "Dir"})) files.push_back(cJSON_GetObjectItem(e, "File")->valuestring);
    // A directory is read in no fixed order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    // The list goes down into subdirectories and gives files by their full path. The directory
    // deep has no entry of its own, and the symlink is neither listed nor followed, or the
    // secret's name would appear.
    EXPECT_EQ(files, (std::vector<std::string>{"/home/qdu/files/tree/deep/two", "/home/qdu/files/tree/one"}));
    Command(3002, R"({"FilePath":"/home/qdu/files/tree/out"})");
    EXPECT_EQ(LastResult("FileTransfer/lsDir_Respon"), 1);

    Command(3007, R"({"File":"/home/qdu/files/tree/deep/two"})");
    auto info = Topic("FileTransfer/GetFileInfo_Respon");
    ASSERT_EQ(info.size(), 1u);
    // The file holds the two characters 22, hence size 2.
    EXPECT_EQ(Path(JsonHolder(info[0].payload).get(), {"Data", "FileSize"})->valueint, 2);
    Command(3007, R"({"File":"/home/qdu/outside/secret"})");
    EXPECT_EQ(LastResult("FileTransfer/GetFileInfo_Respon"), 1);

    Command(3006, R"({"Path":"/home/qdu/files/new/a/b"})");
    // All three levels are missing before the call and are made in one go.
    EXPECT_EQ(LastResult("FileTransfer/CreateDir_Respon"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(platform_Path("/home/qdu/files/new/a/b")));
    Command(3006, R"({"Path":"/home/qdu/files/../made"})");
    EXPECT_EQ(LastResult("FileTransfer/CreateDir_Respon"), 1);

    // The tree still contains the symlink to the outside directory. A deletion that followed it
    // would empty that directory, which the check on the secret would notice.
    Command(3005, R"({"Path":"/home/qdu/files/tree"})");
    EXPECT_EQ(LastResult("FileTransfer/DelFileOrDir_Respon"), 0);
    EXPECT_FALSE(std::filesystem::exists(platform_Path("/home/qdu/files/tree")));
    EXPECT_EQ(Read("/home/qdu/outside/secret"), "secret") << "the link was removed, not followed";
    Command(3005, R"({"Path":"/home/qdu/files/tree"})");
    EXPECT_EQ(LastResult("FileTransfer/DelFileOrDir_Respon"), 1);
    Command(3005, R"({"Path":"../outside/secret"})");
    EXPECT_EQ(LastResult("FileTransfer/DelFileOrDir_Respon"), 1);
    EXPECT_EQ(Read("/home/qdu/outside/secret"), "secret");
}

// Clients match these replies as texts, so each keeps its own blanks.
TEST_F(FileTransfer, FixedRepliesAreTheirExactTexts) {
    Write("/home/qdu/files/four", std::string(4096, 'f'));
    struct Case {
        const char *name;
        std::function<void()> act;
        const char *topic;
        const char *text;
    };
    // The rows build on each other and must keep their order. The first leaves an upload open for
    // the second, the chunk that is too long does not close it, the last chunk does, and the row
    // after it finds none. The deleted file is the one uploaded at the start.
    const Case cases[] = {
        {"upload opened", [] { Command(3000, R"({"FileName":"u","FilePath":"/home/qdu/files"})"); },
         "FileTransfer/CreateFile_Respon", R"({"Data_ID":3000,"Data":{"Result": 0 }})"},
        {"upload already open", [] { Command(3000, R"({"FileName":"v","FilePath":"/home/qdu/files"})"); },
         "FileTransfer/CreateFile_Respon", R"({"Data_ID":3000,"Data":{"Result": 2 }})"},
        {"upload without transfer state", [] { Command(3000, R"({"FileName":"w","FilePath":"/home/qdu/files"})", 99); },
         "FileTransfer/CreateFile_Respon", R"({"Data_ID":3000,"Data":{"Result": 1 }})"},
        {"chunk too long", [] { Send(UploadChunk(std::string(5009, 'y'), false)); }, "FileTransfer/SendFile_Respon",
         R"({"Data_ID":3001,"Data":{"Result": 3}})"},
        {"last chunk", [] { Send(UploadChunk("end", true)); }, "FileTransfer/SendFile_Respon",
         R"({"Data_ID":3001,"Data":{"Result": 0}})"},
        {"chunk without an upload", [] { Send(UploadChunk("x", true)); }, "FileTransfer/SendFile_Respon",
         R"({"Data_ID":3001,"Data":{"Result": 1}})"},
        {"download opened", [] { Command(3003, R"({"FileName":"four","FilePath":"/home/qdu/files"})"); },
         "FileTransfer/SetDownloadFile_Respon", R"({"Data_ID":3003,"Data":{"Result": 0 ,"FileSize":4096}})"},
        {"download already open", [] { Command(3003, R"({"FileName":"four","FilePath":"/home/qdu/files"})"); },
         "FileTransfer/SetDownloadFile_Respon", R"({"Data_ID":3003,"Data":{"Result": 3 }})"},
        {"download past the end",
         [] {
             // The download opened two rows earlier is ended first; otherwise the answer would be
             // 3 and not the one for a start of 4097 in a file of 4096 bytes.
             Command(3004, R"({"Result":1})");
             Command(3003, R"({"FileName":"four","FilePath":"/home/qdu/files","BlockStartAddress":4097})");
         },
         "FileTransfer/SetDownloadFile_Respon", R"({"Data_ID":3003,"Data":{"Result": 2 ,"FileSize":4096}})"},
        {"download of a missing file", [] { Command(3003, R"({"FileName":"none","FilePath":"/home/qdu/files"})"); },
         "FileTransfer/SetDownloadFile_Respon", R"({"Data_ID":3003,"Data":{"Result": 1 }})"},
        {"deleted", [] { Command(3005, R"({"Path":"/home/qdu/files/u"})"); }, "FileTransfer/DelFileOrDir_Respon",
         R"({"Data_ID":3005,"Data":{"Result": 0 }})"},
        {"nothing to delete", [] { Command(3005, R"({"Path":"/home/qdu/files/u"})"); },
         "FileTransfer/DelFileOrDir_Respon", R"({"Data_ID":3005,"Data":{"Result": 1 }})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only the reply to this row, since neighbouring rows share their topics.
        gPublished.clear();
        c.act();
        auto replies = Topic(c.topic);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].payload, c.text);
    }
}

TEST_F(FileTransfer, AClientThatGoesLeavesNoOpenFiles) {
    Command(3000, R"({"FileName":"a","FilePath":"/home/qdu/files"})");
    Send(UploadChunk("partial", false));
    FileTransfer_ClientClosed(kClient);
    // The same socket number, a new client: nothing of the old upload is open for it.
    Send(UploadChunk("more", true));
    // Result 1 is the answer for no open upload. Had the old one survived, this last chunk would
    // have been appended and answered with 0.
    EXPECT_EQ(LastResult("FileTransfer/SendFile_Respon"), 1);
    Command(3000, R"({"FileName":"a","FilePath":"/home/qdu/files"})");
    // A file left open for this number would give 2 here.
    EXPECT_EQ(LastResult("FileTransfer/CreateFile_Respon"), 0);
    // Opening the same name again starts from an empty file: neither the old client's text nor the
    // refused chunk is in it.
    EXPECT_EQ(Read("/home/qdu/files/a"), "");
}
}  // namespace
