/*
 * Keeps tables of text records in plain files, one record per line, and changes them without
 * moving live lines: an add appends, a delete overwrites the first character with ';', and a
 * change appends the new line before it marks the old ones. Reads scan from a byte offset into the
 * descriptor's single line buffer and remember where that line began, which an in-place rewrite
 * then relies on. A consolidation later copies the live lines to a ".tmp" file and renames it over
 * the table. One mutex covers all open tables: the functions ending in Locked expect the caller to
 * hold it, their plain counterparts take it themselves. The field parsers share one position and
 * one result, so a caller can parse a whole line and test the result once at the end.
 */
#include "store/record_engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unordered_map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/paths.h"
#include "runtime/archive_entries.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/small_file.h"
#include "store/store_ports.h"

// Indexed by parse result code, so the order must follow the codes. sdbtErrorComment refuses a
// stored code above 8 before it looks up a name here.
const char *const parsingErrorStrings[9] = {
    "SDB_TXT_PARSER_RESULT_OK",
    "SDB_TXT_PARSER_RESULT_REACHED_END_OF_RECORD",
    "SDB_TXT_PARSER_RESULT_UNEXPECTED_CHARACTER_OR_TOO_LONG",
    "SDB_TXT_PARSER_RESULT_FIELD_MISSING",
    "SDB_TXT_PARSER_RESULT_HEX_UNEXPECTED_CHARACTER_OR_TOO_SHORT",
    "SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE",
    "SDB_TXT_PARSER_RESULT_MISSING_STARTING_QUOTE",
    "SDB_TXT_PARSER_RESULT_MISSING_ENDING_QUOTE",
    "SDB_TXT_PARSER_RESULT_STRING_TOO_LONG",
};

namespace {
constexpr char kLogTag[] = "SimpleDB";
constexpr char kDeviceFile[] = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat";
constexpr char kStandBindFile[] = "/home/qdu/qzkDat/ZbGwBindlistFile.dat";
constexpr char kArchive[] = "/home/qdu/qzkDat.tgz";
constexpr char kRestoreScript[] = "/home/qdu/qzk/restore.sh";
// Beside the archive: the archive a restore was last tried from (its size and change time).
constexpr char kRestoreTried[] = "/home/qdu/qzkDat.tgz.tried";
// This pause runs with the engine lock held, because opening a table holds it: other users of the
// engine wait as long.
constexpr auto kRestoreWait = std::chrono::seconds(16);

// Not recursive: code that already holds it has to call the Locked variants, or it would wait for
// itself.
std::mutex sEngineLock;
// Atomic because the test setter stores it without taking the engine lock.
std::atomic<long> sRewriteFloor{kSdbRewriteMinBytes};

// The line feed counts as blank, so skipping blanks after the last field lands on the terminating
// zero, which is how the end of a record is recognised.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool fileExists(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Matches anywhere in the path, so a data root in front and a ".tmp" behind still count as
// protected. isDeviceFile, in contrast, wants the exact path.
bool isProtectedPath(const std::string &path) {
    return path.find(kDeviceFile) != std::string::npos || path.find(kStandBindFile) != std::string::npos;
}

void debugLog(const char *text) { debuglog_TmpZbGwDebugZbGwDebugLog(text, "", 0); }

// The restore script unpacks the archive over the data directory: one with an entry outside it, or one that would
// unpack to more than the bound, is removed unrun. False then.
bool runRestore(const std::string &path, const char *before, const char *after, bool reboot) {
    const std::string archive = platform_Path(kArchive);
    if (!runtime_ArchiveEntriesSafe(archive)) {
        MYPRINTF("backup archive refused: an entry outside the data directory or over the unpack bound\n");
        ::unlink(archive.c_str());
        return false;
    }
    platform_RunBoardCommand({kRestoreScript});
    debugLog(before);
    runtime_Pause(kRestoreWait);
    debugLog(path.c_str());
    debugLog(after);
    if (reboot) platform_RunBoardCommand({"reboot", "-f"});
    return true;
}

// A rename survives a power cut once its directory is synced; syncing the file alone does not
// cover the name. Best effort: a directory that cannot be opened is passed over. A path without a
// slash means the current directory.
void syncDirectoryOf(const std::string &path) {
    std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// "r+" neither creates nor truncates, so a missing file shows up as ENOENT and goes through the
// missing-file rules in createMissing.
FILE *openReadWrite(const std::string &path) { return std::fopen(path.c_str(), "r+"); }

// A torn append leaves a last line without its line feed; end it so the next append starts a line of its own
// (the torn line then reads as a faulty record instead of swallowing the next one). Returns where the ended line
// ends now, -1 when the last line was whole.
long endTornLastLine(FILE *f) {
    // The seek fails on an empty file, which therefore counts as having no torn line.
    if (std::fseek(f, -1, SEEK_END) != 0) return -1;
    int c = std::fgetc(f);
    if (c == '\n' || c == EOF) return -1;
    // An update stream needs a repositioning between a read and a following write, even though the
    // position is already the end.
    std::fseek(f, 0, SEEK_END);
    std::fputc('\n', f);
    std::fflush(f);
    return std::ftell(f);
}

// The archive's identity, or empty when there is none.
std::string ArchiveIdentity() {
    struct stat st {};
    if (::stat(platform_Path(kArchive).c_str(), &st) != 0) return "";
    // The change time moves whenever the archive is replaced, also when a copy keeps the old
    // modification time. A size of 5120 changed at 90 s and 7 ns gives "5120 90.7" and a line
    // feed.
    return std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + "\n";
}

// Reads at most 128 bytes. A missing file gives empty text, which never equals an existing
// archive's identity, so a first restore is not held back.
std::string ReadSmallFile(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[128];
        size_t n = std::fread(buf, 1, sizeof buf, f);
        text.assign(buf, n);
        std::fclose(f);
    }
    return text;
}

FILE *createEmpty(const std::string &path, SdbAccess access) {
    // The mode is given at creation, so an owner-only table is at no moment readable by others.
    // O_TRUNC does the emptying here; "w+" on fdopen does not truncate.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, access == SdbAccess::OwnerOnly ? 0600 : 0666);
    if (fd < 0) return nullptr;
    FILE *f = ::fdopen(fd, "w+");
    if (f == nullptr) ::close(fd);
    return f;
}

// The missing-file rules: create it, or for a protected file follow the board's restore rule.
FILE *createMissing(const std::string &path, SdbAccess access) {
    if (isProtectedPath(path)) {
        // A protected table's consolidation copy is never created (a data root under /tmp is fine).
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) return nullptr;
        // With image type 0 or 33 a missing protected file is created empty straight away. With
        // the other types it is first sought in the backup archive, and without an archive the
        // open fails instead of starting an empty table.
        int type = ZBGwImageType.load();
        if (type != 0 && type != 33) {
            MYPRINTF("db->file == NULL %s\n", path.c_str());
            const std::string archive = ArchiveIdentity();
            if (archive.empty()) return nullptr;
            // One restore per archive: one that lacks this file would otherwise restore and reboot at every start.
            // The attempt is stored before the reboot; after it the file starts empty, as on the other boards.
            const std::string tried = platform_Path(kRestoreTried);
            if (ReadSmallFile(tried) != archive) {
                // If the attempt cannot be recorded, nothing is restored: the next start would
                // find no record of it and restore and reboot again.
                if (!runtime_ReplaceFile(tried, archive)) return nullptr;
                runRestore(path, "[(SimpleDB)sdb_init_db]db->file == NULL;system(QZK_RESTORESH)",
                           "[(SimpleDB)sdb_init_db]db->file == NULL;reboot -f", true);
                return nullptr;  // restored and rebooting, or the archive was refused: as with none
            }
            MYPRINTF("the archive was restored once and holds no %s: created empty\n", path.c_str());
        }
    }
    MYPRINTF("fopen w+ %s\n", path.c_str());
    return createEmpty(path, access);
}

