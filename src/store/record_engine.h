// Text record-file engine: one record per line, a change written as "append the new line, mark the old one ';'";
// a file is rewritten without its deleted lines by the consolidation at open, and at run time once they take as
// much room as the rest (kSdbRewriteMinBytes at least). Every operation, and every use of a line or parsed
// record it hands out, runs under the one engine-wide lock (sdb_EngineLock): each operation takes it, and a
// caller that holds it calls the ...Locked form instead. Lock order: list guards first, then this lock; it is a
// leaf (never call out to the link or the fan-out while holding it).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

constexpr int kSdbLineMax = 4999;      // bytes of a line, its line feed included
constexpr int kSdbLineBuffer = 5000;
constexpr size_t kSdbNameMax = 100;
// A table is rewritten at run time once its deleted lines take this many bytes and as many as its other lines:
// every change leaves a deleted line, and a board runs for weeks on a small flash medium.
constexpr long kSdbRewriteMinBytes = 512 * 1024;

// Who may read a table file: owner-only tables hold secrets (passwords, codes, PINs). Such a file is created 0600,
// narrowed to 0600 at the open when it is wider, and its consolidated copy is 0600 from its creation.
enum class SdbAccess { Shared, OwnerOnly };

enum : int {
    SDB_TXT_PARSER_RESULT_OK = 0,
    SDB_TXT_PARSER_RESULT_REACHED_END_OF_RECORD = 1,
    SDB_TXT_PARSER_RESULT_UNEXPECTED_CHARACTER_OR_TOO_LONG = 2,
    SDB_TXT_PARSER_RESULT_FIELD_MISSING = 3,
    SDB_TXT_PARSER_RESULT_HEX_UNEXPECTED_CHARACTER_OR_TOO_SHORT = 4,
    SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE = 5,
    SDB_TXT_PARSER_RESULT_MISSING_STARTING_QUOTE = 6,
    SDB_TXT_PARSER_RESULT_MISSING_ENDING_QUOTE = 7,
    SDB_TXT_PARSER_RESULT_STRING_TOO_LONG = 8,
};
extern const char *const parsingErrorStrings[9];

struct parsingResult_t {
    const char *errorLocation = nullptr;
    int code = SDB_TXT_PARSER_RESULT_OK;
    uint16_t field = 0;
};
// A parse is accepted with code 0 or 1.
inline bool sdb_ParseAccepted(const parsingResult_t &r) { return r.code <= SDB_TXT_PARSER_RESULT_REACHED_END_OF_RECORD; }
// Starts parsing a record line: the result is reset; an empty line gives false with a missing field at its start.
inline bool sdb_ParseBegin(const char *line, parsingResult_t &r) {
    r = parsingResult_t{};
    if (line != nullptr && line[0] != '\0') return true;
    r.code = SDB_TXT_PARSER_RESULT_FIELD_MISSING;
    r.errorLocation = line;
    return false;
}

// Key test: 0 the line matches, 2 it does not, 3 the line could not be parsed, -1 no line.
using sdb_check_key_t = int (*)(const char *line, const void *key);

struct db_descriptor;
using sdb_get_record_size_t = int (*)(const char *line);
using sdb_check_t = bool (*)(const char *line);
using sdb_mark_deleted_t = void (*)(char *line);
// Called by the consolidation, with the engine lock held.
using sdb_consolidation_processing_t = bool (*)(db_descriptor *tmp, const std::string &line);
// The identity of the record a live line holds (its key fields as text); empty when the line has none (a line
// that does not parse). A table keyed by its records supplies it, so an open can heal duplicate keys.
using sdb_record_key_t = std::string (*)(const char *line);

int sdbtGetRecordSize(const char *line);
bool sdbtCheckDeleted(const char *line);
bool sdbtCheckIgnored(const char *line);
void sdbtMarkDeleted(char *line);
bool sdbtErrorComment(db_descriptor *tmp, const std::string &line);

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

struct db_descriptor {
    std::string name;
    std::unique_ptr<FILE, FileCloser> file;
    long last_accessed_record_start_file_pointer = 0;
    int last_accessed_record_size = 0;
    sdb_get_record_size_t get_record_size = sdbtGetRecordSize;
    sdb_check_t check_deleted = sdbtCheckDeleted;
    sdb_check_t check_ignore = sdbtCheckIgnored;
    sdb_mark_deleted_t mark_deleted = sdbtMarkDeleted;
    sdb_consolidation_processing_t consolidation_processing = sdbtErrorComment;
    sdb_record_key_t record_key = nullptr;
    long torn_line_end = -1;  // end of the last line, found without its line feed at the open; -1 when none
    long deleted_bytes = 0;   // bytes of the deleted lines in the file
    SdbAccess access = SdbAccess::Shared;
    bool durable = true;      // each write synced before it returns (a consolidation's copy is synced once, whole)
    int type = 0;
    int bin_header_size = 0;
    char buffer[kSdbLineBuffer] = {};  // the line handed out last; valid until the next read of this table
};
using DbHandle = std::unique_ptr<db_descriptor>;

// The engine-wide lock. A table holds it across a read and the parse of the line read, calling the ...Locked
// forms of the operations meanwhile.
std::mutex &sdb_EngineLock();
using SdbLock = std::lock_guard<std::mutex>;

