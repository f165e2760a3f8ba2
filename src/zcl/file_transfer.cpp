/*
 * Serves file-transfer requests: a handler reads its fields from the JSON, works under the root
 * and publishes the outcome to the requester's socket. An upload is one create request followed by
 * binary chunks until one carries the last-chunk flag. A download request opens the file and sends
 * the first chunk unasked; each further chunk goes out when the client asks for it. The files open
 * between these calls live in Transfer records, which are found through StateOfLocked and used
 * only under sLock, while publishing waits until the lock is released. Listing, deletion,
 * directory creation and file information keep no state. The ports must be set first, or uploads
 * and downloads are refused.
 */
#include "zcl/file_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "platform/confined_path.h"
#include "platform/file_roots.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

namespace {
constexpr char kLogTag[] = "FileTransfer";
constexpr size_t kNameMax = 128;
constexpr size_t kLongNameMax = 255;
constexpr size_t kUploadMax = 5008;
// Marker (1), time or unused (4), last-chunk flag (1), data length (2): the data starts at byte 8
// in both directions.
constexpr size_t kChunkHead = 8;
// Must stay below 65536, because the chunk header has only two bytes for the length.
constexpr size_t kDownloadChunk = 2048;
constexpr int kZeroReadRetries = 3;
constexpr auto kFirstChunkPause = std::chrono::milliseconds(100);
// The fixed reply texts, blanks included: clients match them as they stand, and each command has its own.
constexpr char kCreateFileReply[] = "{\"Data_ID\":3000,\"Data\":{\"Result\": %d }}";
constexpr char kSendFileReply[] = "{\"Data_ID\":3001,\"Data\":{\"Result\": %d}}";
constexpr char kDeleteReply[] = "{\"Data_ID\":3005,\"Data\":{\"Result\": %d }}";

// Sole owner of a descriptor. Declaring the moves removes the copies, so no two objects can close
// the same number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : mFd(fd) {}
    Fd(Fd &&o) noexcept : mFd(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return mFd; }
    // Descriptor 0 is a valid open file, so the test is for a negative number, not for zero.
    explicit operator bool() const { return mFd >= 0; }
    int release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    // Closes the held descriptor before taking the new one. Never pass the number already held: it
    // would be closed and then kept.
    void reset(int fd = -1) {
        if (mFd >= 0) ::close(mFd);
        mFd = fd;
    }

private:
    int mFd = -1;
};

// Upload and download are independent, so a requester may have one of each open. Destroying the
// record closes both.
struct Transfer {
    Fd upload;
    Fd download;
    std::string downloadName;  // DownloadFileName: the file's path as the request built it
};

std::mutex sLock;                     // guards sPorts, sClients and sCloud
FileTransferPorts sPorts{nullptr, nullptr};
std::map<int, Transfer> sClients;     // broker clients by socket
Transfer sCloud;                      // the cloud link's transfer state

// The requester's state, or none; call with sLock held.
Transfer *StateOfLocked(int fd) {
    // An absent cloud link is reported as -1, so without this test a requester numbered -1 would
    // match it. Both ports are called with sLock held and must not call back into a function here
    // that takes it. A broker client's record is created on its first lookup. The returned pointer
    // is good only until the lock is released, since FileTransfer_ClientClosed may erase the
    // record.
    if (fd <= 0) return nullptr;
    if (sPorts.cloudFd && sPorts.cloudFd() == fd) return &sCloud;
    if (sPorts.isBrokerClient && sPorts.isBrokerClient(fd)) return &sClients[fd];
    return nullptr;
}

const std::string &Root() { return platform_FileTransferRoot(); }

void ReplyText(int clientfd, const char *text, const char *topic) { bus_PublishText(clientfd, text, topic, 1); }

// format: one of the reply texts above.
void ReplyResult(int clientfd, const char *format, int result, const char *topic) {
    // The longest reply, with an 11-character number, takes 48 characters and the terminator.
    char text[64];
    std::snprintf(text, sizeof text, format, result);
    ReplyText(clientfd, text, topic);
}

std::string Joined(std::string path, const std::string &name) {
    // One trailing slash is dropped: "logs/" and "a.bin" give "logs/a.bin", while an empty path
    // gives "/a.bin".
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path + "/" + name;
}

int OpenUnderRoot(const std::string &path, int flags, mode_t mode = 0) {
    // Without a root this fails like a refused open, so callers need no separate test and errno is
    // still meaningful.
    if (Root().empty()) {
        errno = EACCES;
        return -1;
    }
    return platform_OpenConfined(Root(), path, flags, mode);
}

struct Chunk {
    std::string topic;
    std::vector<uint8_t> bytes;
};

