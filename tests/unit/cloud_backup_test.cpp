/*
 * Checks two gates around cloud backups: which URLs count as old-cloud URLs, and which local file
 * a backup download may overwrite. Each test runs a table of inputs through one function and
 * compares the verdict. The allowed hosts come from two environment variables and a global login
 * address, and the download works under a scratch root, so both tests clear or restore that shared
 * state at their end.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bus/fanout.h"
#include "cloud/backup.h"
#include "cloud/backup_api.h"
#include "cloud/cloud_login.h"
#include "platform/paths.h"
#include "scratch_dir.h"

namespace {

TEST(CloudBackup, OldCloudUrlsMustBeHttpsToAConfiguredHost) {
    // The settings carry a port and a path, but only the host name counts, in either letter case:
    // the second row has no port and spells the host "API" and still passes.
    setenv("MESHHUBD_CLOUD_OLD_API", "api.example.com:8443/ProposedProductionApi", 1);
    setenv("MESHHUBD_CLOUD_FIRMWARE_HOST", "fw.example.com", 1);
    posturl_login_emq.set("center2.example.com/Api");
    struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://api.example.com:8443/Backup/Upload", true},
        {"https://API.example.com/Backup/List?x=1", true},
        {"https://fw.example.com/x", true},
        {"https://center2.example.com/x", true},
        {"http://api.example.com/Backup/Upload", false},
        {"https://evil.example.com/Backup/Upload", false},
        {"https://api.example.com@evil.example.com/x", false},
        {"https://api.example.com.evil.example.com/x", false},
        {"https://evil.example.com/https://api.example.com/", false},
        {"ftp://api.example.com/x", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(cloud_OldCloudUrlAllowed(c.url), c.allowed) << c.url;
    unsetenv("MESHHUBD_CLOUD_OLD_API");
    unsetenv("MESHHUBD_CLOUD_FIRMWARE_HOST");
    posturl_login_emq.clear();
    // With all three sources cleared, a host accepted a moment ago is refused: no setting means no
    // host.
    EXPECT_FALSE(cloud_OldCloudUrlAllowed("https://api.example.com/x"));
}

TEST(CloudBackup, OfTheGatewaysOwnFilesABackupDownloadMayReplaceOnlyTheArchive) {
    ScratchDir dir("meshhubd_backup");
    platform_SetRootForTest(dir.path());
    const FanoutPorts saved = fanout_SetPortsForTest(fanout_SilentPortsForTest());
    std::filesystem::create_directories(dir.path() + "/home/qdu");
    auto read = [&dir](const std::string &name) {
        std::ifstream in(dir.path() + "/home/qdu/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    g_StateCode.clear();  // not logged in: an accepted target is made empty, and nothing is fetched
    struct {
        const char *name;
        bool accepted;
    } cases[] = {{"qzkDat.tgz", true}, {"other.tgz", true}, {"qzkDat_Backup.tgz", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The call returns -1 for every row, so the file's content is the real evidence: "before"
        // survives a refusal and is gone after an accepted name.
        std::ofstream(dir.path() + "/home/qdu/" + c.name) << "before";
        cJSON *request = cJSON_CreateObject();
        for (const char *key : {"folderId", "fileId"}) cJSON_AddStringToObject(request, key, "1");
        cJSON_AddStringToObject(request, "filePath", "/home/qdu/");
        cJSON_AddStringToObject(request, "fileName", c.name);
        EXPECT_EQ(curlpost_HttpsVelmoraGatewayFileDownOne(0, request), -1);
        cJSON_Delete(request);
        EXPECT_EQ(read(c.name), c.accepted ? "" : "before");
    }
    fanout_SetPortsForTest(saved);
    platform_SetRootForTest("");
}

}  // namespace
