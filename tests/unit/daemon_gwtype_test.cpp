/*
 * Passes board type lines as text through the parser and then the flag lookup, and checks the
 * three gateway flags and the image type that result.
 */
#include <gtest/gtest.h>

#include "daemon/start_sequence.h"

namespace {

struct TypeCase {
    const char *line;
    int mini, ovaro, zigbee, image;
};

TEST(StartSequenceGwType, FlagsFollowTheBoardTypeNumber) {
    // Leading blanks and trailing text are tolerated, so "7x" gives 7, while text with no leading
    // number gives 0. Types 7 and 14 keep their number but set no flag.
    const TypeCase cases[] = {
        {"", 0, 0, 0, 0},        {"abc", 0, 0, 0, 0},    {"  11\n", 1, 0, 1, 11}, {"7x", 0, 0, 0, 7},
        {"1", 0, 0, 1, 1},       {"6", 0, 0, 1, 6},      {"10", 0, 0, 1, 10},     {"12", 0, 0, 1, 12},
        {"13", 1, 0, 1, 13},     {"15", 0, 0, 1, 15},    {"16", 0, 0, 1, 16},     {"23", 1, 0, 0, 23},
        {"24", 1, 0, 0, 24},     {"29", 1, 1, 0, 29},    {"30", 1, 1, 0, 30},     {"31", 0, 1, 0, 31},
        {"32", 0, 1, 0, 32},     {"33", 0, 0, 1, 33},    {"7", 0, 0, 0, 7},       {"14", 0, 0, 0, 14},
    };
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.line);
        GwTypeFlags f = main_GwTypeFlagsOf(main_ParseBoardTypeLine(c.line));
        EXPECT_EQ(f.mini, c.mini);
        EXPECT_EQ(f.ovaro, c.ovaro);
        EXPECT_EQ(f.zigbee, c.zigbee);
        EXPECT_EQ(f.imageType, c.image);
    }
}

}  // namespace