// The next chunk of the requester's open download; call with sLock held. The download ends with the chunk that
// reached the end of the file.
Chunk NextChunkLocked(Transfer &t) {
    Chunk c;
    // Sized for a full chunk so that read() can write straight behind the header; trimmed to the
    // real length below.
    c.bytes.resize(kChunkHead + kDownloadChunk);
    ssize_t n = 0;
    // A read of zero bytes is tried again, up to four reads in all, before it is taken as the end
    // of the file.
    for (int attempt = 0; attempt <= kZeroReadRetries; ++attempt) {
        n = ::read(t.download.get(), c.bytes.data() + kChunkHead, kDownloadChunk);
        if (n != 0) break;
    }
    // As a size_t, -1 would be a huge number and pass for a full chunk.
    if (n < 0) n = 0;
    // Only a short read marks the end. A file of 4096 bytes therefore goes out as two full chunks
    // with flag 0 and a third with no data and flag 1.
    const bool last = static_cast<size_t>(n) < kDownloadChunk;
    const uint32_t now = static_cast<uint32_t>(platform_Time());
    c.bytes[0] = 0xFE;
    // Low byte first, as with the length below: 2048 is 0x0800 and is sent as 00 08.
    for (int i = 0; i < 4; ++i) c.bytes[1 + i] = static_cast<uint8_t>(now >> (8 * i));
    c.bytes[5] = last ? 1 : 0;
    c.bytes[6] = static_cast<uint8_t>(n & 0xFF);
    c.bytes[7] = static_cast<uint8_t>(n >> 8);
    c.bytes.resize(kChunkHead + static_cast<size_t>(n));
    // Must come before the name is cleared below.
    c.topic = "FileTransfer/DownloadFile/" + CharRelace2(t.downloadName);
    if (last) {
        t.download.reset();
        t.downloadName.clear();
    }
    return c;
}

// To the requester alone, outside the lock.
void SendChunk(int clientfd, Chunk &c) {
    MqttClientServerUnixSocketServer_PublishMessageFileTransfer(clientfd, reinterpret_cast<char *>(c.bytes.data()),
                                                                static_cast<int>(c.bytes.size()), c.topic.data(),
                                                                static_cast<unsigned short>(c.topic.size()));
}

// Regular files below the directory dirFd, as {"File", "LastModifyTime", "FileSize"}; never follows a symlink.
void ListTree(int dirFd, const std::string &shown, cJSON *out) {
    // Takes over dirFd whatever happens: closedir() closes it at the end, and the failure branch
    // closes it directly. The caller must not close it again.
    DIR *d = ::fdopendir(dirFd);
    if (d == nullptr) {
        ::close(dirFd);
        return;
    }
    while (struct dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // A symlink is described as itself, so it is neither directory nor regular file and is
        // left out of the list.
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string path = shown + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW is needed although the type was just checked: the entry may have been
            // replaced by a link in between. A directory that cannot be opened is skipped and the
            // listing goes on.
            int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) ListTree(sub, path, out);
        } else if (S_ISREG(st.st_mode)) {
            cJSON *item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "File", path.c_str());
            cJSON_AddNumberToObject(item, "LastModifyTime", static_cast<double>(st.st_mtime));
            cJSON_AddNumberToObject(item, "FileSize", static_cast<double>(st.st_size));
            cJSON_AddItemToArray(out, item);
        }
    }
    ::closedir(d);
}
}  // namespace

void fileTransfer_SetPorts(const FileTransferPorts &ports) {
    std::lock_guard<std::mutex> lock(sLock);
    sPorts = ports;
}

void FileTransfer_Init() {
    // An empty root means there is no directory to serve; later requests then fail with their own
    // result codes.
    if (Root().empty()) return;
    if (platform_MkdirConfined("/", Root(), 0755) != 0)
        MYPRINTF("file-transfer root %s cannot be created: %s\n", Root().c_str(), std::strerror(errno));
}

void FileTransfer_ClientClosed(int clientfd) {
    // Waits for a handler that is using the record, so its files are not closed in the middle of a
    // read or write. A socket without a record is ignored.
    std::lock_guard<std::mutex> lock(sLock);
    sClients.erase(clientfd);  // closes both files
}

std::string CharRelace2(std::string_view path) {
    std::string out;
    // In MQTT "/" separates topic levels and "+" is a wildcard, so a raw path would change the
    // topic's structure. With both replaced, "a/b" stays within one level.
    for (char c : path) {
        if (c == '/') out += "[[$-MQTT_TILT_SYMBOL_REPLACE-$]]";
        else if (c == '+') out += "[[$-MQTT_PLUS_SYMBOL_REPLACE-$]]";
        else out += c;
    }
    return out;
}