// Reads the next line at *offset into db->buffer. 1 a whole line, 0 end of file, -1 an over-long line
// (skipped to its line feed), -2 a last line without line feed.
int readLine(db_descriptor *db, long *offset) {
    FILE *f = db->file.get();
    if (std::fseek(f, *offset, SEEK_SET) != 0) return 0;
    if (std::fgets(db->buffer, sizeof db->buffer, f) == nullptr) return 0;
    size_t len = std::strlen(db->buffer);
    // Set for partial lines too. For an over-long line the size is just the part that fitted the
    // buffer, so callers skip such a line instead of using its size.
    db->last_accessed_record_start_file_pointer = *offset;
    db->last_accessed_record_size = static_cast<int>(len);
    if (len > 0 && db->buffer[len - 1] == '\n') {
        *offset += static_cast<long>(len);
        return 1;
    }
    // The offset stays at the start of the unfinished line, so a later call with the same offset
    // reads it again from its beginning.
    if (std::feof(f)) return -2;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
    *offset = std::ftell(f);
    return -1;
}

bool writeAll(FILE *f, const char *data, size_t len) {
    // The flush hands the bytes to the kernel; surviving a power cut takes the sync in
    // writeDurable.
    return std::fwrite(data, 1, len, f) == len && std::fflush(f) == 0;
}

// A table change is acknowledged to clients, so it is on the medium before the call returns.
bool writeDurable(FILE *f, const char *data, size_t len) {
    return writeAll(f, data, len) && ::fdatasync(::fileno(f)) == 0;
}

// Sets the deleted mark of the line of size bytes that starts at offset, in place.
bool markDeletedAt(db_descriptor *db, long offset, int size) {
    // mark_deleted gets a buffer of one character, so it may write nothing beyond the first
    // character of a line.
    char mark[1] = {' '};
    db->mark_deleted(mark);
    FILE *f = db->file.get();
    // Flushed but not synced: callers mark several lines and then sync once.
    if (std::fseek(f, offset, SEEK_SET) != 0 || !writeAll(f, mark, 1)) return false;
    db->deleted_bytes += size;
    return true;
}

// Bytes of the deleted lines of an open file.
long DeletedBytes(FILE *f) {
    std::rewind(f);
    long bytes = 0;
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline has no length limit, so deleted lines too long for readLine are counted as well.
    while ((n = ::getline(&raw, &cap, f)) > 0)
        if (raw[0] == ';') bytes += n;
    std::free(raw);
    std::clearerr(f);
    return bytes;
}

bool isDeviceFile(const std::string &path) { return path == platform_Path(kDeviceFile); }

