/*
 * Tests the text record engine: the field parsers first, then the file operations that append,
 * delete, replace, walk and consolidate. A record is one line whose first character gives its
 * state: a space for live, ';' for deleted, '?' for marked as faulty, '@' for a comment. A change
 * appends the new line and then marks the old one in place; consolidation later rewrites the file
 * without the deleted lines. An open may be given a key function, with which it settles copies
 * left by an interrupted change. Many tests compare the file byte for byte, so spacing in the
 * expected texts matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/record_engine.h"

namespace {
namespace fs = std::filesystem;

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier contents. The temporary stream is closed at the end of the statement, so the
// text is in the file before the engine opens it.
void writeFile(const std::string &p, const std::string &text) { std::ofstream(p) << text; }

// Each test gets its own directory and a table name that is not one of the protected ones, so
// consolidation treats it as an ordinary table. The tests hold the database handles themselves.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_engine_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/ZbGwTestFile.dat");
    }
    void TearDown() override {
        // The floor is a process-wide setting; left as a test set it, it would change when later
        // tables are rewritten.
        sdb_SetRewriteFloorForTest(0);
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_;
    std::string path_;
};

// A key test on the first numeric field.
int keyFirstNumber(const char *line, const void *key) {
    parsingResult_t r;
    // Skips the state character, which is not part of the first field.
    const char *p = line + 1;
    uint32_t v = 0;
    sdb_txt_parser_get_numeric_field(&p, &v, 4, false, &r);
    // 0 means that the line matches the key; 2 and 3 both mean that it does not, with 3 for a line
    // whose first field cannot be read.
    if (!sdb_ParseAccepted(r)) return 3;
    return v == *static_cast<const uint32_t *>(key) ? 0 : 2;
}

struct NumCase {
    const char *text;
    int width;
    int code;
    // Compared only for codes 0 and 1, so the 12 listed for "12x" is not checked.
    uint32_t value;
    int offset;  // of the fault, -1 when none
};

// 255, 0xff and 0377 are one value in three bases. The width is in bytes: 0x1FF is too big for one
// and 0x10000 for two, and both faults point at the start of the field. 0x100000000 does not even
// fit 32 bits, and its fault points at offset 10, the last digit. In "12x" offset 2 is the x.
TEST(EngineParser, NumericFieldsCodesAndBases) {
    const NumCase cases[] = {
        {"255", 1, 1, 255, -1},       {"0xff", 1, 1, 255, -1},  {"0377", 1, 1, 255, -1},
        {"0x00FF , 7", 1, 0, 255, -1}, {"0x1FF", 1, 5, 0, 0},    {"0x10000", 2, 5, 0, 0},
        {"0xFFFFFFFF", 4, 1, 0xFFFFFFFFu, -1}, {"0x100000000", 4, 5, 0, 10},
        {"12x , 3", 1, 2, 12, 2},     {"  7  ,", 1, 0, 7, -1},
    };
    for (const NumCase &c : cases) {
        parsingResult_t r;
        const char *p = c.text;
        // Cleared for each case, because a width below 4 fills only part of it.
        uint32_t v = 0;
        sdb_txt_parser_get_numeric_field(&p, &v, c.width, false, &r);
        EXPECT_EQ(r.code, c.code) << c.text;
        if (c.code <= 1) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        if (c.offset >= 0) {
            EXPECT_EQ(r.errorLocation - c.text, c.offset) << c.text;
        }
    }
}

// One result is passed through all three reads and counts the fields. The second read takes the 2
// and reports the end of the record; the third finds nothing left. Offset 6 is the terminator of
// the six-character line.
TEST(EngineParser, EndOfRecordThenFieldMissing) {
    const char *line = " 1 , 2";
    const char *p = line + 1;
    parsingResult_t r;
    uint8_t a = 0, b = 0, c = 0;
    sdb_txt_parser_get_numeric_field(&p, &a, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &b, 1, false, &r);
    EXPECT_EQ(r.code, SDB_TXT_PARSER_RESULT_REACHED_END_OF_RECORD);
    EXPECT_EQ(r.field, 2);
    sdb_txt_parser_get_numeric_field(&p, &c, 1, false, &r);
    EXPECT_EQ(r.code, SDB_TXT_PARSER_RESULT_FIELD_MISSING);
    EXPECT_EQ(r.errorLocation - line, 6);
}

TEST(EngineParser, HexAndStringFields) {
    {
        parsingResult_t r;
        const char *p = "00:12:4B:00:1C:2D:3E:4F , x";
        uint8_t mac[8];
        sdb_txt_parser_get_hex_field(&p, mac, 8, &r);
        EXPECT_EQ(r.code, 0);
        // The leftmost pair of the text is the last byte of the array.
        const uint8_t want[8] = {0x4F, 0x3E, 0x2D, 0x1C, 0x00, 0x4B, 0x12, 0x00};
        EXPECT_EQ(0, memcmp(mac, want, 8));
    }
    struct StrCase {
        const char *text;
        int code;
        const char *value;
    };
    // Code 6 is a missing opening quote, 7 a missing closing quote and 8 a text longer than the
    // limit. Exactly four characters still fit, five do not.
    const StrCase strs[] = {
        {"\"\"", 1, ""},           {"\"abcd\"", 1, "abcd"},   {"\"abcde\"", 8, nullptr},
        {"abc\"", 6, nullptr},     {"\"abc", 7, nullptr},     {"", 6, nullptr},
    };
    for (const StrCase &c : strs) {
        parsingResult_t r;
        const char *p = c.text;
        // The limit passed below counts characters without the terminator, so the buffer is one
        // larger.
        char out[5] = {};
        sdb_txt_parser_get_quoted_string(&p, out, 4, &r);
        EXPECT_EQ(r.code, c.code) << c.text;
        if (c.value) {
            EXPECT_STREQ(out, c.value);
        }
    }
    parsingResult_t r;
    // Seven pairs where eight are asked for.
    const char *p = "00:12:4B:00:1C:2D:3E , 1";
    uint8_t mac[8];
    sdb_txt_parser_get_hex_field(&p, mac, 8, &r);
    EXPECT_EQ(r.code, SDB_TXT_PARSER_RESULT_HEX_UNEXPECTED_CHARACTER_OR_TOO_SHORT);
    // Cleared so that the fault of the previous call is not carried into this one.
    r = {};
    // Three hex digits in one group exceed a byte.
    p = "1FF:00";
    sdb_txt_parser_get_hex_field(&p, mac, 2, &r);
    EXPECT_EQ(r.code, SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE);
}

// Takes a table through its normal life: append, delete, append again under the same key, walk,
// overwrite in place and consolidate.
TEST_F(EngineTest, AppendDeleteWalkAndConsolidate) {
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    // The eight leading spaces belong to the format: the first is the state, and all eight give
    // room for the code and offset that sdbtMarkError writes over them.
    ASSERT_TRUE(sdb_add_record(db.get(), "        1 , \"a\"\n"));
    ASSERT_TRUE(sdb_add_record(db.get(), "        2 , \"b\"\n"));
    uint32_t key = 1;
    // The returned text is the line as it now stands in the file, with the mark already set.
    const char *deleted = sdb_delete_record(db.get(), &key, keyFirstNumber);
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted[0], ';');
    ASSERT_TRUE(sdb_add_record(db.get(), "        1 , \"c\"\n"));
    // The deleted line keeps its length and place, and the new line with key 1 goes to the end.
    EXPECT_EQ(readFile(path_), ";       1 , \"a\"\n        2 , \"b\"\n        1 , \"c\"\n");

    // The context is the position of the walk, and 0 starts at the beginning. Without a key and a
    // key test each live line is delivered.
    long ctx = 0;
    int live = 0;
    while (sdb_get_record(db.get(), nullptr, nullptr, &ctx)) ++live;
    EXPECT_EQ(live, 2);
    // The last line read can be overwritten with a line of its own length only.
    ctx = 0;
    ASSERT_NE(sdb_get_record(db.get(), nullptr, nullptr, &ctx), nullptr);
    // One character longer than the stored line, it would run into the line that follows, so it is
    // refused.
    EXPECT_FALSE(sdb_modify_last_accessed_record(db.get(), "        2 , \"bb\"\n"));
    EXPECT_TRUE(sdb_modify_last_accessed_record(db.get(), "        2 , \"B\"\n"));

    EXPECT_TRUE(sdb_consolidate_db(&db));
    EXPECT_EQ(readFile(path_), "        2 , \"B\"\n        1 , \"c\"\n");
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(EngineTest, ErrorMarkBecomesCommentBlockAtConsolidation) {
    const std::string line = "        1 , 2 , 3\n";
    writeFile(path_, line);
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    long ctx = 0;
    const char *got = sdb_get_record(db.get(), nullptr, nullptr, &ctx);
    ASSERT_NE(got, nullptr);
    parsingResult_t r;
    r.code = SDB_TXT_PARSER_RESULT_FIELD_MISSING;
    // Offset 14 is the second comma: eight spaces, then the 1 at offset 8, the first comma at 10,
    // the 2 at 12.
    r.errorLocation = got + 14;
    sdbtMarkError(db.get(), got, &r);
    // The mark "?3, 14, " is exactly as long as the eight leading spaces it replaces: state,
    // result code 3 and fault offset 14. The line length is unchanged, so it can be written in
    // place.
    EXPECT_EQ(readFile(path_), "?3, 14, 1 , 2 , 3\n");
    ctx = 0;
    EXPECT_EQ(sdb_get_record(db.get(), nullptr, nullptr, &ctx), nullptr);  // skipped from now on

    ASSERT_TRUE(sdb_consolidate_db(&db));
    // The opening line takes 9 characters and the record 18, so the error line starts at 27.
    // "@ERROR:" is 7 characters long and 7 spaces follow, which puts the caret at column 14.
    const std::string want = std::string("@-------\n") + "@3, 14, 1 , 2 , 3\n" + "@ERROR:" + std::string(7, ' ') +
                             "^ SDB_TXT_PARSER_RESULT_FIELD_MISSING\n" + "@\n";
    EXPECT_EQ(readFile(path_), want);
    // The caret stands under the faulty character of the line above.
    EXPECT_EQ(want.find('^', 27) - 27, 14u);
}

// Consolidation writes a new file, which has to take over the mode of the old one. The open below
// does not ask for owner-only access, so 0600 can only come from the existing table.
TEST_F(EngineTest, ConsolidationKeepsAnOwnerOnlyTableOwnerOnly) {
    writeFile(path_, ";       1 , \"gone\"\n        2 , \"secret\"\n");
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    ASSERT_TRUE(sdb_consolidate_db(&db));
    EXPECT_EQ(readFile(path_), "        2 , \"secret\"\n");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Sets up the state where the table itself is gone and its .tmp holds the records. The open must
// take that over as the table instead of starting an empty one.
TEST_F(EngineTest, LeftoverTmpWithoutTableIsRecovered) {
    writeFile(path_ + ".tmp", "        7 , \"kept\"\n");
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    long ctx = 0;
    const char *got = sdb_get_record(db.get(), nullptr, nullptr, &ctx);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "        7 , \"kept\"\n");
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(EngineTest, OverLongAndTornLinesLoseNothingElse) {
    std::string longLine = "        " + std::string(6000, 'x') + "\n";
    // The 6000-character line is too long for the reader, so the walk passes over it, yet it must
    // survive in the file.
    writeFile(path_, "        1\n" + longLine + "        2\n        3");  // the last append was torn
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    // The torn line has no line end. If none were supplied before this append, 3 and 4 would run
    // together into one line.
    ASSERT_TRUE(sdb_add_record(db.get(), "        4\n"));
    std::vector<std::string> seen;
    long ctx = 0;
    while (const char *l = sdb_get_record(db.get(), nullptr, nullptr, &ctx)) seen.emplace_back(l);
    EXPECT_EQ(seen, (std::vector<std::string>{"        1\n", "        2\n", "        3\n", "        4\n"}));
    ASSERT_TRUE(sdb_consolidate_db(&db));
    EXPECT_NE(readFile(path_).find(longLine), std::string::npos);  // kept, not dropped
}

TEST_F(EngineTest, AppendRefusesWhatCannotBeReadBack) {
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    // The limit includes the line break: kSdbLineMax - 1 characters and the break just fit, one
    // more does not.
    std::string atLimit = std::string(kSdbLineMax - 1, ' ') + "\n";
    std::string pastLimit = std::string(kSdbLineMax, ' ') + "\n";
    EXPECT_TRUE(sdb_add_record(db.get(), atLimit.c_str()));
    EXPECT_FALSE(sdb_add_record(db.get(), pastLimit.c_str()));
    EXPECT_FALSE(sdb_add_record(db.get(), "        1\n        2\n"));  // two records in one
    EXPECT_FALSE(sdb_add_record(db.get(), "        1"));              // no line end
    // The size is that of the one accepted line, so the refused ones left no partial text behind.
    EXPECT_EQ(fs::file_size(path_), atLimit.size());

    SdbLineBuilder b;
    // The quote, the carriage return and the line feed each become one space, which is why two
    // spaces stand before the c.
    b.addQuoted(" ", "a\"b\r\nc", "");
    std::string line;
    ASSERT_TRUE(b.finish(&line));
    EXPECT_EQ(line, " \"a b  c\"\n");
    SdbLineBuilder fits, big;
    // finish adds the line break itself, so the builder accepts kSdbLineMax - 1 characters of
    // text, the same limit that sdb_add_record applies.
    fits.add("%s", std::string(kSdbLineMax - 1, 'y').c_str());
    EXPECT_TRUE(fits.finish(&line));
    big.add("%s", std::string(kSdbLineMax, 'y').c_str());
    EXPECT_FALSE(big.finish(&line));
}

// The key of a test line: its first number; none for a line whose first field is not one.
std::string keyOfFirstNumber(const char *line) {
    parsingResult_t r;
    const char *p = line + 1;
    uint32_t v = 0;
    sdb_txt_parser_get_numeric_field(&p, &v, 4, false, &r);
    return sdb_ParseAccepted(r) ? std::to_string(v) : std::string();
}

// The order decides what an interruption costs: with the append first, there may be two copies for
// a while, but never none.
TEST_F(EngineTest, ReplaceAppendsTheNewLineBeforeMarkingTheOldOnes) {
    DbHandle db = sdb_init_db(path_.c_str());
    ASSERT_TRUE(db);
    ASSERT_TRUE(sdb_add_record(db.get(), "        1 , \"a\"\n"));
    ASSERT_TRUE(sdb_add_record(db.get(), "        2 , \"b\"\n"));
    ASSERT_TRUE(sdb_add_record(db.get(), "        1 , \"a again\"\n"));
    uint32_t key = 1;
    ASSERT_TRUE(sdb_ReplaceRecord(db.get(), &key, keyFirstNumber, "        1 , \"c\"\n"));
    // Both older lines with key 1 are marked, not just the first, while the new line after them
    // stays live although it has the same key.
    EXPECT_EQ(readFile(path_), ";       1 , \"a\"\n        2 , \"b\"\n;       1 , \"a again\"\n        1 , \"c\"\n");
    // A record not stored yet is simply added; a line that cannot be stored leaves the old one live.
    key = 3;
    ASSERT_TRUE(sdb_ReplaceRecord(db.get(), &key, keyFirstNumber, "        3 , \"d\"\n"));
    key = 2;
    // The append is refused for want of a line end, and since marking comes after it, "b" remains
    // live.
    EXPECT_FALSE(sdb_ReplaceRecord(db.get(), &key, keyFirstNumber, "        2 , \"no line end\""));
    std::vector<std::string> live;
    long ctx = 0;
    while (const char *l = sdb_get_record(db.get(), nullptr, nullptr, &ctx)) live.emplace_back(l);
    EXPECT_EQ(live, (std::vector<std::string>{"        2 , \"b\"\n", "        1 , \"c\"\n", "        3 , \"d\"\n"}));
}

TEST_F(EngineTest, OpenKeepsTheLaterOfTwoLiveLinesWithOneKey) {
    // A change cut short after its append: old and new line are both live; lines without a key are left alone.
    writeFile(path_, "        1 , \"old\"\n        x , \"no key\"\n        2 , \"two\"\n        x , \"no key\"\n"
                     "        1 , \"new\"\n        1 , \"newest\"\n");
    // Key 1 occurs three times and only the last one stays. The two x lines yield an empty key,
    // which means no key, so both are kept although they are identical.
    DbHandle db = sdb_init_db(path_.c_str(), keyOfFirstNumber);
    ASSERT_TRUE(db);
    ASSERT_TRUE(sdb_consolidate_db(&db));
    EXPECT_EQ(readFile(path_), "        x , \"no key\"\n        2 , \"two\"\n        x , \"no key\"\n"
                               "        1 , \"newest\"\n");
    // The same in a protected file.
    const std::string dev = platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat");
    writeFile(dev, "        1 , \"old\"\n        1 , \"new\"\n");
    DbHandle devDb = sdb_init_db(dev.c_str(), keyOfFirstNumber);
    ASSERT_TRUE(devDb);
    ASSERT_TRUE(sdb_consolidate_db(&devDb));
    EXPECT_EQ(readFile(dev), "        1 , \"new\"\n");
}

TEST_F(EngineTest, ATornLastLineNeverDisplacesTheWholeLineOfItsKey) {
    // A kill or power cut inside the append of a change: the new line of key 1 lacks its end, so the
    // acknowledged line stays; a torn line with a key of its own is kept as before.
    struct Case {
        // The text written to the file, and the live lines joined together as a walk delivers them
        // after open and consolidation.
        const char *file, *after;
    } cases[] = {
        {"        1 , \"old\"\n        2 , \"two\"\n        1 , \"ne", "        1 , \"old\"\n        2 , \"two\"\n"},
        {"        1 , \"old\"\n        2 , \"tw", "        1 , \"old\"\n        2 , \"tw\n"},
        {"        1 , \"old\"\n        1 , \"new\"\n", "        1 , \"new\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Each pass overwrites the file of the one before; the handle of that pass was released at
        // the end of the loop body.
        writeFile(path_, c.file);
        DbHandle db = sdb_init_db(path_.c_str(), keyOfFirstNumber);
        ASSERT_TRUE(db);
        ASSERT_TRUE(sdb_consolidate_db(&db));
        std::string live;
        long ctx = 0;
        while (const char *l = sdb_get_record(db.get(), nullptr, nullptr, &ctx)) live += l;
        EXPECT_EQ(live, c.after);
    }
}

// In an ordinary table the line starting with '?' would be turned into a comment block. In these
// two files consolidation may remove ';' lines and nothing else.
TEST_F(EngineTest, ProtectedFilesLoseOnlyTheirDeletedLines) {
    for (const char *name : {"/home/qdu/qzkDat/ZbGwDevicelistFile.dat", "/home/qdu/qzkDat/ZbGwBindlistFile.dat"}) {
        SCOPED_TRACE(name);
        const std::string dev = platform_Path(name);
        writeFile(dev, ";       1\n        2\n?3,  9,   3 , x\n;       4\n");
        DbHandle db = sdb_init_db(dev.c_str());
        ASSERT_TRUE(db);
        ASSERT_TRUE(sdb_consolidate_db(&db));
        EXPECT_EQ(readFile(dev), "        2\n?3,  9,   3 , x\n");  // the marked line stays as it was
        EXPECT_FALSE(fs::exists(dev + ".tmp"));
    }
}
// A change leaves a deleted line: once they take as much room as the rest (and the floor), the table is rewritten
// without them while it is in use, as at the open, and its owner-only mode and its last accessed line stay.
TEST_F(EngineTest, ATableInUseIsRewrittenOnceItsDeletedLinesOutgrowTheRest) {
    constexpr long kFloor = 8 * 1024;
    sdb_SetRewriteFloorForTest(kFloor);
    // Makes lines of constant length: the id is padded to nine places, which gives eight leading
    // spaces for a one-digit id, and the version always has five digits here. With the 400 filler
    // characters a line has 422 bytes.
    auto line = [](uint32_t id, int version) {
        char text[32];
        std::snprintf(text, sizeof text, "%9u , \"v%05d ", id, version);
        return std::string(text) + std::string(400, 'x') + "\"\n";
    };
    const long lineSize = static_cast<long>(line(1, 0).size());
    // Asks for owner-only access at creation; the rewrites below have to keep it.
    DbHandle db = sdb_init_db(path_.c_str(), keyOfFirstNumber, SdbAccess::OwnerOnly);
    ASSERT_TRUE(db);
    for (uint32_t id = 1; id <= 4; ++id) ASSERT_TRUE(sdb_add_record(db.get(), line(id, 0).c_str()));
    uint32_t four = 4;
    // Leaves three live lines, the number used in the size bound below.
    ASSERT_NE(sdb_delete_record(db.get(), &four, keyFirstNumber), nullptr);
    std::string last;
    for (int version = 1; version <= 300; ++version) {
        // Cycles through ids 2, 3 and 1, so the last three versions, 298, 299 and 300, belong to
        // ids 2, 3 and 1 in that order.
        uint32_t id = 1 + version % 3;
        last = line(id, version);
        // The bound works out as 1266 live bytes, the floor of 8192 and one line of 422, together
        // 9880. Without rewriting, the file would grow past 120000 bytes.
        ASSERT_TRUE(sdb_ReplaceRecord(db.get(), &id, keyFirstNumber, last.c_str()));
        // Three live lines; the deleted ones never take more than the floor or the live lines, and one more line.
        ASSERT_LE(static_cast<long>(fs::file_size(path_)), 3 * lineSize + std::max(kFloor, 3 * lineSize) + lineSize)
            << "after version " << version;
    }
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The line last written is still the one the handle overwrites in place.
    std::string same = last;
    // Same length as before, as an overwrite in place requires.
    same.replace(same.find("v00300"), 6, "w00300");
    // A rewrite moves lines to new positions, so the handle must have followed its last line; a
    // stale position would damage another record.
    ASSERT_TRUE(sdb_modify_last_accessed_record(db.get(), same.c_str()));
    std::vector<std::string> live;
    long ctx = 0;
    while (const char *l = sdb_get_record(db.get(), nullptr, nullptr, &ctx)) live.emplace_back(l);
    EXPECT_EQ(live, (std::vector<std::string>{line(2, 298), line(3, 299), same}));
}

// Found empty at a start, the device file restores the backup archive: a file of deleted lines is left as it is.
TEST_F(EngineTest, TheDeviceFileIsNeverRewrittenToNothing) {
    const std::string dev = platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat");
    writeFile(dev, ";       1\n;       2\n");
    DbHandle db = sdb_init_db(dev.c_str());
    ASSERT_TRUE(db);
    // No live line is left, so consolidation declines and reports false instead of leaving an
    // empty file.
    EXPECT_FALSE(sdb_consolidate_db(&db));
    EXPECT_EQ(readFile(dev), ";       1\n;       2\n");
    EXPECT_FALSE(fs::exists(dev + ".tmp"));
    ASSERT_TRUE(sdb_add_record(db.get(), "        3\n"));  // the table goes on working
    // With one live line present the same call succeeds and drops both deleted lines.
    EXPECT_TRUE(sdb_consolidate_db(&db));
    EXPECT_EQ(readFile(dev), "        3\n");
}
}  // namespace