void FileTransfer_UploadCreatFile(int clinetFd, cJSON *Data) {
    auto name = bus_Text(Data, "FileName", kNameMax);
    auto path = bus_Text(Data, "FilePath", kNameMax);
    // A request without both usable fields gets no reply at all.
    if (!name || !path) return;
    // The outcome is not checked here: O_CREAT makes only the file, so if the directory is missing
    // the open below fails and the client gets 1.
    if (!Root().empty()) platform_MkdirConfined(Root(), *path, 0755);
    int result;
    {
        std::lock_guard<std::mutex> lock(sLock);
        Transfer *t = StateOfLocked(clinetFd);
        if (t == nullptr) {
            result = 1;
        } else if (t->upload) {
            // An upload is already open. It carries on untouched, and the newly named file is
            // neither created nor truncated.
            result = 2;
        } else {
            t->upload.reset(OpenUnderRoot(Joined(*path, *name), O_RDWR | O_CREAT | O_TRUNC, 0644));
            result = t->upload ? 0 : 1;
        }
    }
    ReplyResult(clinetFd, kCreateFileReply, result, "FileTransfer/CreateFile_Respon");
}

void FileTransfer_PublishTopicUploadFileBytesFwriterHandle(unsigned char *rpcBuff, int clientfd, int length) {
    // Stays -1 when a chunk that is not the last was written, and then no reply is sent. The
    // client hears 0 only after the last chunk.
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(sLock);
        Transfer *t = StateOfLocked(clientfd);
        const size_t have = rpcBuff && length > 0 ? static_cast<size_t>(length) : 0;
        if (t == nullptr || !t->upload) {
            result = 1;
        } else if (have == 0 || rpcBuff[0] != 0xFE) {
            result = 2;
        } else {
            // Bytes 2C 01 declare 300. The header-size test comes first in the condition below, so
            // have - kChunkHead cannot wrap around for a message shorter than 8 bytes.
            const size_t declared = have >= kChunkHead ? static_cast<size_t>(rpcBuff[6] | rpcBuff[7] << 8) : 0;
            // A declaration past the limit, or past what the message carries, is refused and nothing is written.
            if (have < kChunkHead || declared > kUploadMax || declared > have - kChunkHead) {
                // The upload stays open after results 2 and 3, so the client can send a correct
                // chunk next.
                result = 3;
            } else if (::write(t->upload.get(), rpcBuff + kChunkHead, declared) != static_cast<ssize_t>(declared)) {
                // Logged before the reset, since closing the file could change errno.
                MYPRINTF("upload of socket %d failed: %s\n", clientfd, std::strerror(errno));
                t->upload.reset();
                result = 1;
            } else if (rpcBuff[5] != 0) {
                t->upload.reset();
                result = 0;
            }
        }
    }
    if (result >= 0) ReplyResult(clientfd, kSendFileReply, result, "FileTransfer/SendFile_Respon");
}

void FileTransfer_DownloadSetFile(int clinetFd, cJSON *Data) {
    auto name = bus_Text(Data, "FileName", kNameMax);
    auto path = bus_Text(Data, "FilePath", kNameMax);
    if (!name || !path) return;
    double offset = 0;
    // A missing or non-numeric start address means the beginning of the file.
    if (cJSON *start = cJSON_GetObjectItem(Data, "BlockStartAddress"); cJSON_IsNumber(start)) offset = start->valuedouble;
    const std::string file = Joined(*path, *name);
    char text[96];
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(sLock);
        Transfer *t = StateOfLocked(clinetFd);
        // Holds the file until every check has passed; on a refusal it closes by itself.
        Fd fd;
        struct stat st {};
        if (t && t->download) {
            std::snprintf(text, sizeof text, "{\"Data_ID\":3003,\"Data\":{\"Result\": 3 }}");
        } else if (fd.reset(t ? OpenUnderRoot(file, O_RDONLY) : -1);
                   !fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::snprintf(text, sizeof text, "{\"Data_ID\":3003,\"Data\":{\"Result\": 1 }}");
        } else if (offset < 0 || offset > static_cast<double>(st.st_size) ||
                   ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            // The size is included so that the client can choose a valid start. An offset equal to
            // the size is accepted: for a 10-byte file, offset 10 gives one empty chunk with the
            // last flag set.
            std::snprintf(text, sizeof text, "{\"Data_ID\":3003,\"Data\":{\"Result\": 2 ,\"FileSize\":%lld}}",
                          static_cast<long long>(st.st_size));
        } else {
            t->download = std::move(fd);
            t->downloadName = file;
            opened = true;
            std::snprintf(text, sizeof text, "{\"Data_ID\":3003,\"Data\":{\"Result\": 0 ,\"FileSize\":%lld}}",
                          static_cast<long long>(st.st_size));
        }
    }
    ReplyText(clinetFd, text, "FileTransfer/SetDownloadFile_Respon");
    if (!opened) return;
    // Keeps the first chunk behind the reply. The lock is not held during the wait, so other
    // requesters are not delayed.
    runtime_WaitFor(kFirstChunkPause);
    std::optional<Chunk> c;
    {
        std::lock_guard<std::mutex> lock(sLock);
        // Looked up afresh, because the client may have disconnected or cancelled during the pause
        // and the earlier pointer may be gone.
        if (Transfer *t = StateOfLocked(clinetFd); t && t->download) c = NextChunkLocked(*t);
    }
    if (c) SendChunk(clinetFd, *c);
}

