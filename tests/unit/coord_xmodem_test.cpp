/*
 * Checks the XMODEM sender in layers: the CRC, the layout of one block, then a whole image
 * transfer. In the transfer tests the test plays the bootloader: Loader puts one control byte on
 * the line and runs the serial reader once, and Take collects what the sender wrote in reply. An
 * image has to be opened first, and the transfer's state lives in the globals g_GwRunMode,
 * MG21CoordUboot_Mode and block_num.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "coord/coord_bootloader.h"
#include "coord/xmodem.h"
#include "coord_loader_fixture.h"
#include "scratch_dir.h"

namespace {
using namespace loader_test;

// 0x31C3 is the well-known check value of this CRC for the digits 1 to 9. The zero result for no
// data shows that the CRC starts at 0, which is why the bytewise loop can start from 0 too.
TEST(XmodemCrc, IsCrc16Xmodem) {
    const char *check = "123456789";
    EXPECT_EQ(Xmodem_Crc16(reinterpret_cast<const unsigned char *>(check), 9), 0x31C3);
    EXPECT_EQ(Xmodem_Crc16(nullptr, 0), 0);
    // One byte at a time gives the same as the whole.
    uint16_t crc = 0;
    for (int i = 0; i < 9; ++i) crc = Xmodem_CommonCrc16(static_cast<unsigned char>(check[i]), crc);
    EXPECT_EQ(crc, 0x31C3);
}

// A frame is 133 bytes: 0x01, the block number, 255 minus that number, 128 data bytes and two CRC
// bytes. Block 0x80 therefore carries 0x7F, and 255 and 0 cover the ends of the one-byte number.
TEST(XmodemBlock, NumberComplementDataAndCrcHighFirst) {
    unsigned char data[128];
    for (int i = 0; i < 128; ++i) data[i] = static_cast<unsigned char>(i);
    const uint16_t crc = Xmodem_Crc16(data, 128);
    struct Case {
        unsigned char seq, complement;
    } cases[] = {{1, 0xFE}, {0, 0xFF}, {255, 0x00}, {0x80, 0x7F}};
    for (const auto &c : cases) {
        unsigned char out[kXmodemFrameSize];
        Xmodem_BuildBlock(c.seq, data, out);
        EXPECT_EQ(out[0], 0x01);
        EXPECT_EQ(out[1], c.seq);
        EXPECT_EQ(out[2], c.complement);
        EXPECT_EQ(std::memcmp(out + 3, data, 128), 0);
        EXPECT_EQ(out[131], crc >> 8);
        EXPECT_EQ(out[132], crc & 0xFF);
    }
}

struct Xmodem : LoaderLine {
    ScratchDir dir{"xmodem"};
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string image = dir.path() + "/mg21.gbl";
    Bytes img;

    void SetUp() override {
        LoaderLine::SetUp();
        img.resize(300);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i ^ 0xA5);
        // The temporary stream closes at the end of this statement, so the whole image is on disk
        // before a test opens it.
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char *>(img.data()), img.size());
        // These two values put the gateway in the middle of an update; the tests check that both
        // fall back to 0 when it ends.
        g_GwRunMode = 3;
        MG21CoordUboot_Mode = 1;
    }
    void TearDown() override {
        LoaderLine::TearDown();
        MG21CoordUboot_Mode = 0;
        block_num = 0;
    }
    void Loader(unsigned char byte) {
        Send({byte});
        Xmodem_ZBCoordMG21ReadSerialData();
    }
    // Builds the block the sender should produce. From offset 256 only 44 of the 300 bytes are
    // left, and the other 84 are filled with 0x1A.
    Bytes Expected(unsigned char seq, size_t from) {
        Bytes data(img.begin() + static_cast<long>(from),
                   img.begin() + static_cast<long>(std::min(from + 128, img.size())));
        data.resize(128, 0x1A);
        Bytes out(kXmodemFrameSize);
        Xmodem_BuildBlock(seq, data.data(), out.data());
        return out;
    }
};

// 300 bytes make blocks of 128, 128 and 44. 'C' asks for the first block, and each 0x06
// acknowledges one step and brings the next: block 2, block 3, 0x04, then the byte 0x32.
TEST_F(Xmodem, A300ByteImageIsThreeBlocksThenEotThenTheRebootCommand) {
    ASSERT_EQ(Xmodem_ZBCoordMG21OpenImageFile(image.c_str()), 0);
    EXPECT_EQ(block_total, 3);
    Loader('C');
    EXPECT_EQ(Take(133), Expected(1, 0));
    Loader(0x06);
    EXPECT_EQ(Take(133), Expected(2, 128));
    Loader(0x06);
    const Bytes last = Take(133);
    EXPECT_EQ(last, Expected(3, 256));
    EXPECT_EQ(last[3 + 44], 0x1A);  // 44 image bytes, then padding
    Loader(0x06);
    EXPECT_EQ(Take(1), Bytes{0x04});
    Loader(0x06);
    EXPECT_EQ(Take(1), Bytes{0x32});
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_EQ(MG21CoordUboot_Mode, 0);
    const auto results = PublishedOn("ZbGwOperation/Upgrade_Respon");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), "{\"Data_ID\":502,\"Data\":{\"Flag\":0}}");
    EXPECT_EQ(results[results.size() - 2], "{\"Data_ID\":502,\"Data\":{\"Flag\":2,\"Percent\":100}}");
}

TEST_F(Xmodem, ANakIsOnlyLoggedAndCanEndsTheUpdate) {
    ASSERT_EQ(Xmodem_ZBCoordMG21OpenImageFile(image.c_str()), 0);
    Loader('C');
    // Block 1 has to be taken off the line here, or the Quiet check below would see it.
    Take(133);
    Loader(0x15);
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(g_GwRunMode, 3);
    Loader(0x18);
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_EQ(MG21CoordUboot_Mode, 0);
    EXPECT_EQ(PublishedOn("Upgrade_Respon").back(), "{\"Data_ID\":502,\"Data\":{\"Flag\":3}}");
    // The image is gone: a late 'C' sends nothing.
    Loader('C');
    EXPECT_TRUE(Quiet());
}

// The second open fails with -1 and also drops the transfer already under way, so a following 'C'
// gets no block. A missing file gives -1 as well.
TEST_F(Xmodem, OpeningASecondImageAbandonsTheFirst) {
    ASSERT_EQ(Xmodem_ZBCoordMG21OpenImageFile(image.c_str()), 0);
    EXPECT_EQ(Xmodem_ZBCoordMG21OpenImageFile(image.c_str()), -1);
    EXPECT_EQ(block_num, 0);
    EXPECT_EQ(g_GwRunMode, 0);
    Loader('C');
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(Xmodem_ZBCoordMG21OpenImageFile((dir.path() + "/missing").c_str()), -1);
}

}  // namespace
