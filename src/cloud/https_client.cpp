/*
 * Runs HTTPS requests through libcurl and writes files that appear under their final name only
 * when complete. The post routines describe a request in an HttpsTransfer and hand it to
 * https_Perform, which blocks until the transfer ends. Meanwhile libcurl calls OnHeader, OnBody
 * and OnProgress, which share one Watch, pass data on to the caller's callbacks and can end the
 * transfer early. The post routines collect the answer in the caller's buffer through HttpsAnswer
 * and turn the outcome into a byte count, 0 or -1. PartFile works apart from this: write, then
 * commit, or the partial file is removed.
 */
#include "cloud/https_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "bus/fanout.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_ports.h"
#include "cloud/cloud_settings.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"

SharedText<64> RequestVersion{"2.0"};

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr char kJsonHeader[] = "Content-Type:application/json;charset=UTF-8";
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kStallTime = std::chrono::seconds(60);
constexpr auto kShortestTimeout = std::chrono::seconds(2);

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};

// libcurl's global setup has to be done before any handle is used, and concurrent setup is not
// thread-safe in every build. call_once makes parallel first callers wait until it is finished.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The floor keeps the result from reaching 0, which libcurl takes as its default connect timeout
// or as no low-speed check. A scaled wait of 100 ms is raised to 2000 ms and gives 2; 10 s stays
// 10; fractions are cut, so 2900 ms gives 2.
long ScaledSeconds(std::chrono::seconds mandated) {
    auto scaled = std::max<std::chrono::milliseconds>(platform_ScaledWait(mandated), kShortestTimeout);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(scaled).count());
}

// What the callbacks keep of one transfer: when a byte last moved either way, and how much body came.
struct Watch {
    const HttpsTransfer *transfer;
    std::chrono::steady_clock::duration stallLimit;
    curl_off_t down = 0, up = 0;
    // Starts with the Watch, so time spent connecting or waiting for the first byte counts towards
    // the stall limit as well.
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    uint64_t body = 0;
    // These two flags keep the reason for an early end, because libcurl itself reports only an
    // aborted callback or a write error.
    bool stalled = false;
    bool overBound = false;
};

size_t OnBody(char *data, size_t size, size_t nmemb, void *user) {
    auto *w = static_cast<Watch *>(user);
    const HttpsTransfer *t = w->transfer;
    const size_t n = size * nmemb;
    // Counted before the check, so the bound also holds for an answer that announces no length.
    // With a bound of 1000 and 900 bytes received, a chunk of 100 passes, while one of 101 is
    // refused whole. Returning less than n makes libcurl fail the transfer.
    w->body += n;
    if (t->maxBodyBytes > 0 && w->body > t->maxBodyBytes) {
        w->overBound = true;
        return 0;
    }
    if (t->onBody && !t->onBody(data, n)) return 0;
    return n;
}

size_t OnHeader(char *data, size_t size, size_t nmemb, void *user) {
    const auto *t = static_cast<const Watch *>(user)->transfer;
    const size_t n = size * nmemb;
    // Called once per header line, status line included, and with redirects for the headers of
    // each answer on the way. The view includes the line break, has no terminating zero and is
    // valid only during the call.
    if (t->onHeader) t->onHeader(std::string_view(data, n));
    return n;
}