// The consolidation proper (see sdb_consolidate_db).
bool RewriteWithoutDeleted(db_descriptor *db) {
    // The protected files lose only their deleted lines: a marked line stays as it is, not turned into a comment
    // block.
    const bool keepMarks = isProtectedPath(db->name);
    // A leftover copy is removed first, because the exclusive create below fails on an existing
    // file. That none was there is no error.
    const std::string tmpPath = db->name + ".tmp";
    if (std::remove(tmpPath.c_str()) != 0 && errno != ENOENT) return false;
    // The copy has the table's mode from its creation on: owner-only tables hold secrets.
    struct stat st {};
    mode_t mode = ::fstat(::fileno(db->file.get()), &st) == 0 ? (st.st_mode & 0777) : 0644;
    if (db->access == SdbAccess::OwnerOnly) mode = 0600;
    // O_EXCL and O_NOFOLLOW make sure the copy is a new file and not something already standing
    // under that name. The umask may narrow the mode given here, so it is set again on the open
    // file: 0666 under umask 022 would start as 0644.
    int tmpFd = ::open(tmpPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (tmpFd < 0) return false;
    ::fchmod(tmpFd, mode);
    db_descriptor tmp;
    tmp.name = tmpPath;
    // Lines added to the copy are just flushed; the one fsync before the rename covers them
    // together.
    tmp.durable = false;
    tmp.file.reset(::fdopen(tmpFd, "w+"));
    if (!tmp.file) {
        ::close(tmpFd);
        std::remove(tmpPath.c_str());
        return false;
    }

    // Whole lines of any length are copied: a line too long for a walk is kept, not lost.
    FILE *in = db->file.get();
    std::rewind(in);
    // The last accessed line is followed into the copy, so it can still be modified in place after
    // the rewrite. If 100 bytes of deleted lines stood before a line at 300, it is found at 200
    // afterwards.
    const long lastStart = db->last_accessed_record_start_file_pointer;
    long lastInCopy = -1;
    long inAt = 0;
    bool kept = false;
    bool ok = true;
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (ok && (n = ::getline(&raw, &cap, in)) > 0) {
        std::string line(raw, static_cast<size_t>(n));
        const long start = inAt;
        inAt += n;
        // Completes a last line without line feed; sdb_add_recordLocked would refuse it and so
        // fail the whole rewrite.
        if (line.back() != '\n') line.push_back('\n');
        if (db->check_deleted(line.c_str())) continue;
        kept = true;
        const long outAt = std::ftell(tmp.file.get());
        // A line starting with '?' may grow into a comment block, so its position is not carried
        // over.
        if (start == lastStart && line[0] != '?') lastInCopy = outAt;
        // Over-long lines bypass the processing hook because an ordinary add refuses them, and one
        // refusal abandons the rewrite.
        if (keepMarks || line.size() > static_cast<size_t>(kSdbLineMax)) {
            ok = writeAll(tmp.file.get(), line.data(), line.size());
        } else {
            ok = db->consolidation_processing(&tmp, line);
        }
    }
    std::free(raw);
    if (ok && std::ferror(in)) ok = false;
    // A device file that held lines but has no live one is not rewritten: the result would be
    // empty, and an empty device file is taken for lost data when it is next opened.
    if (ok && !kept && inAt > 0 && isDeviceFile(db->name)) ok = false;
    // The copy has to be on the medium before it takes the table's name. Renamed earlier, a power
    // cut could leave the name pointing at incomplete contents.
    if (ok) ok = std::fflush(tmp.file.get()) == 0 && ::fsync(::fileno(tmp.file.get())) == 0;
    // The rename swaps the files in one step. On any failure the old file and its open stream go
    // on serving the table.
    if (!ok || std::rename(tmpPath.c_str(), db->name.c_str()) != 0) {
        tmp.file.reset();
        std::remove(tmpPath.c_str());
        std::clearerr(in);
        return false;
    }
    syncDirectoryOf(db->name);
    // The copy's own stream goes on as the table's: nothing to reopen, so nothing that can fail after the rename.
    db->file = std::move(tmp.file);
    db->deleted_bytes = 0;
    db->torn_line_end = -1;
    // Without a surviving line the size becomes 0, which makes
    // sdb_modify_last_accessed_recordLocked refuse until another line is read or added.
    db->last_accessed_record_start_file_pointer = lastInCopy < 0 ? 0 : lastInCopy;
    if (lastInCopy < 0) db->last_accessed_record_size = 0;
    return true;
}

// The run-time consolidation, once the deleted lines take as much room as the others (and the minimum).
void ConsolidateWhenWasteful(db_descriptor *db) {
    if (db->deleted_bytes < sRewriteFloor.load()) return;
    FILE *f = db->file.get();
    if (std::fseek(f, 0, SEEK_END) != 0) return;
    const long size = std::ftell(f);
    // Once the floor is reached, half the file has to be waste: of 100000 bytes, 50000 deleted
    // start a rewrite and 49999 do not. The copying is thereby paid for by the space it frees.
    if (size < 0 || db->deleted_bytes < size - db->deleted_bytes) return;
    if (RewriteWithoutDeleted(db)) {
        MYPRINTF("%s rewritten without its deleted lines\n", db->name.c_str());
    } else {
        MYPRINTF("%s could not be rewritten; it keeps its deleted lines\n", db->name.c_str());
    }
}

// Of live lines with one key only the latest stays; the earlier ones are marked deleted. A change stored as
// "append, then delete the old" that was cut short in between leaves two.
void healDuplicateKeys(db_descriptor *db) {
    // Tables opened without a key function keep their duplicates, and lines whose key comes out
    // empty are not compared with others.
    if (!db->record_key) return;
    std::unordered_map<std::string, std::pair<long, int>> latest;
    std::vector<std::pair<long, int>> older;
    long offset = 0;
    for (;;) {
        int got = readLine(db, &offset);
        if (got == 0 || got == -2) break;
        if (got == -1) continue;
        if (db->check_deleted(db->buffer) || (db->check_ignore && db->check_ignore(db->buffer))) continue;
        std::string key = db->record_key(db->buffer);
        if (key.empty()) continue;
        const std::pair<long, int> here{db->last_accessed_record_start_file_pointer, db->last_accessed_record_size};
        // try_emplace leaves an existing entry alone, so on a repeated key the iterator still
        // holds the earlier line's position for the decision below.
        auto [it, fresh] = latest.try_emplace(std::move(key), here);
        if (fresh) continue;
        // A torn last line is a change cut short before it was acknowledged: the whole line before it stays.
        if (here.first + here.second == db->torn_line_end) {
            older.push_back(here);
            continue;
        }
        // With three whole lines of one key, the first is queued when the second is met and the
        // second when the third is met, so the third stays.
        older.push_back(it->second);
        it->second = here;
    }
    size_t healed = 0;
    for (const auto &[at, size] : older) healed += markDeletedAt(db, at, size);
    if (healed > 0) {
        ::fdatasync(::fileno(db->file.get()));
        MYPRINTF("%zu earlier copies of changed records marked deleted in %s\n", healed, db->name.c_str());
    }
    db->torn_line_end = -1;  // healed: the offset means nothing once the table changes
    // The scan moved the last accessed position over unrelated lines; size 0 keeps a later
    // in-place change from hitting one of them.
    db->last_accessed_record_start_file_pointer = 0;
    db->last_accessed_record_size = 0;
}

void setFault(parsingResult_t *r, int code, const char *where) {
    r->code = code;
    r->errorLocation = where;
}

// Each parser does nothing once a fault is set; an end of record becomes a missing field.
bool parserMayRun(const char *pos, parsingResult_t *r) {
    // Reaching the end is fine after the last field, but another parser call means a field was
    // expected. On "5" the first numeric parser ends with end of record, and a second one turns
    // that into a missing field.
    if (r->code == SDB_TXT_PARSER_RESULT_REACHED_END_OF_RECORD) {
        setFault(r, SDB_TXT_PARSER_RESULT_FIELD_MISSING, pos);
        return false;
    }
    return r->code == SDB_TXT_PARSER_RESULT_OK;
}

void appendCaret(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendCaret(std::string *out, const char *fmt, ...) {
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so the count is capped at what
    // the buffer really holds.
    if (n > 0) out->append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}
}  // namespace

// Lets a caller hold the engine across several Locked calls, so that they act as one step.
std::mutex &sdb_EngineLock() { return sEngineLock; }

// Zero or a negative value brings the default floor back.
void sdb_SetRewriteFloorForTest(long bytes) { sRewriteFloor.store(bytes > 0 ? bytes : kSdbRewriteMinBytes); }

int sdbtGetRecordSize(const char *line) { return static_cast<int>(std::strlen(line)); }
bool sdbtCheckDeleted(const char *line) { return line[0] == ';'; }
// Comment lines start with '@' and lines marked as faulty with '?'. Reads pass over both, yet a
// consolidation keeps them because they are not deleted.
bool sdbtCheckIgnored(const char *line) { return line[0] == '@' || line[0] == '?'; }
// One character changes and the length does not, so the offsets of the lines that follow stay
// valid.
void sdbtMarkDeleted(char *line) { line[0] = ';'; }

// Used while a copy is written, with the engine lock held. Ordinary lines are added as they are; a
// faulty line becomes a comment block with a caret under the character that failed to parse.
bool sdbtErrorComment(db_descriptor *tmp, const std::string &line) {
    if (line.empty() || line[0] != '?') return sdb_add_recordLocked(tmp, line.c_str());
    std::string body = line;
    body[0] = '@';
    const char *text = line.c_str();
    const char *pos = text + 1;
    parsingResult_t r;
    uint8_t code = 0;
    uint16_t offset = 0;
    // Reads back the mark that sdbtMarkErrorLocked wrote over the first seven characters: the
    // code, then the offset of the fault.
    sdb_txt_parser_get_numeric_field(&pos, &code, 1, false, &r);
    const char *afterCode = pos;
    sdb_txt_parser_get_numeric_field(&pos, &offset, 2, false, &r);
    std::string caret;
    size_t len = line.size();
    if (!sdb_ParseAccepted(r)) {
        int width = static_cast<int>(r.errorLocation ? r.errorLocation - text : 0);
        appendCaret(&caret, "%c%*s %s (%s)\n", '@', width, "^", "BAD_ERROR_DESCRIPTION_HEADER", parsingErrorStrings[r.code]);
    } else if (code > 8 || offset >= len) {
        // The position is just past the field's comma, so stepping back two gives the field's last
        // character. In "?9, 12," the code ends at position 3, and width 1 puts the caret under
        // the 9.
        int width = static_cast<int>((code > 8 ? afterCode : pos) - text) - 2;
        appendCaret(&caret, "%c%*s %s (%s)\n", '@', width, "^", "BAD_ERROR_DESCRIPTION_HEADER",
                    parsingErrorStrings[SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE]);
    } else {
        // "@ERROR:" fills columns 0 to 6, so a width of offset minus 6 puts the caret in the
        // offset's own column: offset 20 gives width 14 and column 20. Smaller offsets than 7 fall
        // under the prefix, and the caret then stands in column 7.
        appendCaret(&caret, "%cERROR:%*s %s\n", '@', static_cast<int>(offset) - 6, "^", parsingErrorStrings[code]);
    }
    // The block's lines may pass the read limit only if the error line did; they are comments either way.
    for (const std::string &piece : {std::string("@-------\n"), body, caret, std::string("@\n")}) {
        if (!writeAll(tmp->file.get(), piece.data(), piece.size())) return false;
    }
    return true;
}

DbHandle sdb_init_db(const char *path, sdb_record_key_t recordKey, SdbAccess access) {
    SdbLock lock(sEngineLock);
    return sdb_init_dbLocked(path, recordKey, access);
}

DbHandle sdb_init_dbLocked(const char *path, sdb_record_key_t recordKey, SdbAccess access) {
    if (path == nullptr || std::strlen(path) > kSdbNameMax) return nullptr;
    auto db = std::make_unique<db_descriptor>();
    db->name = path;
    db->record_key = recordKey;
    db->access = access;
    const std::string tmp = db->name + ".tmp";
    // A consolidation cut short after writing its copy and before the rename: the copy is the table.
    if (!fileExists(db->name) && fileExists(tmp) && std::rename(tmp.c_str(), db->name.c_str()) == 0) {
        MYPRINTF("recovered %s from its .tmp\n", path);
        syncDirectoryOf(db->name);
    }
    FILE *f = openReadWrite(db->name);
    // Creation is tried for a file that does not exist and for no other error: a file that is
    // there but cannot be opened must not be replaced by an empty one.
    if (f == nullptr && errno == ENOENT) f = createMissing(db->name, access);
    if (f == nullptr) {
        MYPRINTF("db->file == NULL %s\n", path);
        return nullptr;
    }
    MYPRINTF("db->file success %s\n", path);
    db->file.reset(f);
    struct stat st {};
    if (access == SdbAccess::OwnerOnly && ::fstat(::fileno(f), &st) == 0 && (st.st_mode & 077) != 0) {
        MYPRINTF("%s was readable by others: narrowed to its owner\n", path);
        ::fchmod(::fileno(f), 0600);
    }
    // The torn line is ended before the deleted bytes are counted, so the added line feed is part
    // of the count. Its end is kept for healDuplicateKeys.
    db->torn_line_end = endTornLastLine(f);
    db->deleted_bytes = DeletedBytes(f);
    // An empty device file means lost data; an empty standard bind file is every home without binds.
    if (db->name == platform_Path(kDeviceFile)) {
        std::fseek(f, 0, SEEK_END);
        if (std::ftell(f) == 0 && fileExists(platform_Path(kArchive)))
            runRestore(db->name, "[(SimpleDB)sdb_init_db]ButtonBinddat;DeviceListdat;FileSize==0;system(QZK_RESTORESH)",
                       "[(SimpleDB)sdb_init_db]ButtonBinddat;DeviceListdat;FileSize==0;reboot -f", false);
    }
    return db;
}

bool sdb_consolidate_db(DbHandle *handle) {
    SdbLock lock(sEngineLock);
    return sdb_consolidate_dbLocked(handle);
}

bool sdb_consolidate_dbLocked(DbHandle *handle) {
    if (handle == nullptr || !*handle) return false;
    db_descriptor *db = handle->get();
    if (!db->file) return false;
    // Healing comes first: the duplicates it marks deleted are then left out by the rewrite in the
    // same call.
    healDuplicateKeys(db);
    return RewriteWithoutDeleted(db);
}

// Accepts a live record, which starts with a space, so a deleted, comment or faulty line is turned
// down. A missing line feed is added, but one inside the text would make two records: " 1\n2\n" is
// refused, " 1,2" becomes " 1,2\n".
std::optional<std::string> sdb_PeerLine(const char *line) {
    if (line == nullptr || line[0] != ' ') return std::nullopt;
    std::string text(line);
    if (text.back() != '\n') text += '\n';
    if (text.find('\n') != text.size() - 1) return std::nullopt;
    return text;
}

bool sdb_add_record(db_descriptor *db, const char *line) {
    SdbLock lock(sEngineLock);
    return sdb_add_recordLocked(db, line);
}

bool sdb_add_recordLocked(db_descriptor *db, const char *line) {
    if (db == nullptr || !db->file || line == nullptr) return false;
    size_t len = std::strlen(line);
    const char *lf = static_cast<const char *>(std::memchr(line, '\n', len));
    // The first line feed has to be the last character, so exactly one whole line is appended.
    // Anything else would split into two records or run into the next append.
    if (len == 0 || len > static_cast<size_t>(kSdbLineMax) || lf != line + len - 1) return false;
    FILE *f = db->file.get();
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    long start = std::ftell(f);
    if (start < 0) return false;
    // The new line becomes the last accessed one; sdb_ReplaceRecordLocked takes its position from
    // here.
    db->last_accessed_record_start_file_pointer = start;
    db->last_accessed_record_size = static_cast<int>(len);
    return db->durable ? writeDurable(f, line, len) : writeAll(f, line, len);
}

bool sdb_ReplaceRecord(db_descriptor *db, const void *key, sdb_check_key_t check, const char *line) {
    SdbLock lock(sEngineLock);
    return sdb_ReplaceRecordLocked(db, key, check, line);
}

bool sdb_ReplaceRecordLocked(db_descriptor *db, const void *key, sdb_check_key_t check, const char *line) {
    if (db == nullptr || !db->file || check == nullptr || line == nullptr) return false;
    std::vector<std::pair<long, int>> old;
    long context = 0;
    // The old lines are collected before the append, since afterwards the new line would match the
    // same key and be marked too.
    while (sdb_get_recordLocked(db, key, check, &context) != nullptr)
        old.emplace_back(db->last_accessed_record_start_file_pointer, db->last_accessed_record_size);
    // When the append fails no old line has been touched, so the record keeps its former value.
    if (!sdb_add_recordLocked(db, line)) return false;
    const long start = db->last_accessed_record_start_file_pointer;
    const int size = db->last_accessed_record_size;
    bool marked = true;
    // The marking stands left of the &&, so a failure on one old line does not stop the others
    // from being marked.
    for (const auto &[at, oldSize] : old) marked = markDeletedAt(db, at, oldSize) && marked;
    if (!old.empty()) ::fdatasync(::fileno(db->file.get()));
    // Unmarked old lines are healed by the next open: the new line is the later one.
    if (!marked) MYPRINTF("an old line of a changed record stays until the next start in %s\n", db->name.c_str());
    db->last_accessed_record_start_file_pointer = start;
    db->last_accessed_record_size = size;
    // The new line is already stored, so a rewrite that fails does not change the answer. One that
    // succeeds shifts byte offsets in the file.
    ConsolidateWhenWasteful(db);
    return true;
}

bool sdb_ReplaceRecordAndHandOff(db_descriptor *db, const void *key, sdb_check_key_t check, std::string &line,
                                 unsigned char dataId) {
    bool stored;
    {
        SdbLock lock(sEngineLock);
        stored = sdb_ReplaceRecordLocked(db, key, check, line.c_str());
    }
    // Runs after the lock is released, so the link is not called with the engine held. It happens
    // whether or not the line was stored, so the answer speaks for the local file alone. The link
    // gets a writable pointer into the caller's string.
    STORE_UP(MultipleGWTCPServer_SendWriteRecordDat, line.data(), dataId);
    return stored;
}

bool sdb_AddRecordAndHandOff(db_descriptor *db, std::string &line, unsigned char dataId) {
    bool stored;
    {
        SdbLock lock(sEngineLock);
        stored = sdb_add_recordLocked(db, line.c_str());
    }
    STORE_UP(MultipleGWTCPServer_SendWriteRecordDat, line.data(), dataId);
    return stored;
}

// The line returned lives in the descriptor's buffer and is overwritten by the next read on this
// table. The lock is free again on return, so callers that share a table need their own guard or
// the Locked form.
const char *sdb_get_record(db_descriptor *db, const void *key, sdb_check_key_t check, long *context) {
    SdbLock lock(sEngineLock);
    return sdb_get_recordLocked(db, key, check, context);
}

const char *sdb_get_recordLocked(db_descriptor *db, const void *key, sdb_check_key_t check, long *context) {
    if (db == nullptr || !db->file) return nullptr;
    // The context is the byte offset to go on from, 0 for the start. After a 40-byte first line it
    // holds 40. Without a context the scan starts at the top each time. An offset taken before a
    // consolidation does not fit the rewritten file.
    long offset = context ? *context : 0;
    for (;;) {
        int got = readLine(db, &offset);
        if (got == 0 || got == -2) break;
        if (got == -1) continue;  // too long to read: skipped, later lines stay reachable
        if (db->check_deleted(db->buffer)) continue;
        if (db->check_ignore && db->check_ignore(db->buffer)) continue;
        // A check function answers 0 for a match; its other values, such as another key or an
        // unreadable line, are passed over alike.
        if (check != nullptr && check(db->buffer, key) != 0) continue;
        if (context) *context = offset;
        return db->buffer;
    }
    // Stored at the end as well, so a later call with the same context finds lines appended since.
    if (context) *context = offset;
    return nullptr;
}

const char *sdb_delete_record(db_descriptor *db, const void *key, sdb_check_key_t check) {
    SdbLock lock(sEngineLock);
    return sdb_delete_recordLocked(db, key, check);
}

const char *sdb_delete_recordLocked(db_descriptor *db, const void *key, sdb_check_key_t check) {
    if (db == nullptr || !db->file) return nullptr;
    // Finds the first live match from the top and deletes that one alone; further lines with the
    // key need further calls.
    const char *line = sdb_get_recordLocked(db, key, check, nullptr);
    if (line == nullptr) return nullptr;
    // The mark goes into the buffer first, so the line handed back starts with ';', and just that
    // one byte is written to the file.
    db->mark_deleted(db->buffer);
    FILE *f = db->file.get();
    if (std::fseek(f, db->last_accessed_record_start_file_pointer, SEEK_SET) != 0) return nullptr;
    if (!writeDurable(f, db->buffer, 1)) return nullptr;
    db->deleted_bytes += db->last_accessed_record_size;
    ConsolidateWhenWasteful(db);  // touches no line buffer: the deleted line handed back stays as it is
    return db->buffer;
}

bool sdb_modify_last_accessed_record(db_descriptor *db, const char *line) {
    SdbLock lock(sEngineLock);
    return sdb_modify_last_accessed_recordLocked(db, line);
}

bool sdb_modify_last_accessed_recordLocked(db_descriptor *db, const char *line) {
    if (db == nullptr || !db->file || line == nullptr) return false;
    size_t len = std::strlen(line);
    // An in-place write cannot move the lines behind it, so the new text must be exactly as long
    // as the old. Size 0 means there is no current line. Nothing else may read or add on this
    // table between finding the line and changing it.
    if (db->last_accessed_record_size <= 0 || len != static_cast<size_t>(db->last_accessed_record_size)) return false;
    FILE *f = db->file.get();
    if (std::fseek(f, db->last_accessed_record_start_file_pointer, SEEK_SET) != 0) return false;
    return writeDurable(f, line, len);
}

bool sdb_rename_db(db_descriptor *db, const char *newPath) {
    if (db == nullptr || !db->file || newPath == nullptr || std::strlen(newPath) > kSdbNameMax) return false;
    SdbLock lock(sEngineLock);
    std::fflush(db->file.get());
    if (std::rename(db->name.c_str(), newPath) != 0) return false;
    db->name = newPath;
    db->file.reset(openReadWrite(db->name));
    // The remembered line is dropped with the old stream, so an in-place change needs a fresh read
    // first.
    db->last_accessed_record_size = 0;
    return static_cast<bool>(db->file);
}

bool sdb_release_db(DbHandle *db) {
    SdbLock lock(sEngineLock);
    return sdb_release_dbLocked(db);
}

bool sdb_release_dbLocked(DbHandle *db) {
    if (db == nullptr || !*db) return false;
    // Destroys the descriptor with its line buffer, so lines returned earlier from this table are
    // no longer valid.
    db->reset();
    return true;
}

bool sdb_truncate_db(db_descriptor *db) {
    SdbLock lock(sEngineLock);
    return sdb_truncate_dbLocked(db);
}

bool sdb_truncate_dbLocked(db_descriptor *db) {
    if (db == nullptr || !db->file) return false;
    FILE *f = db->file.get();
    std::fflush(f);
    // Empties the open file itself, so the same handle goes on working.
    if (::ftruncate(::fileno(f), 0) != 0) return false;
    std::rewind(f);
    db->deleted_bytes = 0;
    db->last_accessed_record_start_file_pointer = 0;
    db->last_accessed_record_size = 0;
    return true;
}

void sdbtMarkError(db_descriptor *db, const char *line, const parsingResult_t *result) {
    SdbLock lock(sEngineLock);
    sdbtMarkErrorLocked(db, line, result);
}

void sdbtMarkErrorLocked(db_descriptor *db, const char *line, const parsingResult_t *result) {
    if (db == nullptr || line == nullptr || result == nullptr || result->errorLocation == nullptr) return;
    std::string marked(line);
    // The fault location must point into this very line, not into a copy of it, or the difference
    // means nothing.
    long offset = result->errorLocation - line;
    // A fault at the terminating zero is moved back to the last character: offset 50 in a line of
    // 50 becomes 49.
    offset = std::min(offset, static_cast<long>(marked.size()) - 1);
    // The offset has three digits in the mark, and a line under 8 characters has no room for the
    // seven of the mark plus a line feed.
    if (offset < 0 || offset > 999 || marked.size() < 8) return;
    char mark[16];
    // Code 5 at offset 12 gives "?5, 12,". The padding has to be spaces: the numeric parser takes
    // a leading zero as octal and would read 012 as 10.
    std::snprintf(mark, sizeof mark, "?%d,%3ld,", result->code % 10, offset);
    marked.replace(0, 7, mark, 7);
    // Replacing seven characters by seven keeps the length, as the in-place write demands. The
    // line must still be the last accessed one of this table.
    sdb_modify_last_accessed_recordLocked(db, marked.c_str());
}

void sdb_txt_parser_move_to_next_field(const char **pos, parsingResult_t *r) {
    const char *p = *pos;
    while (isBlank(*p)) ++p;
    // A comma leads to the next field and the terminating zero ends the record. Anything else,
    // such as the x in "12x", is a fault at that character.
    if (*p == '\0') {
        r->code = SDB_TXT_PARSER_RESULT_REACHED_END_OF_RECORD;
        r->errorLocation = p;
    } else if (*p == ',') {
        ++p;
    } else {
        setFault(r, SDB_TXT_PARSER_RESULT_UNEXPECTED_CHARACTER_OR_TOO_LONG, p);
    }
    *pos = p;
}

void sdb_txt_parser_get_numeric_field(const char **pos, void *dest, int width, bool, parsingResult_t *r) {
    if (!parserMayRun(*pos, r)) return;
    const char *p = *pos;
    while (isBlank(*p)) ++p;
    // strtoull accepts a sign and would wrap -1 to a huge value, so signs are refused beforehand.
    if (*p == '-' || *p == '+') {
        setFault(r, SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE, p);
        return;
    }
    char *end = nullptr;
    errno = 0;
    // Base 0 reads "0x1F" as 31 and "010" as 8. An empty field converts nothing and stores 0;
    // letters also give 0, but the move to the next field then reports them as unexpected.
    unsigned long long v = std::strtoull(p, &end, 0);
    if (errno == ERANGE || v > 0xFFFFFFFFull) {
        setFault(r, SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE, end > p ? end - 1 : p);
        return;
    }
    // A width of 1 accepts 255 and refuses 300, since 300 shifted right by 8 leaves 1. The test on
    // 8 avoids shifting by the full 64 bits, which is undefined.
    if (width < 8 && (v >> (8 * width)) != 0) {
        setFault(r, SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE, p);
        return;
    }
    auto *out = static_cast<uint8_t *>(dest);
    // Writes exactly width bytes, lowest first, so dest must be at least that large: 300 in two
    // bytes is stored as 0x2C, 0x01.
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(i < 8 ? (v >> (8 * i)) & 0xFF : 0);
    ++r->field;
    *pos = end;
    sdb_txt_parser_move_to_next_field(pos, r);
}

void sdb_txt_parser_get_hex_field(const char **pos, uint8_t *dest, int count, parsingResult_t *r) {
    if (!parserMayRun(*pos, r)) return;
    const char *p = *pos;
    // Bytes are gathered here first, so dest stays unchanged when a later byte turns out faulty.
    uint8_t bytes[64] = {};
    if (count <= 0 || count > 64) {
        setFault(r, SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE, p);
        return;
    }
    for (int i = 0; i < count; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        char *end = nullptr;
        errno = 0;
        unsigned long v = (*p == '-' || *p == '+') ? 0 : std::strtoul(p, &end, 16);
        if (end == nullptr || end == p) {
            setFault(r, SDB_TXT_PARSER_RESULT_HEX_UNEXPECTED_CHARACTER_OR_TOO_SHORT, p);
            return;
        }
        if (errno == ERANGE || v > 0xFF) {
            setFault(r, SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE, p);
            return;
        }
        // Filled from the back: the text shows the highest byte first, the array holds the lowest
        // first. "01:02:03" is stored as 03, 02, 01.
        bytes[count - 1 - i] = static_cast<uint8_t>(v);
        p = end;
        if (i < count - 1) {
            // A colon is required between bytes and none is taken after the last, so a surplus
            // ":04" is reported by the move to the next field.
            if (*p != ':') {
                setFault(r, SDB_TXT_PARSER_RESULT_HEX_UNEXPECTED_CHARACTER_OR_TOO_SHORT, p);
                return;
            }
            ++p;
        }
    }
    std::memcpy(dest, bytes, static_cast<size_t>(count));
    ++r->field;
    *pos = p;
    sdb_txt_parser_move_to_next_field(pos, r);
}

uint8_t sdb_txt_parser_get_count(const char **pos, int max, parsingResult_t *result) {
    const char *at = *pos;
    uint8_t count = 0;
    sdb_txt_parser_get_numeric_field(pos, &count, 1, false, result);
    // With a maximum of 64, a count of 65 is a fault placed at the start of the count. The value
    // is still returned, so the result has to be tested before the count drives a loop over a
    // fixed array.
    if (sdb_ParseAccepted(*result) && count > max) {
        while (*at == ' ' || *at == '\t') ++at;
        result->code = SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE;
        result->errorLocation = at;
    }
    return count;
}

void sdb_txt_parser_get_quoted_string(const char **pos, char *dest, int maxLen, parsingResult_t *r) {
    if (!parserMayRun(*pos, r)) return;
    const char *p = *pos;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '"') {
        setFault(r, SDB_TXT_PARSER_RESULT_MISSING_STARTING_QUOTE, p);
        return;
    }
    const char *text = p + 1;
    // There is no escape character: the first quote ends the string, which is why sdb_CleanText
    // takes quotes out when a line is built.
    const char *close = std::strchr(text, '"');
    if (close == nullptr) {
        setFault(r, SDB_TXT_PARSER_RESULT_MISSING_ENDING_QUOTE, p);
        return;
    }
    long len = close - text;
    // maxLen leaves out the terminating zero, so dest needs one byte more: a limit of 64 goes with
    // an array of 65.
    if (len > maxLen) {
        setFault(r, SDB_TXT_PARSER_RESULT_STRING_TOO_LONG, text + maxLen);
        return;
    }
    std::memcpy(dest, text, static_cast<size_t>(len));
    dest[len] = '\0';
    ++r->field;
    *pos = close + 1;
    sdb_txt_parser_move_to_next_field(pos, r);
}

