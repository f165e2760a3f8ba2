// Kills a process that appends, deletes and consolidates at random moments: what it was told is stored must be
// there after every restart, and the table file must never be lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "store/record_engine.h"

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;

int KeyFirstNumber(const char *line, const void *key) {
    parsingResult_t r;
    const char *p = line + 1;
    uint32_t v = 0;
    sdb_txt_parser_get_numeric_field(&p, &v, 4, false, &r);
    if (!sdb_ParseAccepted(r)) return 3;
    return v == *static_cast<const uint32_t *>(key) ? 0 : 2;
}

std::string Line(uint32_t id) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%9u , \"record %u with some text to make the file grow\"\n", id, id);
    return buf;
}

// The child: open with consolidation, then append new ids and delete every third one it added, acknowledging each
// step on the pipe only after the engine said it was done (+id added, -id deleted).
[[noreturn]] void Worker(const std::string &path, uint32_t firstId, int ackFd) {
    for (uint32_t id = firstId;; ) {
        DbHandle db = sdb_init_db(path.c_str());
        if (!db || !sdb_consolidate_db(&db)) _exit(2);
        for (int i = 0; i < 40; ++i, ++id) {
            if (!sdb_add_record(db.get(), Line(id).c_str())) _exit(3);
            int32_t ack = static_cast<int32_t>(id);
            if (write(ackFd, &ack, sizeof ack) != sizeof ack) _exit(4);
            if (id % 3 == 0 && sdb_delete_record(db.get(), &id, KeyFirstNumber)) {
                ack = -static_cast<int32_t>(id);
                if (write(ackFd, &ack, sizeof ack) != sizeof ack) _exit(4);
            }
        }
        sdb_release_db(&db);
    }
}

std::set<uint32_t> LiveIds(const std::string &path) {
    DbHandle db = sdb_init_db(path.c_str());
    EXPECT_TRUE(db) << "the table must still open";
    std::set<uint32_t> ids;
    if (!db) return ids;
    long ctx = 0;
    while (const char *line = sdb_get_record(db.get(), nullptr, nullptr, &ctx)) {
        parsingResult_t r;
        const char *p = line + 1;
        uint32_t v = 0;
        sdb_txt_parser_get_numeric_field(&p, &v, 4, false, &r);
        ids.insert(v);
    }
    return ids;
}

// A table file, and the device file, which is consolidated under its own content rule and must never be missing.
class StoreCrash : public ::testing::TestWithParam<const char *> {};

TEST_P(StoreCrash, AcknowledgedChangesSurviveKillsDuringAppendsAndConsolidation) {
    char tmpl[] = "/tmp/store_crash_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + GetParam();
    fs::create_directories(fs::path(path).parent_path());
    std::mt19937 rng(12345);
    std::set<uint32_t> expected;
    uint32_t nextId = 1;
    for (int round = 0; round < 40; ++round) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(p[0]);
            Worker(path, nextId, p[1]);
        }
        close(p[1]);
        int32_t ack;
        uint32_t lastAdded = 0;
        auto take = [&](int32_t a) {
            if (a > 0) {
                lastAdded = static_cast<uint32_t>(a);
                expected.insert(lastAdded);
                nextId = lastAdded + 1;
            } else {
                expected.erase(static_cast<uint32_t>(-a));
            }
        };
        // Every change waits for the medium, so its time varies with the machine: the kill falls a random moment
        // after a random number of acknowledged steps (none: during the open and its consolidation).
        int steps = std::uniform_int_distribution<int>(0, 5)(rng);
        for (int i = 0; i < steps && read(p[0], &ack, sizeof ack) == sizeof ack; ++i) take(ack);
        usleep(std::uniform_int_distribution<int>(0, 8000)(rng));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker failed on its own: " << WEXITSTATUS(status);
        while (read(p[0], &ack, sizeof ack) == sizeof ack) take(ack);
        close(p[0]);
        std::set<uint32_t> live = LiveIds(path);
        for (auto it = expected.begin(); it != expected.end();) {
            if (live.count(*it)) {
                ++it;
                continue;
            }
            // Only a delete in flight at the kill may have landed without its acknowledgement.
            ASSERT_TRUE(*it == lastAdded && *it % 3 == 0) << "acknowledged record " << *it << " lost in round " << round;
            it = expected.erase(it);
        }
        for (uint32_t id : live) {
            if (expected.count(id)) continue;
            // Only the append in flight at the kill may show without its acknowledgement.
            ASSERT_EQ(id, nextId) << "record " << id << " appeared in round " << round;
            expected.insert(id);
            nextId = id + 1;
        }
    }
    fs::remove_all(dir);
    // The kill moments are wall-clock times; under qemu-user or a sanitizer the worker gets through a few times fewer
    // steps, and on a loaded machine it may not reach the count. Every safety check above has run by then.
    if (expected.size() <= 40u && (std::getenv("MESHHUBD_EMULATED") || kSanitized)) {
        GTEST_SKIP() << "progress not judged in a slowed build: " << expected.size() << " acknowledged changes";
    }
    EXPECT_GT(expected.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreCrash,
                         ::testing::Values("/ZbGwScenelistFile.dat", "/home/qdu/qzkDat/ZbGwDevicelistFile.dat"));

}  // namespace