// Also the way a daemon stop or a stall ends a transfer: a non-zero result aborts it. The library calls this at
// least once a second, so a peer that falls silent is left within a second of the stall limit; the library's own
// low-speed check averages over several seconds and lets a burst followed by silence run on far longer.
int OnProgress(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto *w = static_cast<Watch *>(user);
    const HttpsTransfer *t = w->transfer;
    // An answer that announces more than the bound is left before its body comes.
    if (t->maxBodyBytes > 0 && dltotal > 0 && static_cast<uint64_t>(dltotal) > t->maxBodyBytes) {
        w->overBound = true;
        return 1;
    }
    // The total is 0 while the size is unknown, so a callback must not divide by it unchecked.
    // Calls also come when nothing has moved, with the same figures as before.
    if (t->onProgress) t->onProgress(static_cast<int64_t>(dltotal), static_cast<int64_t>(dlnow));
    const auto now = std::chrono::steady_clock::now();
    // Movement in either direction counts, so a long upload with no answer yet is no stall. With a
    // limit of 60 s and the last byte at second 5, the first call from second 65 on ends the
    // transfer.
    if (dlnow != w->down || ulnow != w->up) {
        w->down = dlnow;
        w->up = ulnow;
        w->lastMove = now;
    } else if (now - w->lastMove >= w->stallLimit) {
        w->stalled = true;
        return 1;
    }
    // Reached after movement too, so a stop also ends a transfer that is running well.
    return runtime_StopRequested() ? 1 : 0;
}

// The failure line of a request routine, {"<routine>":{"res":"<code>","Remark":"res != CURLE_OK"}}.
void PublishFailure(const char *routine, int code) {
    char text[192];
    std::snprintf(text, sizeof text, "{\"%s\":{\"res\":\"%d\",\"Remark\":\"res != CURLE_OK\"}}", routine, code);
    bus_Debug(text, DebugGate::WhenOn);
}

// Other codes pass without effect, so a caller can hand over any failure. The log line is written
// first, since the reboot may leave no chance for it.
void RebootOnOutOfMemory(int code, const char *reason) {
    if (code != CURLE_OUT_OF_MEMORY) return;
    debuglog_EtcQzkdatZbCoordinatorDebugLog("CURLE_OUT_OF_MEMORY", 0);
    cloud_Ports().reboot(reason);
}
}  // namespace

// Stricter than the 2xx test of the binary upload: a 206, for instance, carries only part of a
// file.
bool https_WholeAnswer(const HttpsOutcome &out) { return out.ok() && out.status == 200; }

// mPart is built from mTarget and mFd from mPart, so the class must declare them in this order.
// The part file lies beside its target, which lets the rename stay within one directory. Leftover
// content is truncated and a symbolic link in its place is not followed. A failed open shows as
// false from Write and Commit.
PartFile::PartFile(std::string target, mode_t mode)
    : mTarget(std::move(target)), mPart(mTarget + ".part"),
      mFd(open(mPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)) {}

// Without a successful Commit the partial file goes, so leaving a scope early needs no cleanup by
// the caller.
PartFile::~PartFile() {
    if (mFd >= 0) close(mFd);
    if (!mCommitted) unlink(mPart.c_str());
}