void FileTransfer_DownloadRequestPacket(int clientFd, cJSON *Data) {
    int result = 0;
    // An absent "Result" counts as 0 and asks for the next chunk. Any other value cancels the
    // download, without a reply.
    if (cJSON *r = cJSON_GetObjectItem(Data, "Result"); cJSON_IsNumber(r)) result = r->valueint;
    std::optional<Chunk> c;
    {
        std::lock_guard<std::mutex> lock(sLock);
        Transfer *t = StateOfLocked(clientFd);
        if (t == nullptr || !t->download) return;
        if (result != 0) {
            t->download.reset();
            t->downloadName.clear();
            return;
        }
        c = NextChunkLocked(*t);
    }
    SendChunk(clientFd, *c);
}

void FileTransfer_GetDirFileList(int clientFd, cJSON *Data) {
    auto path = bus_Text(Data, "FilePath", kLongNameMax);
    if (!path) return;
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 3002);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON *dir = cJSON_AddArrayToObject(data, "Dir");
    std::string shown = *path;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    int fd = OpenUnderRoot(*path, O_RDONLY | O_DIRECTORY);
    // ListTree closes fd; afterwards only its number is used, to choose the result.
    if (fd >= 0) ListTree(fd, shown, dir);
    // An empty "Dir" is ambiguous by itself: result 0 means nothing to list, 1 that the directory
    // could not be opened.
    cJSON_AddNumberToObject(data, "Result", fd >= 0 ? 0 : 1);
    bus_PublishText(clientFd, bus_PrintJson(obj.get(), true), "FileTransfer/lsDir_Respon", 1);
}

void FileTransfer_DeleteDirOrFile(int clientFd, cJSON *Data) {
    auto path = bus_Text(Data, "Path", kNameMax);
    if (!path) return;
    int result = 1;
    std::string leaf;
    // The root itself is not removed: it is the feature's own directory.
    Fd parent(Root().empty() ? -1 : platform_OpenConfinedParent(Root(), *path, &leaf));
    // Removal works from the opened parent directory and the last name, not from the full path
    // again, so a path changed meanwhile cannot redirect it. Without a parent the result stays 1.
    if (parent) result = platform_RemoveTreeAt(parent.get(), leaf);
    ReplyResult(clientFd, kDeleteReply, result, "FileTransfer/DelFileOrDir_Respon");
}

void FileTransfer_CreateDir(int clinetFd, cJSON *Data) {
    auto path = bus_Text(Data, "Path", kNameMax);
    if (!path) return;
    const int result = !Root().empty() && platform_MkdirConfined(Root(), *path, 0755) == 0 ? 0 : 1;
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 3006);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", result);
    cJSON_AddStringToObject(data, "Path", path->c_str());
    bus_PublishText(clinetFd, bus_PrintJson(obj.get(), false), "FileTransfer/CreateDir_Respon", 1);
}

void FileTransfer_GetFileInfo(int clinetFd, cJSON *Data) {
    auto file = bus_Text(Data, "File", kLongNameMax);
    if (!file) return;
    Fd fd(OpenUnderRoot(*file, O_RDONLY));
    struct stat st {};
    // Asks the open descriptor, so size and time belong to the very file that was opened.
    const bool ok = fd && ::fstat(fd.get(), &st) == 0;
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 3007);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", ok ? 0 : 1);
    cJSON_AddStringToObject(data, "File", file->c_str());
    // On failure the two fields are left out, not sent as zero, so an empty file cannot be
    // mistaken for a missing one.
    if (ok) {
        cJSON_AddNumberToObject(data, "FileSize", static_cast<double>(st.st_size));
        cJSON_AddNumberToObject(data, "LastModifyTime", static_cast<double>(st.st_mtime));
    }
    bus_PublishText(clinetFd, bus_PrintJson(obj.get(), false), "FileTransfer/GetFileInfo_Respon", 1);
}

void FileTransfer_PM25Add(int, cJSON *) {}
void FileTransfer_PM25Delete(int, cJSON *) {}
void FileTransfer_PM25Get(int, cJSON *) {}
