// HTTPS to the cloud, on libcurl's easy interface: the JSON POST, the binary file POST with a query and the
// multipart form POST of the backups, over one shared transfer step. Every transfer is HTTPS only (redirects too),
// verifies the peer and its host name against the configured CAs, gives up when it cannot connect within 10 s, when
// no byte moves for 60 s or when it averages less than one byte a second over 60 s (all shortened by
// MESHHUBD_TIME_SCALE, never below 2 s), and holds no lock: it blocks its calling thread, and each request keeps its own buffer and receive count.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_state.h"

// Size of the answer buffers callers pass: at most this minus 1 bytes are stored, so the text stays terminated.
constexpr int kHttpsAnswerSize = 8000;

// POSTs the JSON text; the answer goes into PostDataJSONRsp (kHttpsAnswerSize bytes, zero-filled by the caller).
// The number of answer bytes received (possibly more than were stored), or -1.
int curlpost_HttpsPostJSON(const char *Url, const char *PostDataJSON, char *PostDataJSONRsp);
// POSTs FileDataLen raw bytes to Url + "?folderId=...&gatewayId=...&fileName=..." (values URL-escaped). 0 or -1.
int curlpost_PostmanPostParamsHeadersBodyBinaryFileAdd(const char *Url, const char *fileName, const char *FileData,
                                                       size_t FileDataLen, const char *gatewayId,
                                                       const char *folderId, char *PostRspDataJSON);
// The old cloud's automatic backup form: the request version, the call token and the archive's Base64 text.
// The number of answer bytes, or -1.
int curlpost_PostmanPostHeadersBodyFormdataAutoBackupOldCloud10(const char *Url, const char *FilePathName,
                                                                const char *FileData, char *GetData);

// One transfer, for the routines above and the download and backup code.
struct HttpsTransfer {
    std::string url;
    std::vector<std::string> headers;
    bool post = true;                 // GET otherwise
    std::string_view body;            // raw POST body (not copied: it must outlive the transfer)
    std::vector<std::pair<std::string, std::string_view>> form;  // multipart text parts, in order, when not empty
    long totalTimeoutSeconds = 0;     // 0: none
    uint64_t maxBodyBytes = 0;        // a longer answer (or one that announces more) ends the transfer; 0: none
    bool verbose = false;             // the library's trace on the console
    std::string userAgent;
    // Every body chunk; returning false ends the transfer (as a write error).
    std::function<bool(const char *data, size_t len)> onBody;
    std::function<void(std::string_view line)> onHeader;
    // Progress with the total and received byte counts (total 0 while unknown).
    std::function<void(int64_t total, int64_t now)> onProgress;
};
struct HttpsOutcome {
    int code = -1;        // the library's result code; -1 when no handle could be made
    long status = 0;      // HTTP status of the final response, 0 when none came
    std::string contentType;
    bool ok() const { return code == 0; }
};
HttpsOutcome https_Perform(const HttpsTransfer &transfer);
// A transfer that brought a whole file: the library succeeded and the final answer was 200 (an error page, a
// partial or an empty answer is no file).
bool https_WholeAnswer(const HttpsOutcome &out);

// The file a transfer writes: "<target>.part" first, renamed over the target by Commit only, so the target holds
// either the whole new file or what it held before. Anything not committed is removed with the object.
class PartFile {
public:
    PartFile(std::string target, mode_t mode);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;
    bool ok() const { return mFd >= 0; }
    // False when the part is not open or the bytes could not all be written.
    bool Write(const char *data, size_t len);
    // Flushes, closes and renames; false when any step fails (the part is then removed).
    bool Commit();

private:
    std::string mTarget, mPart;
    int mFd;
    bool mCommitted = false;
};
// The answer-buffer contract of the request routines: counts every byte, stores while the text stays terminated.
struct HttpsAnswer {
    char *buf = nullptr;   // kHttpsAnswerSize bytes
    size_t count = 0;      // bytes received
    bool Append(const char *data, size_t len);
};
// A URL-escaped query or path value.
std::string https_Escape(std::string_view value);
