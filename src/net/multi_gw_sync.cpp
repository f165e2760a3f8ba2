/*
 * Moves seven data files between gateways chunk by chunk, with the receiver setting the pace. A
 * request frame carries a file id and a byte offset; the answering side reads from there and
 * returns a chunk with an end flag; the receiver writes it and requests the next offset until the
 * flag is 1. One handle per file is shared by both directions under a single lock, and both
 * handlers give up while that handle is null.
 */
#include "net/multi_gw_sync.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "net/multi_gw_link.h"
#include "platform/paths.h"

FILE *ScenesFile = nullptr;
FILE *LogicFile = nullptr;
FILE *BindFile = nullptr;
FILE *SecurityZoneFile = nullptr;
FILE *SecurityModeFile = nullptr;
FILE *SecurityUserFile = nullptr;
FILE *ElseDeviceFile = nullptr;

namespace {
// Start byte, two length bytes, type, file id and a four-byte offset: 3 + 1 + 1 + 4 = 9.
constexpr size_t kRequestSize = 9;
constexpr size_t kChunkHead = 7;  // type, file id, offset, end flag

std::mutex sFileLock;  // guards the seven handles; its holders open and close through the ...Locked helpers

struct SyncFile {
    const char *path;
    FILE **handle;
};
// The index is the file id sent on the wire, so both gateways must keep the same order; the
// numbered wrappers below rely on it too.
const std::array<SyncFile, kDataSyncFiles> kFiles = {{
    {"/home/qdu/qzkDat/ZbGwScenelistFile.dat", &ScenesFile},
    {"/home/qdu/qzkDat/ZbGwLogiclistFile.dat", &LogicFile},
    {"/home/qdu/qzkDat/ZbGwBindlistFile.dat", &BindFile},
    {"/home/qdu/qzkDat/ZbGwSecurityZoneInfoFile.dat", &SecurityZoneFile},
    {"/home/qdu/qzkDat/ZbGwSecurityModeInfoFile.dat", &SecurityModeFile},
    {"/home/qdu/qzkDat/ZbGwSecurityUserInfoFile.dat", &SecurityUserFile},
    {"/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat", &ElseDeviceFile},
}};

unsigned char OpenFileLocked(FILE **p_file) {
    if (*p_file) std::fclose(*p_file);
    *p_file = nullptr;
    return 0;
}

unsigned char OpenById(unsigned char id, unsigned char ReadOrWrite) {
    std::string path = platform_Path(kFiles[id].path);
    return DataSync_OpenFile(path.data(), kFiles[id].handle, ReadOrWrite);
}

// Needs sFileLock held and an id already checked against kDataSyncFiles. Clearing the handle
// through the reference keeps a later close from calling fclose twice.
void CloseFileLocked(unsigned char id) {
    FILE *&file = *kFiles[id].handle;
    if (file) std::fclose(file);
    file = nullptr;
}

// Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign bit
// of an int.
uint32_t Le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

// Takes sFileLock itself. The mutex is not recursive, so code already holding it would deadlock
// here.
unsigned char DataSync_OpenFile(char *, FILE **p_file, unsigned char) {
    if (p_file == nullptr) return 0;
    std::lock_guard<std::mutex> lock(sFileLock);
    return OpenFileLocked(p_file);
}

unsigned char DataSync_OpenScenesData(unsigned char ReadOrWrite) { return OpenById(0, ReadOrWrite); }
unsigned char DataSync_OpenLogicData(unsigned char ReadOrWrite) { return OpenById(1, ReadOrWrite); }
unsigned char DataSync_OpenButtonBindData(unsigned char ReadOrWrite) { return OpenById(2, ReadOrWrite); }
unsigned char DataSync_OpenSecurityZoneData(unsigned char ReadOrWrite) { return OpenById(3, ReadOrWrite); }
unsigned char DataSync_OpenSecurityModeData(unsigned char ReadOrWrite) { return OpenById(4, ReadOrWrite); }
unsigned char DataSync_OpenSecurityUserData(unsigned char ReadOrWrite) { return OpenById(5, ReadOrWrite); }
unsigned char DataSync_OpenElseDeviceData(unsigned char ReadOrWrite) { return OpenById(6, ReadOrWrite); }

// Returns the bytes read, which may be fewer than asked and 0 at the end of the file, or -1 for
// bad arguments or a failed seek.
int DataSync_ReadDatFileToMember(FILE *p_File, int Addr, int ReadNum, unsigned char *ReadBuff) {
    if (p_File == nullptr || ReadBuff == nullptr || Addr < 0 || ReadNum < 0) return -1;
    if (std::fseek(p_File, Addr, SEEK_SET) != 0) return -1;
    return static_cast<int>(std::fread(ReadBuff, 1, static_cast<size_t>(ReadNum), p_File));
}

void DataSync_ReadFileHandle(int clientfd, unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return;
    // rpcBuff points at the type byte; the length sits just before it.
    const size_t length = rpcBuff[-2] | (rpcBuff[-1] << 8);
    // The length field counts the type byte but not the three bytes before it, so the smallest
    // request has length 6: 6 + 3 = 9.
    if (length + 3 < kRequestSize) return;
    const unsigned char id = rpcBuff[1];
    if (id >= kDataSyncFiles) return;
    const uint32_t offset = Le32(rpcBuff + 2);
    std::lock_guard<std::mutex> lock(sFileLock);
    FILE *&file = *kFiles[id].handle;
    if (file == nullptr) OpenFileLocked(&file);
    // A larger offset would turn negative in the int cast below.
    if (file == nullptr || offset > 0x7FFFFFFF) return;
    std::vector<unsigned char> chunk(kDataSyncChunk);
    int n = DataSync_ReadDatFileToMember(file, static_cast<int>(offset), kDataSyncChunk, chunk.data());
    if (n < 0) return;
    // The flag is set only when the read ran into the end. A file of exactly two chunks therefore
    // sends both with 0, and a third, empty chunk carries the 1.
    const unsigned char end = std::feof(file) ? 1 : 0;
    DataSync_SendFile(clientfd, id, static_cast<int>(offset), chunk.data(), n, end);
}

void DataSync_SendFile(int clientfd, unsigned char FileId, int FileAddr, unsigned char *FileBuff, int FileLength,
                       unsigned char IsEnd) {
    // Length 0 is valid, even with a null buffer: it is how an empty closing chunk goes out.
    if (FileLength < 0 || FileLength > kDataSyncChunk || (FileLength > 0 && FileBuff == nullptr)) return;
    std::vector<uint8_t> payload{FileId};
    PutLe32(payload, static_cast<uint32_t>(FileAddr));
    payload.push_back(IsEnd);
    if (FileLength > 0) payload.insert(payload.end(), FileBuff, FileBuff + FileLength);
    std::vector<uint8_t> frame = link_BuildFrame(kLinkFileChunk, payload);
    MultipleGWTCPServer_Write(frame.data(), static_cast<int>(frame.size()), clientfd);
}

// DataLength counts from the type byte, so the data size is DataLength minus 7; a length of 107
// carries 100 bytes.
void DataSync_RevFileHandle(unsigned char *rpcBuff, unsigned short DataLength) {
    // A chunk shorter than its own head, or longer than a chunk can be, is dropped.
    if (rpcBuff == nullptr || DataLength < kChunkHead || DataLength > kChunkHead + kDataSyncChunk) return;
    const unsigned char id = rpcBuff[1];
    if (id >= kDataSyncFiles) return;
    const uint32_t offset = Le32(rpcBuff + 2);
    const unsigned char end = rpcBuff[6];
    const size_t n = DataLength - kChunkHead;
    {
        std::lock_guard<std::mutex> lock(sFileLock);
        FILE *&file = *kFiles[id].handle;
        if (file == nullptr) return;
        // Bytes go to the handle's current position, not to the offset in the frame, so the chunks
        // of one file must arrive in order.
        const size_t written = std::fwrite(rpcBuff + kChunkHead, 1, n, file);
        if (end == 1) {
            CloseFileLocked(id);
            return;
        }
        // Counts what was really written: offset 200 with 100 bytes stored asks for 300 next. The
        // request is sent with sFileLock held, so the link's write lock is taken inside it; taking
        // them in the opposite order elsewhere could deadlock.
        DataSync_SendReadFileCmd(id, static_cast<int>(offset + written));
    }
}

// Five payload bytes plus the four of the frame head give the 9 that DataSync_ReadFileHandle
// requires.
void DataSync_SendReadFileCmd(unsigned char FileId, int FileAddr) {
    std::vector<uint8_t> payload{FileId};
    PutLe32(payload, static_cast<uint32_t>(FileAddr));
    std::vector<uint8_t> frame = link_BuildFrame(kLinkFileRequest, payload);
    MultipleGWTCPClient_Write(frame.data(), static_cast<unsigned>(frame.size()));
}

void DataSync_CloseFile(unsigned char FileId) {
    if (FileId >= kDataSyncFiles) return;
    std::lock_guard<std::mutex> lock(sFileLock);
    CloseFileLocked(FileId);
}

// Starts all seven transfers at offset 0 without waiting for answers. They may interleave, since
// each file has its own handle and each chunk names its file.
void DataSync_OpenDatForWirteSendDownloadCmd() {
    for (unsigned char id : {0, 2, 1, 3, 4, 5, 6}) {
        OpenById(id, id == 2 ? 1 : 0);
        DataSync_SendReadFileCmd(id, 0);
    }
}
