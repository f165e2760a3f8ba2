#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/backup.h"
#include "cloud/cloud_login.h"

namespace {

TEST(CloudBackup, OldCloudUrlsMustBeHttpsToAConfiguredHost) {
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
    EXPECT_FALSE(cloud_OldCloudUrlAllowed("https://api.example.com/x"));
}

}  // namespace
