// The OTA image header, where images may be opened from, and an upgrade as a device runs it: notify, query, the
// WAIT_FOR_DATA answer, blocks and their progress, the end, failures, the stop command and the monitor.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/file_roots.h"
#include "runtime/lifecycle.h"
#include "zcl/ota.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;
// Plays the device's side of a Zigbee OTA upgrade against the gateway's handlers. Image writes a
// file, Select loads it, Start notifies the device, and Device then sends queries, block requests
// and the end request, whose answers are compared byte by byte. The loaded image, the node's
// OTAStatus and the monitor thread are shared state, so the order of these calls matters and
// TearDown has to end the thread first. The time scale is put in the environment during static
// initialisation, before main starts any test.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.001", 1) == 0;

// These go into the image header and into the device's queries; ImageId() spells out the same
// three values as bytes and has to change with them.
constexpr uint16_t kManufacturer = 0x1234, kImageType = 0x5678;
constexpr uint32_t kVersion = 0x00000020;

// Builds the 56-byte fixed part of an OTA header. The defaults make a valid one; a test passes
// another identifier or header length to spoil just that field. Bytes that are not set here stay
// 0.
Bytes Header(uint32_t id = 0x0BEEF11E, uint16_t headerLength = 56) {
    Bytes h(56, 0);
    auto put = [&h](size_t at, uint32_t v, int n) {
        // Writes n bytes, lowest first: the identifier 0x0BEEF11E becomes 1E F1 EE 0B.
        for (int i = 0; i < n; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, id, 4);
    put(4, 0x0100, 2);
    put(6, headerLength, 2);
    put(10, kManufacturer, 2);
    put(12, kImageType, 2);
    put(14, kVersion, 4);
    return h;
}

TEST(OtaImage, HeaderChecks) {
    struct Case {
        const char *name;
        Bytes bytes;
        size_t fileSize;
        OtaHeaderVerdict verdict;
    };
    Bytes good = Header();
    // The limits at work: 55 bytes is one short of the fixed header, a stated length of 40 is
    // below 56, and 200 is more than the file's 100 bytes. The file size is a separate argument,
    // so no case needs a buffer as long as the file it describes.
    const Case cases[] = {
        {"a good header", good, 1000, OtaHeaderVerdict::Good},
        {"wrong file identifier", Header(0x0BEEF11F), 1000, OtaHeaderVerdict::WrongIdentifier},
        {"shorter than the fixed header", Bytes(good.begin(), good.begin() + 55), 55, OtaHeaderVerdict::Short},
        {"header length below the fixed part", Header(0x0BEEF11E, 40), 1000, OtaHeaderVerdict::BadHeaderLength},
        {"header length past the file", Header(0x0BEEF11E, 200), 100, OtaHeaderVerdict::BadHeaderLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OtaHeader h;
        EXPECT_EQ(ota_CheckHeader(c.bytes.data(), c.bytes.size(), c.fileSize, &h), c.verdict);
        // The parsed fields are compared only for a good header; the other verdicts promise
        // nothing about them.
        if (c.verdict == OtaHeaderVerdict::Good) {
            EXPECT_EQ(h.manufacturer, kManufacturer);
            EXPECT_EQ(h.imageType, kImageType);
            EXPECT_EQ(h.fileVersion, kVersion);
        }
    }
}

// Adds an image directory and an upgrade's clean-up to the control fixture. Its helpers come in
// two groups: those that send what a client or the device would send, and those that build the
// frames expected in return.
struct Ota : ControlFixture {
    void SetUp() override {
        ControlFixture::SetUp();
        platform_ReloadFileRootsForTest();
        std::filesystem::create_directories(platform_Path("/home/qdu/ota"));
        // The open image is process-wide, so one left by an earlier test would let Start() work
        // where no image is expected.
        Ota_CloseOTAFile();
    }
    void TearDown() override {
        runtime_RequestStop();  // a monitor still running ends
        // Joined before the stop flag is reset, as a monitor that had not yet seen the flag would
        // otherwise keep running. It also comes before the image is closed and the base fixture is
        // torn down, because the thread works with both.
        runtime_JoinAllThreads();
        runtime_ResetStopForTest();
        Ota_CloseOTAFile();
        // Returns to the real clock after a test that fixed the time.
        platform_SetClockForTest(std::nullopt);
        ControlFixture::TearDown();
    }
    // An image of size bytes in the OTA directory: a header, then bytes counting up.
    std::string Image(const std::string &name, size_t size, Bytes header = Header()) {
        // The header fills the first 56 bytes; after it, the byte at offset i holds i modulo 256.
        Bytes b = header;
        while (b.size() < size) b.push_back(static_cast<uint8_t>(b.size()));
        // Matters only for sizes below 56, where it cuts the header itself: short.ota keeps 40
        // bytes of it.
        b.resize(size);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any test selects it.
        std::ofstream(platform_Path("/home/qdu/ota/" + name), std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
        return name;
    }
    JsonHolder Select(const std::string &path, const std::string &name) {
        gPublished.clear();
        // Path and name are pasted in without escaping, so they must not contain quotes or
        // backslashes.
        Request(R"({"Cluster_ID":25,"Command":30,"Data":{"OTAImagePath":")" + path + R"(","OTAImageName":")" + name +
                "\"}}");
        auto r = Topic("OTA/SetImage_Respon");
        EXPECT_EQ(r.size(), 1u);
        // Without a reply an empty object is returned, and Result() turns that into -1 instead of
        // the test reading r[0].
        return JsonHolder(r.empty() ? "{}" : r[0].payload);
    }
    static int Result(const JsonHolder &j) {
        cJSON *r = Path(j.get(), {"Data", "Result"});
        return r ? r->valueint : -1;
    }
    // The device's client command (cluster 0x0019) with its payload.
    static void Device(uint8_t command, const Bytes &payload, uint8_t frameId = 0x41) {
        Bytes b = Body(frameId, 1, 0x0019, command, payload);
        b[5] = 1;
        // Query Next Image, Image Block and Upgrade End are handled here; any other command number
        // sends nothing.
        if (command == 1) Ota_QueryNextImageRequestHandle(b.data());
        if (command == 3) Ota_ImageBlockRequestHandle(b.data());
        if (command == 6) Ota_UpgradeEndRequestHandle(b.data());
    }
    // Nine bytes: a leading 0, then manufacturer, image type and version, low byte first. In a
    // query the 0 is the field control; the same bytes also serve as an Upgrade End Request, where
    // the 0 is the status for success.
    static Bytes Query(uint16_t manufacturer, uint16_t type, uint32_t version) {
        return {0, static_cast<uint8_t>(manufacturer), static_cast<uint8_t>(manufacturer >> 8), static_cast<uint8_t>(type),
                static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
    }
    // Extends the nine bytes of Query with a four-byte offset and the largest block the device
    // accepts, 14 bytes in all. Offset 1000 is sent as E8 03 00 00.
    static Bytes BlockRequest(uint32_t offset, uint8_t max) {
        Bytes b = Query(kManufacturer, kImageType, 0x10);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        b.push_back(max);
        return b;
    }
    static Bytes ImageId() { return {0x34, 0x12, 0x78, 0x56, 0x20, 0, 0, 0}; }
    // Frame id 0 suits what the gateway sends unasked or untracked; an answer to a block request
    // has to be compared with the request's own id.
    static Bytes OtaFrame(uint8_t command, Bytes data, uint8_t frameId = 0) {
        return ExpectedFrame(Expected{frameId, {0x34, 0x12}, 1, 2, 0x0019, command, std::move(data)}, 0);
    }
    // The LED command goes to network address 0x0000, which in Zigbee is the coordinator, and not
    // to the device being upgraded.
    static Bytes Led(uint8_t on) { return ExpectedFrame(Expected{0, {0, 0}, 8, 2, 0xFC00, 0x24, {on}}, 0); }
    uint8_t State() const {
        // Kept until the status has been copied, as the monitor thread can change it while a test
        // is reading.
        ZigbeeListWalk walk;
        return node->OTAStatus;
    }
    std::vector<std::pair<int, int>> Progress() const {  // (Status, Percent or -1)
        std::vector<std::pair<int, int>> out;
        for (const Published &p : Topic("OTA/Schedule_Respon")) {
            JsonHolder j(p.payload);
            cJSON *percent = Path(j.get(), {"Data", "Percent"});
            out.emplace_back(Path(j.get(), {"Data", "Status"})->valueint, percent ? percent->valueint : -1);
        }
        return out;
    }
    // Names two devices, of which only the first exists, so each start also covers an entry that
    // cannot be found.
    void Start() {
        Request(R"({"Cluster_ID":25,"Command":0,"Data":{"DeviceList":[{"MacAddr":"00124b0001020304","Epoint":1},)"
                R"({"MacAddr":"00124b00010203ff","Epoint":1}]}})");
    }
};

TEST_F(Ota, ImagesAreOpenedOnlyFromTheirDirectoriesAndWithAHeader) {
    Image("good.ota", 1000);
    Image("short.ota", 40);
    Image("bad.ota", 1000, Header(0x12345678));
    ::symlink("/etc/passwd", platform_Path("/home/qdu/ota/link.ota").c_str());
    std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
    std::ofstream(platform_Path("/home/qdu/qzkDat/secret.ota")) << std::string(100, 'x');
    struct Case {
        const char *name;
        std::string path, file;
        int result;
    };
    // Result 1 stands for a refused location, a missing file and a wrong identifier alike; 3 is
    // kept for a file that ends before its header does. The directory is accepted with or without
    // a trailing slash. The link lies inside the image directory and the path with .. begins with
    // it, so comparing the start of the text would not be enough to refuse them.
    const Case cases[] = {
        {"a good image", "/home/qdu/ota/", "good.ota", 0},
        {"shorter than its header", "/home/qdu/ota", "short.ota", 3},
        {"no OTA identifier", "/home/qdu/ota", "bad.ota", 1},
        {"a symlink out of the directory", "/home/qdu/ota", "link.ota", 1},
        {"climbing out with ..", "/home/qdu/ota/../qzkDat", "secret.ota", 1},
        {"a directory images never come from", "/home/qdu/qzkDat", "secret.ota", 1},
        {"a missing file", "/tmp", "none.ota", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JsonHolder j = Select(c.path, c.file);
        EXPECT_EQ(Result(j), c.result);
        // The good image is loaded by the first case, so the later ones also show that a failed
        // selection leaves no older image open.
        EXPECT_EQ(ota_ImageLoaded(), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(Path(j.get(), {"Data", "Manufacture"})->valueint, kManufacturer);
            EXPECT_EQ(Path(j.get(), {"Data", "ImgTypeId"})->valueint, kImageType);
            EXPECT_EQ(Path(j.get(), {"Data", "FileVersion"})->valueint, static_cast<int>(kVersion));
            EXPECT_EQ(Path(j.get(), {"Data", "FileSize"})->valueint, 1000);
        }
    }
}

TEST_F(Ota, UpgradeRunsBlockByBlockToItsEnd) {
    Image("good.ota", 1000);
    EXPECT_EQ(Result(Select("/home/qdu/ota", "good.ota")), 0);
    // Drains what the selection sent, so that the next check sees only the answer to the query.
    Frames();
    gPublished.clear();

    // A device not being upgraded asks: no answer at all.
    Device(1, Query(kManufacturer, kImageType, 0x10));
    EXPECT_TRUE(Frames().empty());

    Start();
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);  // the LED, then one notify: the unknown entry is skipped
    EXPECT_EQ(frames[0], Led(1));
    // After 03 and 101 come the eight bytes of ImageId().
    EXPECT_EQ(frames[1], OtaFrame(0x00, {0x03, 101, 0x34, 0x12, 0x78, 0x56, 0x20, 0, 0, 0}));
    auto started = Topic("OTA/StartUpdate_Respon");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(cJSON_GetArraySize(Path(JsonHolder(started[0].payload).get(), {"Data", "DeviceList"})), 1);
    // OTAStatus follows the exchange: 15 once notified, 1 after the query is answered, 2 from the
    // first block request, and 0 when the upgrade is over.
    EXPECT_EQ(State(), 15);

    Device(1, Query(kManufacturer, kImageType, 0x10));
    // Status 0, the eight identifying bytes, then the image size: 1000 is 0x3E8, sent as E8 03 00
    // 00.
    Bytes answer{0x00};
    for (uint8_t x : ImageId()) answer.push_back(x);
    for (uint8_t x : {0xE8, 0x03, 0x00, 0x00}) answer.push_back(x);
    EXPECT_EQ(Frames(), std::vector<Bytes>{OtaFrame(0x02, answer)});
    EXPECT_EQ(State(), 1);

    // The first request at offset 0 waits, the second is served with the request's frame id.
    Device(3, BlockRequest(0, 64), 0x42);
    // Status 0x97 is WAIT_FOR_DATA. Current time 1 and request time 2 follow as four bytes each,
    // which tells the device to ask again one second later, then a two-byte delay of 0.
    EXPECT_EQ(Frames(), std::vector<Bytes>{OtaFrame(0x05, {0x97, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0})});
    EXPECT_EQ(State(), 2);
    Request(R"({"Cluster_ID":25,"Command":31,"Data":{}})");
    auto status = Topic("OTA/CatUpgradeDevice_Respon");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(Path(cJSON_GetArrayItem(Path(JsonHolder(status[0].payload).get(), {"Data", "DeviceList"}), 0), {"Percent"})->valueint, 0);
    // Sixteen requests at offsets 0 to 960. The first fifteen get 64 bytes and the last gets the
    // remaining 1000 - 960 = 40.
    for (uint32_t offset = 0; offset < 1000; offset += 64) {
        Device(3, BlockRequest(offset, 64), static_cast<uint8_t>(offset / 64 + 1));
        frames = Frames();
        ASSERT_EQ(frames.size(), 1u);
        const size_t n = std::min<size_t>(64, 1000 - offset);
        EXPECT_EQ(frames[0][3], static_cast<uint8_t>(offset / 64 + 1));
        // Data starts at index 15. One status byte, eight of image id and four of offset come
        // first, which puts the size at index 28.
        EXPECT_EQ(frames[0][15 + 13], n);  // status, image id, offset, then the size
        // 17 bytes of framing and 14 of block fields surround the image bytes, so a full block
        // makes a frame of 95.
        EXPECT_EQ(frames[0].size(), 17u + 14 + n);
    }
    std::vector<std::pair<int, int>> expected{{0, -1}};
    // The percentage is the requested offset over the file size, rounded down: 320 of 1000 gives
    // 32 and 448 gives 44. Not every block is reported; offset 192, which would be 19, is among
    // those left out.
    for (int p : {0, 6, 12, 32, 38, 44, 64, 70, 76, 96}) expected.emplace_back(1, p);
    EXPECT_EQ(Progress(), expected);

    Device(3, BlockRequest(1000, 64));  // past the end
    Device(3, BlockRequest(100, 255));  // more than a frame holds is cut to 227
    frames = Frames();
    // Two requests but one frame: offset 1000 equals the file size, so there is nothing to send
    // and no answer.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][28], 227);
    // 17 + 14 + 227 = 258 bytes. The three bytes up to the end of the length field are not counted
    // in it, so the length is exactly 255.
    EXPECT_EQ(frames[0].size(), 255u + 3);

    gPublished.clear();
    // Query's leading 0 is read as status success here.
    Device(6, Query(kManufacturer, kImageType, kVersion));
    frames = Frames();
    Bytes end = ImageId();
    // Current time 1 and upgrade time 2, four bytes each: the device is to switch to the new image
    // one second later.
    for (uint8_t x : {1, 0, 0, 0, 2, 0, 0, 0}) end.push_back(x);
    // The end response, the read of the new versions, the LED off (the monitor, finding nothing left to watch, may
    // switch it off once more meanwhile).
    ASSERT_GE(frames.size(), 2u);
    // Removes LED frames only between the first and the last, so the end response and the final
    // LED frame stay in place. The range needs at least two frames, which the assertion above
    // ensures.
    frames.erase(std::remove(frames.begin() + 1, frames.end() - 1, Led(0)), frames.end() - 1);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], OtaFrame(0x07, end));
    EXPECT_EQ(frames[1][12], 0x00) << "a Read Attributes of the new versions";
    EXPECT_EQ(frames[2], Led(0));
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(Progress(), (std::vector<std::pair<int, int>>{{2, -1}}));
    {
        // The walk ends with this block, before the device file is read.
        ZigbeeListWalk walk;
        EXPECT_EQ(node->ZigbeeDev->ImgVersion, static_cast<int32_t>(kVersion));
        EXPECT_EQ(node->ZigbeeDev->ImgTypeId, kImageType);
    }
    // The new version has also been written to the device file, as eight hex digits.
    EXPECT_NE(DeviceFile().find("0x00000020"), std::string::npos);
}

TEST_F(Ota, QueriesThatCannotBeServed) {
    Start();  // no image: nothing happens
    EXPECT_TRUE(Frames().empty());
    {
        // Start() did nothing without an image, so the state is set by hand. The edit ends with
        // the block, before a handler needs the list.
        ZigbeeListEdit edit;
        node->OTAStatus = 15;
    }
    Device(1, Query(kManufacturer, 0xFFFF, 0x10));
    // The device counts as upgrading, so it gets an answer, but with no image loaded that is only
    // the status 0x7E.
    EXPECT_EQ(Frames(), std::vector<Bytes>{OtaFrame(0x02, {0x7E})});
    {
        ZigbeeListWalk walk;
        EXPECT_EQ(node->ZigbeeDev->ImgTypeId, 0);  // a wildcard type is not stored
    }
    Image("good.ota", 1000);
    EXPECT_EQ(Result(Select("/home/qdu/ota", "good.ota")), 2);  // an upgrade runs: nothing is opened
    EXPECT_FALSE(ota_ImageLoaded());
    {
        // An image can be selected only while no endpoint is upgrading, so the state goes back to
        // 0 for the selection and to 15 after it.
        ZigbeeListEdit edit;
        node->OTAStatus = 0;
    }
    EXPECT_EQ(Result(Select("/home/qdu/ota", "good.ota")), 0);
    {
        ZigbeeListEdit edit;
        node->OTAStatus = 15;
    }
    // There is no other.ota. The answer is still 2 and not 1, so the running upgrade is checked
    // before the file is looked for.
    EXPECT_EQ(Result(Select("/home/qdu/ota", "other.ota")), 2);
    EXPECT_TRUE(ota_ImageLoaded()) << "the loaded image stays";
    gPublished.clear();
    Device(1, Query(kManufacturer, kImageType, kVersion));  // same version: no answer, event 5
    EXPECT_TRUE(Frames().empty());
    Device(1, Query(0x1111, kImageType, 0x10));  // no matching image
    // The manufacturer differs from the image's 0x1234, and the answer is status 0x98, no image
    // available.
    EXPECT_EQ(Frames(), std::vector<Bytes>{OtaFrame(0x02, {0x98})});
    // Status 5 belongs to the query that already has the image's version, 6 to the one that
    // matches no image; a 0 follows each.
    EXPECT_EQ(Progress(), (std::vector<std::pair<int, int>>{{5, -1}, {0, -1}, {6, -1}, {0, -1}}));

    gPublished.clear();
    // A failure needs no more than its status byte. 0x96 is answered with ABORT (0x95) in a block
    // response and published as decimal 150.
    Device(6, {0x96});
    auto frames = Frames();
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0], OtaFrame(0x05, {0x95}));
    EXPECT_EQ(frames.back(), Led(0));
    EXPECT_EQ(State(), 0);
    auto events = Topic("OTA/Schedule_Respon");
    ASSERT_EQ(events.size(), 1u);
    JsonHolder e(events[0].payload);
    EXPECT_EQ(Path(e.get(), {"Data", "Status"})->valueint, 150);
    EXPECT_STREQ(Path(e.get(), {"Data", "remark"})->valuestring, "else failsure");
    Device(6, {0x00, 0x34});  // a success without its image fields is dropped
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Ota, StopAndMonitorEndUpgrades) {
    Image("good.ota", 1000);
    Select("/home/qdu/ota", "good.ota");
    // Stop of an endpoint that is not upgrading: Result 1, still two ABORTs.
    Request(R"({"DeviceAddr":"00124b0001020304","Epoint":1,"Cluster_ID":25,"Command":5,"Data":{}})");
    auto stopped = Topic("OTA/KillUpdate_Respon");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(Path(JsonHolder(stopped[0].payload).get(), {"Data", "Result"})->valueint, 1);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 4u);  // ABORT and the LED check, twice
    EXPECT_EQ(frames[0], OtaFrame(0x05, {0x95}));
    EXPECT_EQ(frames[2], OtaFrame(0x05, {0x95}));

    const WallTime t0 = platform_Now();
    // The clock is fixed before the start, so the upgrade begins at exactly t0 and the later jump
    // makes the device 200 seconds silent without any waiting.
    platform_SetClockForTest(t0);
    gPublished.clear();
    Start();
    Start();  // two quick starts: one monitor
    EXPECT_EQ(runtime_ThreadCountForTest(), 1u);
    // Takes away the notifications and LED frames of both starts, so that only the monitor's own
    // frames are collected below.
    Frames();
    frames.clear();
    platform_SetClockForTest(t0 + std::chrono::seconds(200));
    // The monitor times the silent device out with two ABORTs (each followed by the LED check) and, finding nothing
    // else at its next wake-up, ends with the LED off.
    const std::vector<Bytes> expected{OtaFrame(0x05, {0x95}), Led(0), OtaFrame(0x05, {0x95}), Led(0), Led(0)};
    // Polls for at most 1000 times 5 ms, about five seconds, because the monitor works in its own
    // thread. Frames() hands over only what is new, so the pieces are gathered in one list.
    for (int i = 0; i < 1000 && frames.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (Bytes &f : Frames()) frames.push_back(f);
    }
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(frames, expected);
    auto timedOut = Topic("OTA/Schedule_Respon");
    // Two ABORTs go out, but the timeout is published only once, as status 3.
    ASSERT_EQ(timedOut.size(), 1u);
    JsonHolder t(timedOut[0].payload);
    EXPECT_EQ(Path(t.get(), {"Data", "Status"})->valueint, 3);
    // The device sent no query in this test, and the version reported for it is 0.
    EXPECT_EQ(Path(t.get(), {"Data", "ImageVersion"})->valueint, 0);
}
}  // namespace