// Turns quotes and control characters, line feeds among them, into spaces, so a text can end
// neither its field nor its line early. The length stays the same. The unsigned cast matters:
// where char is signed, the bytes of UTF-8 letters would be negative and be blanked too.
std::string sdb_CleanText(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

void SdbLineBuilder::add(const char *fmt, ...) {
    // Once a piece did not fit, later ones are ignored, so callers can add everything and test
    // finish() once.
    if (mTooLong) return;
    char buf[kSdbLineBuffer];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Equality already counts as too long, which keeps one byte free for the line feed that
    // finish() appends.
    if (n < 0 || mLine.size() + static_cast<size_t>(n) >= static_cast<size_t>(kSdbLineMax)) {
        mTooLong = true;
        return;
    }
    mLine.append(buf, static_cast<size_t>(n));
}

void SdbLineBuilder::addQuoted(const char *before, std::string_view text, const char *after) {
    if (mTooLong) return;
    // The text is joined without passing through a format, so a percent sign in a name stays an
    // ordinary character.
    std::string piece = std::string(before) + "\"" + sdb_CleanText(text) + "\"" + after;
    if (mLine.size() + piece.size() >= static_cast<size_t>(kSdbLineMax)) {
        mTooLong = true;
        return;
    }
    mLine += piece;
}

bool SdbLineBuilder::finish(std::string *out) {
    // A line that did not fit is refused whole and *out stays as it was, so no shortened record
    // reaches a table.
    if (mTooLong || mLine.size() + 1 > static_cast<size_t>(kSdbLineMax)) return false;
    *out = mLine + "\n";
    return true;
}