bool PartFile::Write(const char *data, size_t len) {
    while (mFd >= 0 && len > 0) {
        // write may take less than offered: of 4096 bytes it may take 1000, and the loop goes on
        // with the remaining 3096. An interrupted call is simply repeated.
        const ssize_t n = write(mFd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            MYPRINTF("cannot write %s: %s\n", mPart.c_str(), n < 0 ? std::strerror(errno) : "no space");
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return mFd >= 0;
}

// The data is synced before the rename, so after a power cut the target name does not lead to
// content that never reached the disk. The descriptor is closed even when the sync failed, and mFd
// becomes -1 so the destructor does not close it again. A second call returns false.
bool PartFile::Commit() {
    if (mFd < 0) return false;
    const bool synced = fsync(mFd) == 0;
    const bool closed = close(mFd) == 0;
    mFd = -1;
    mCommitted = synced && closed && rename(mPart.c_str(), mTarget.c_str()) == 0;
    return mCommitted;
}

bool HttpsAnswer::Append(const char *data, size_t len) {
    // A chunk is copied only when it fits whole with one byte to spare, yet it is counted either
    // way. If the size were 100, chunks of 60 and 50 would leave 60 bytes copied and a count of
    // 110, after which nothing more fits. The buffer thus holds a gapless beginning of the answer,
    // and the count can exceed it. No terminating zero is written here.
    if (buf != nullptr && count + len < static_cast<size_t>(kHttpsAnswerSize)) std::memcpy(buf + count, data, len);
    count += len;
    return true;
}

std::string https_Escape(std::string_view value) {
    GlobalInit();
    // "a b/c" becomes "a%20b%2Fc". libcurl measures the text itself when the length is 0, so an
    // empty view must still point at terminated text.
    char *escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (escaped == nullptr) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// When the handle or header list cannot be made, the outcome is returned as constructed; the
// callers recognise that by code -1. Otherwise the code is libcurl's own.
HttpsOutcome https_Perform(const HttpsTransfer &t) {
    GlobalInit();
    HttpsOutcome outcome;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return outcome;
    CURL *c = curl.get();
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string &h : t.headers) {
        // Appending to a non-empty list returns the same head, so ownership is released before
        // reset; reset alone would free the list it is taking over. On failure the old list still
        // belongs to headers and is freed on return.
        curl_slist *next = curl_slist_append(headers.get(), h.c_str());
        if (next == nullptr) return outcome;
        (void)headers.release();
        headers.reset(next);
    }
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    const std::string ca = cloud_CaFile();
    curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed, so they need the same limit; otherwise an https address could lead
    // on to plain http.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    // Keeps libcurl from using signals for timeouts; they act on the whole process, and transfers
    // run in several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ScaledSeconds(kConnectTimeout));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, ScaledSeconds(kStallTime));
    // Without a total limit a long transfer may go on for as long as bytes keep moving.
    if (t.totalTimeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, t.totalTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_VERBOSE, t.verbose ? 1L : 0L);
    if (!t.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, t.userAgent.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Form fields take precedence: when there are any, body and post are ignored.
    if (!t.form.empty()) {
        mime.reset(curl_mime_init(c));
        for (const auto &[name, value] : t.form) {
            curl_mimepart *part = curl_mime_addpart(mime.get());
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (t.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps only this pointer, so the text behind body must live until the call
        // returns. The explicit size below lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, t.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    Watch watch{&t, std::chrono::seconds(ScaledSeconds(kStallTime))};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &watch);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    // libcurl calls OnProgress only with this at 0; without it neither a daemon stop nor the stall
    // limit of Watch would end a transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    outcome.code = curl_easy_perform(c);
    if (watch.stalled) MYPRINTF("no byte moved for %lds: transfer ended\n", ScaledSeconds(kStallTime));
    if (watch.overBound) MYPRINTF("answer over %llu bytes: transfer ended\n",
                                  static_cast<unsigned long long>(t.maxBodyBytes));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
    const char *type = nullptr;
    // The type text belongs to the handle, so it is copied before the handle is cleaned up.
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) outcome.contentType = type;
    return outcome;
}

// Returns the full length of the answer, which can exceed what the buffer took, or -1 when the
// transfer failed. The HTTP status is not looked at, so an error page counts as an answer too.
int curlpost_HttpsPostJSON(const char *Url, const char *PostDataJSON, char *PostDataJSONRsp) {
    if (Url == nullptr || PostDataJSON == nullptr) return -1;
    HttpsAnswer answer{PostDataJSONRsp};
    HttpsTransfer t;
    t.url = Url;
    t.headers = {kJsonHeader};
    t.body = PostDataJSON;
    t.verbose = print_switch.load() == 1;
    t.onBody = [&answer](const char *d, size_t n) { return answer.Append(d, n); };
    HttpsOutcome out = https_Perform(t);
    if (out.code == -1) {
        bus_Debug("[(Zhttps_client)curlpost_HttpsPostJSON]!curl", DebugGate::WhenOn);
        return -1;
    }
    char line[96];
    std::snprintf(line, sizeof line, "[(Zhttps_client)curlpost_HttpsPostJSON]curl_code=%d;", out.code);
    bus_Debug(line);
    if (!out.ok()) {
        PublishFailure("curlpost_HttpsPostJSON", out.code);
        if (g_GwRunMode.load() == 0) RebootOnOutOfMemory(out.code, "curlpost_HttpsPostJSON,CURLE_OUT_OF_MEMORY");
        return -1;
    }
    return static_cast<int>(answer.count);
}

int curlpost_PostmanPostParamsHeadersBodyBinaryFileAdd(const char *Url, const char *fileName, const char *FileData,
                                                       size_t FileDataLen, const char *gatewayId,
                                                       const char *folderId, char *PostRspDataJSON) {
    if (Url == nullptr || fileName == nullptr || gatewayId == nullptr || folderId == nullptr) return -1;
    HttpsAnswer answer{PostRspDataJSON};
    HttpsTransfer t;
    // Url must come without a query of its own, since "?" is added here. The parts are escaped so
    // that a "&" or space in a name cannot split the query.
    t.url = std::string(Url) + "?folderId=" + https_Escape(folderId) + "&gatewayId=" + https_Escape(gatewayId) +
            "&fileName=" + https_Escape(fileName);
    // Measured after escaping; a longer address is refused, not cut.
    if (t.url.size() > 1023) return -1;
    t.headers = {"Content-Type: application/octet-stream "};
    // An empty file is posted as "", because a null pointer would make libcurl ask its read
    // callback for the body. FileData may be null only when the length is 0.
    t.body = std::string_view(FileDataLen > 0 ? FileData : "", FileDataLen);
    t.onBody = [&answer](const char *d, size_t n) { return answer.Append(d, n); };
    HttpsOutcome out = https_Perform(t);
    if (out.code == -1) {
        bus_Debug("[(Zhttps_client)curlpost_PostmanPostParamsHeadersBodyBinaryFileAdd]!curl", DebugGate::WhenOn);
        return -1;
    }
    if (!out.ok()) {
        PublishFailure("curlpost_PostmanPostParamsHeadersBodyBinaryFileAdd", out.code);
        RebootOnOutOfMemory(out.code, "curlpost_PostmanPostParamsHeadersBodyBinaryFileAdd");
        return -1;
    }
    // A refusal of the cloud is no upload.
    return out.status >= 200 && out.status < 300 ? 0 : -1;
}

int curlpost_PostmanPostHeadersBodyFormdataAutoBackupOldCloud10(const char *Url, const char *FilePathName,
                                                                const char *FileData, char *GetData) {
    if (Url == nullptr || FilePathName == nullptr || FileData == nullptr) return -1;
    const std::string version = RequestVersion.get(), token = g_Token.get();
    HttpsAnswer answer{GetData};
    HttpsTransfer t;
    t.url = Url;
    // A header name without a value removes that header, so libcurl does not wait for a "100
    // Continue" before sending the form.
    t.headers = {"Expect:"};
    t.form = {{"RequestVersion", version},
              {"LoginAccessToken", token},
              {"UploadSubFileLists[0].BackupFileName", FilePathName},
              {"UploadSubFileLists[0].BackupFileContent", FileData}};
    t.onBody = [&answer](const char *d, size_t n) { return answer.Append(d, n); };
    HttpsOutcome out = https_Perform(t);
    // Fails quietly, without the debug line or the reboot of the other two post routines.
    if (!out.ok()) return -1;
    debuglog_TmpZbGwDebugZbGwDebugLog("curlpost_PostmanPostHeadersBodyFormdataAutoBackupOldCloud10:POST", "", 0);
    char line[128];
    std::snprintf(line, sizeof line,
                  "[(Zhttps_client)curlpost_PostmanPostHeadersBodyFormdataAutoBackupOldCloud10]curl_code=%d;", out.code);
    bus_Debug(line);
    return static_cast<int>(answer.count);
}

void read_config_file() {
    std::FILE *f = std::fopen(platform_Path("/home/qdu/LinuxVersionInfo").c_str(), "r");
    // Set before anything can fail, so a missing file or one with a single line leaves "2.0".
    RequestVersion.set("2.0");
    if (!f) return;
    char line[64];
    // The version is the second line: "x\n3.1\r\n" gives "3.1". The first may have at most 30
    // characters before its break, or its remainder would be read as the second.
    if (std::fgets(line, 32, f) && std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        RequestVersion.set(line);
    }
    std::fclose(f);
}