// Opens (creating, or for the device and standard bind files following their restore rules); none on failure.
// A table keyed by its records passes its key: the consolidation then heals duplicate keys.
DbHandle sdb_init_db(const char *path, sdb_record_key_t recordKey = nullptr, SdbAccess access = SdbAccess::Shared);
// Rewrites the file without its deleted lines; true when rewritten. Error marks become comment blocks, except in
// the two protected files, where a marked line is kept as it is. The copy is written to "<path>.tmp", synced and
// renamed over the table, so a crash leaves the table or the whole copy (taken at the next open). The line last
// accessed keeps its place in the copy; a walk's context means nothing afterwards. A device file whose lines are
// all deleted is left as it is: found empty, the next start would restore the backup archive.
// First, for a keyed table, of two live lines with one key the later stays and the earlier is marked deleted
// (a change cut short between its append and its delete leaves both).
bool sdb_consolidate_db(DbHandle *db);
// Appends one line: it must end with its only line feed and hold at most kSdbLineMax bytes.
bool sdb_add_record(db_descriptor *db, const char *line);
// Appends a table's line under the engine lock, then hands it to the other gateways under its data id (whether
// or not it was stored, as the tables always did); true when stored.
bool sdb_AddRecordAndHandOff(db_descriptor *db, std::string &line, unsigned char dataId);
// Replaces every live line the key test matches by one new line: the line is appended first and the old ones are
// marked deleted after it, so at no moment is the record absent from the file, and a crash in between leaves two
// lines that the next open heals. False, nothing changed, when the line cannot be appended. The one way a table
// stores a changed record (never a delete followed by an add).
bool sdb_ReplaceRecord(db_descriptor *db, const void *key, sdb_check_key_t check, const char *line);
// The same, then hands the line to the other gateways under its data id, as sdb_AddRecordAndHandOff does.
bool sdb_ReplaceRecordAndHandOff(db_descriptor *db, const void *key, sdb_check_key_t check, std::string &line,
                                 unsigned char dataId);
// Next live line from *context (0: the top) that the key test accepts (none: every live line).
const char *sdb_get_record(db_descriptor *db, const void *key, sdb_check_key_t check, long *context);
// Marks the first matching live line deleted; returns it (now starting with ';'), or none. This and the replace may
// rewrite the table after their change, as the consolidation does, once its deleted lines pass the bound; neither
// is called inside a walk of the same table.
const char *sdb_delete_record(db_descriptor *db, const void *key, sdb_check_key_t check);
// Overwrites the line last read or appended with a line of exactly its length.
bool sdb_modify_last_accessed_record(db_descriptor *db, const char *line);
bool sdb_rename_db(db_descriptor *db, const char *newPath);
bool sdb_release_db(DbHandle *db);
// A line a peer gateway handed over, with its line feed, when it is one whole live record line; none for anything
// else (empty, deleted or comment lines, several lines), so a peer can neither hide nor forge other records.
std::optional<std::string> sdb_PeerLine(const char *line);
// Tests: the floor of the run-time rewrite (0: kSdbRewriteMinBytes), so a few changes reach it.
void sdb_SetRewriteFloorForTest(long bytes);
// Empties the file through the handle (a remove-all), resetting the last accessed line.
bool sdb_truncate_db(db_descriptor *db);
// Writes the error mark "?c,ooo," over the line just read (offset at most 999). A fault found past the line's
// last character (a field missing at its end) is marked at its line feed, so the caret of the comment block the
// consolidation writes stands at the line's end.
void sdbtMarkError(db_descriptor *db, const char *line, const parsingResult_t *result);

// The same operations, with sdb_EngineLock held.
DbHandle sdb_init_dbLocked(const char *path, sdb_record_key_t recordKey = nullptr,
                           SdbAccess access = SdbAccess::Shared);
bool sdb_consolidate_dbLocked(DbHandle *db);
bool sdb_add_recordLocked(db_descriptor *db, const char *line);
bool sdb_ReplaceRecordLocked(db_descriptor *db, const void *key, sdb_check_key_t check, const char *line);
const char *sdb_get_recordLocked(db_descriptor *db, const void *key, sdb_check_key_t check, long *context);
const char *sdb_delete_recordLocked(db_descriptor *db, const void *key, sdb_check_key_t check);
bool sdb_modify_last_accessed_recordLocked(db_descriptor *db, const char *line);
bool sdb_release_dbLocked(DbHandle *db);
bool sdb_truncate_dbLocked(db_descriptor *db);
void sdbtMarkErrorLocked(db_descriptor *db, const char *line, const parsingResult_t *result);

// Appends one line a peer sent, when it is a single record line the table's parser accepts.
template <class Record>
bool sdb_AddPeerLine(db_descriptor *db, const char *line, int (*parse)(const char *, Record *, parsingResult_t *)) {
    std::optional<std::string> text = sdb_PeerLine(line);
    if (!text) return false;
    Record record;
    if (!sdb_ParseAccepted({nullptr, parse(text->c_str(), &record, nullptr), 0})) return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(db, text->c_str());
}

void sdb_txt_parser_move_to_next_field(const char **pos, parsingResult_t *result);
void sdb_txt_parser_get_numeric_field(const char **pos, void *dest, int width, bool isSigned, parsingResult_t *result);
void sdb_txt_parser_get_hex_field(const char **pos, uint8_t *dest, int count, parsingResult_t *result);
// dest holds maxLen + 1 bytes.
// A one-byte count that may not pass max: a larger one is refused as out of range at its own position.
uint8_t sdb_txt_parser_get_count(const char **pos, int max, parsingResult_t *result);
void sdb_txt_parser_get_quoted_string(const char **pos, char *dest, int maxLen, parsingResult_t *result);

// A text fit for a quoted field: '"', CR, LF and other control characters become blanks.
std::string sdb_CleanText(std::string_view text);
// Line composition with the line limit: appends printf output; false once the line passes kSdbLineMax.
class SdbLineBuilder {
public:
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // A quoted-field text, cleaned.
    void addQuoted(const char *before, std::string_view text, const char *after);
    // The finished line (with its line feed), or none when it would not fit.
    bool finish(std::string *out);

private:
    std::string mLine;
    bool mTooLong = false;
};
