/*
 * Plays the coordinator's boot loader on the other end of the serial line. Writing tests open an
 * image, set the run mode and feed replies one at a time: handshake, a reply per 128-byte block,
 * then execute. Reading tests answer the requests from a made-up memory region and compare the
 * saved file with it. Each reply triggers the next frame, so a test must take that frame off the
 * line before it sends another reply. Outcomes are read from the run mode, which returns to 0, and
 * from the published messages.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "coord/coord_bootloader.h"
#include "coord_loader_fixture.h"
#include "scratch_dir.h"

namespace {
using namespace loader_test;

// Builds start byte, payload length, 0x4D, command, payload and checksum. The checksum is the XOR
// of everything after the start byte, so the empty handshake ends in 0x00 ^ 0x4D ^ 0x04 = 0x49.
Bytes Frame(unsigned char cmd1, Bytes payload = {}) {
    Bytes f = {0xFE, static_cast<unsigned char>(payload.size()), 0x4D, cmd1};
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned char x = 0;
    for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The payload is 4 bytes of address, 4 of length and 128 of data. With the 5 bytes around it the
// frame is 141 bytes long, the size the tests take from the line.
Bytes Block(uint32_t addr, const Bytes &data) { return Frame(0x01, Cat(Cat(Le32(addr), Le32(128)), data)); }

TEST(BootLoaderFrames, CommandsCarryTheirXor) {
    struct Case {
        const char *name;
        std::function<void()> send;
        Bytes want;
    } cases[] = {
        {"enter command line", mscomm_ZBCoordEnterCmdlineMode, {0xFE, 0x00, 0x4D, 0x10, 0x5D}},
        {"handshake", mscomm_ZBCoordHandshake, {0xFE, 0x00, 0x4D, 0x04, 0x49}},
        {"execute", mscomm_ZBCoordExecuteImage, {0xFE, 0x00, 0x4D, 0x03, 0x4E}},
        {"read", [] { mscomm_ZBCoordReadNVBlockingSend(0x279800, 128); },
         Frame(0x02, Cat(Le32(0x279800), Le32(128)))},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        serialPortFd = sv[0];
        c.send();
        Bytes got(64);
        const ssize_t n = read(sv[1], got.data(), got.size());
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(got, c.want) << c.name;
        serialPortFd = -1;
        close(sv[0]);
        close(sv[1]);
    }
    unsigned char read[] = {0xFE, 0x08, 0x4D, 0x02, 0x00, 0x98, 0x27, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    calcFcs(read, sizeof read);
    // The size passed to calcFcs includes the checksum's own slot at the end, which it fills. The
    // zero bytes are left out here because they do not change an XOR; the result is 0x78.
    EXPECT_EQ(read[12], 0x08 ^ 0x4D ^ 0x02 ^ 0x98 ^ 0x27 ^ 0x80);
}

struct Transfer : LoaderLine {
    ScratchDir dir{"bootloader"};
    std::string image = dir.path() + "/image.bin";

    void WriteImage(const Bytes &b) {
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
    }
    // The reply arrives on the line and the reader of the current run mode handles it.
    void Reply(const Bytes &frame) {
        Send(frame);
        mscomm_ReadInUboot2538();
    }
    // The first address depends on the run mode, 0x279800 for mode 2 and 0x200000 for mode 3, so
    // the mode is set before the ROM address.
    void Prepare(int runMode) {
        ASSERT_EQ(mscomm_OpenZBCoordHttpsDownloadFile(image.c_str()), 0);
        g_GwRunMode = static_cast<uint8_t>(runMode);
        mscomm_ZBCoordSetROMAddr();
    }
};

// 130 bytes make one full block and one with 2 bytes of image and 126 of 0xFF. The second goes to
// 0x200080, which is 128 past the first, and is sent once the first has been accepted with status
// 0. Execute follows the last accepted block.
TEST_F(Transfer, AnImageOf130BytesGoesAsTwoPaddedBlocksThenExecute) {
    Bytes img(130);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 3);
    WriteImage(img);
    Prepare(3);
    Reply(Frame(0x00));  // the loader announces itself
    EXPECT_EQ(Take(5), Frame(0x10));
    Reply(Frame(0x10));
    EXPECT_EQ(Take(5), Frame(0x04));
    Reply(Frame(0x84, {0}));
    EXPECT_EQ(Take(141), Block(0x200000, Bytes(img.begin(), img.begin() + 128)));
    Reply(Frame(0x81, {0}));
    Bytes second = {img[128], img[129]};
    second.resize(128, 0xFF);
    EXPECT_EQ(Take(141), Block(0x200080, second));
    Reply(Frame(0x81, {0}));
    EXPECT_EQ(Take(5), Frame(0x03));
    Reply(Frame(0x83, {0}));
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_EQ(PublishedOn("ZbGwOperation/Upgrade_Respon"),
              (std::vector<std::string>{"{\"Data_ID\":502,\"Data\":{\"Flag\":2,\"Percent\":0}}",
                                        "{\"Data_ID\":502,\"Data\":{\"Flag\":0}}"}));
}

// Five refusals bring the same block again, byte for byte, and the sixth ends the transfer with no
// further frame. Both run modes follow this rule but report on their own topic with their own
// flag.
TEST_F(Transfer, TheSixthRefusalOfOneBlockEndsTheTransfer) {
    struct Case {
        int runMode;
        const char *topic;
        const char *result;
    } cases[] = {
        {2, "ZbGwOperation/RestoreNV_Respon", "{\"Data_ID\":501,\"Data\":{\"Flag\":2}}"},
        {3, "ZbGwOperation/Upgrade_Respon", "{\"Data_ID\":502,\"Data\":{\"Flag\":3}}"},
    };
    WriteImage(Bytes(256, 0x5A));
    for (const auto &c : cases) {
        gPublished.clear();
        Prepare(c.runMode);
        const uint32_t start = c.runMode == 2 ? 0x279800 : 0x200000;
        Reply(Frame(0x84, {0}));
        const Bytes first = Take(141);
        EXPECT_EQ(first, Block(start, Bytes(128, 0x5A)));
        for (int i = 0; i < 5; ++i) {
            Reply(Frame(0x81, {1}));
            EXPECT_EQ(Take(141), first) << "retry " << i;
        }
        Reply(Frame(0x81, {1}));
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(g_GwRunMode, 0);
        EXPECT_EQ(PublishedOn(c.topic).back(), c.result);
    }
}

TEST_F(Transfer, ARefusedHandshakeEndsSilentlyWithoutExecute) {
    WriteImage(Bytes(128, 1));
    Prepare(3);
    Reply(Frame(0x84, {1}));
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_TRUE(Quiet());
    EXPECT_TRUE(PublishedOn("Upgrade_Respon").empty());
}

TEST_F(Transfer, AnExecuteRefusalIsReportedAsFlag7) {
    WriteImage(Bytes(128, 1));
    Prepare(3);
    Reply(Frame(0x84, {0}));
    // Takes the block off the line so that the next Take starts at the execute frame.
    Take(141);
    Reply(Frame(0x81, {0}));
    EXPECT_EQ(Take(5), Frame(0x03));
    Reply(Frame(0x83, {2}));
    EXPECT_EQ(PublishedOn("Upgrade_Respon").back(), "{\"Data_ID\":502,\"Data\":{\"Flag\":7}}");
}

struct NvRead : LoaderLine {
    ScratchDir dir{"nvread"};
    std::string file = dir.path() + "/nv.bin";
    // The region is 0x6000 = 24576 bytes, or 192 blocks of 128. Multiplying by 7 alone would
    // repeat every 256 bytes; adding i / 256 shifts each such page, so a block saved in the wrong
    // place is noticed.
    Bytes nv = [] {
        Bytes b(0x6000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 256);
        return b;
    }();

    void SetUp() override {
        LoaderLine::SetUp();
        ASSERT_EQ(mscomm_ZBCoordCreatNVImage(file.c_str()), 0);
        g_GwRunMode = 1;
        mscomm_ZBCoordSetROMAddr();
    }
    // Hands over the frame without its start and length bytes, so the reader sees 0x4D first and
    // the checksum last.
    void Step(const Bytes &frame) { mscomm_ZBCoordReadNVBlocking(frame.data() + 2, static_cast<int>(frame.size() - 2)); }
    // The loader's answer to the request just written, claiming extra bytes beyond what was asked.
    void Answer(size_t extra) {
        const Bytes req = Take(13);
        ASSERT_EQ(req.size(), 13u);
        const uint32_t addr = req[4] | req[5] << 8 | req[6] << 16 | uint32_t(req[7]) << 24;
        const uint32_t count = req[8] | req[9] << 8;
        const size_t off = addr - 0x279800;
        // Extra bytes are the real ones that follow in the region, cut off at its end, and the
        // resize fills what is left with 0xEE. For the last block, 24448 + 128 + 8 passes the end
        // by 8, so 8 filler bytes are sent.
        Bytes data(nv.begin() + static_cast<long>(off), nv.begin() + static_cast<long>(std::min(off + count + extra, nv.size())));
        data.resize(count + extra, 0xEE);
        Step(Frame(0x82, Cat(Cat(Cat({0}, Le32(addr)), Le32(static_cast<uint32_t>(count + extra))), data)));
    }
};

TEST_F(NvRead, AFullBackupIsTheWholeRegionEvenWhenRepliesClaimMore) {
    Step(Frame(0x84, {0}));
    // Every second answer claims 136 bytes instead of 128. The file must still match the region,
    // so the surplus is not saved and the next request still starts 128 further on.
    for (int i = 0; i < 192; ++i) Answer(i % 2 ? 8 : 0);
    EXPECT_EQ(Take(5), Frame(0x03));
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_EQ(SaveNvResult, 0);
    std::ifstream in(file, std::ios::binary);
    Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, nv);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PublishedOn("SaveNVFile_Respon"), std::vector<std::string>{"{\"Data_ID\":500,\"Data\":{\"Flag\":0}}"});
}

TEST_F(NvRead, AReadErrorEndsTheBackupAsFailed) {
    Step(Frame(0x84, {0}));
    Answer(0);
    Take(13);
    // Status 3 in place of 0 reports a failed read of the second block. The loader is still told
    // to execute, and the backup ends with result 2.
    Step(Frame(0x82, Cat(Cat({3}, Le32(0x279880)), Le32(128))));
    EXPECT_EQ(Take(5), Frame(0x03));
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_EQ(SaveNvResult, 2);
    EXPECT_EQ(PublishedOn("SaveNVFile_Respon"), std::vector<std::string>{"{\"Data_ID\":500,\"Data\":{\"Flag\":2}}"});
}

TEST_F(NvRead, AnotherFrameRepeatsTheRequest) {
    Step(Frame(0x84, {0}));
    const Bytes req = Take(13);
    // A frame of another kind does not move the read forward; the same address is asked for again.
    Step(Frame(0x81, {0}));
    EXPECT_EQ(Take(13), req);
}

}  // namespace
