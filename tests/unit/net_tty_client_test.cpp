// The tty client through its start operation, in a scratch root with a stand-in tty server socket and a process
// table of our own making.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "net/tty_client.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "scratch_dir.h"

namespace {
namespace fs = std::filesystem;

// The callbacks run on the client's receive task while the test thread waits, so both sides take
// this lock.
std::mutex gLock;
std::condition_variable gCond;
std::vector<std::pair<int, std::string>> gReceived;  // (port, data), guarded by gLock

// A callback is not told its port, so each port has its own function to tag the data. The bytes
// are copied by length, so zeros inside a datagram are kept.
void OnPort0(unsigned char *b, int n) {
    std::lock_guard<std::mutex> l(gLock);
    gReceived.push_back({0, std::string(reinterpret_cast<char *>(b), n)});
    gCond.notify_all();
}
void OnPort1(unsigned char *b, int n) {
    std::lock_guard<std::mutex> l(gLock);
    gReceived.push_back({1, std::string(reinterpret_cast<char *>(b), n)});
    gCond.notify_all();
}

// Returns the bound descriptor, or -1 if the bind fails. A socket file left at the path would make
// bind fail, so it is unlinked first.
int BindDatagram(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct TtyClient : testing::Test {
    ScratchDir dir;
    int server = -1;

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // Must come before the platform_Path calls below, which then resolve inside the scratch
        // directory.
        platform_SetRootForTest(dir.path());
        fs::create_directories(platform_Path("/qzkFamily/ipc/path"));
        server = BindDatagram(platform_Path("/qzkFamily/ipc/path/uds-tty-server"));
        ASSERT_GE(server, 0);
        print_switch = 1;
        std::lock_guard<std::mutex> l(gLock);
        gReceived.clear();
    }
    void TearDown() override {
        // Comes first, so the receive task has ended before the server socket and the scratch root
        // go away.
        ttyClient_Deinit();
        close(server);
        print_switch = 0;
        platform_SetRootForTest("");
    }
    // Replaces the whole process table, numbering entries from 100: {"init", "UdsTTYServer"}
    // becomes /proc/100/comm and /proc/101/comm.
    void Processes(std::initializer_list<const char *> names) {
        fs::remove_all(platform_Path("/proc"));
        fs::create_directories(platform_Path("/proc/self"));  // not a process entry: never counted
        std::ofstream(platform_Path("/proc/self/comm")) << "UdsTTYServer\n";
        int pid = 100;
        for (const char *n : names) {
            fs::create_directories(platform_Path("/proc/" + std::to_string(pid)));
            std::ofstream(platform_Path("/proc/" + std::to_string(pid) + "/comm")) << n << "\n";
            ++pid;
        }
    }
    // The next datagram at the server, or "" after two seconds.
    std::string AtServer() {
        // The poll bounds the wait, since recv alone would block for good when nothing was sent.
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return "";
        char buf[2048];
        ssize_t n = recv(server, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, n) : "";
    }
};

TEST_F(TtyClient, OpensOnlyWhenExactlyOneServerRuns) {
    struct Case {
        std::initializer_list<const char *> processes;
        // Expected result: -1 for no server, 0 for exactly one, 1 for more than one. Only 0 lets a
        // port open.
        int detect;
    } cases[] = {
        {{"init", "sh"}, -1},
        {{"init", "UdsTTYServer"}, 0},
        {{"UdsTTYServer", "UdsTTYServer"}, 1},
        {{"x-UdsTTYServer-2"}, 0},  // the name is looked for in the process name
    };
    // Succeeds before any process table has been written, so starting the client does not depend
    // on a running server.
    ASSERT_EQ(ttyClient_Init(), 0);
    for (const Case &c : cases) {
        Processes(c.processes);
        EXPECT_EQ(ttyClient_DetectServer(), c.detect);
        testing::internal::CaptureStdout();
        // Port 0 is opened in the second case and not closed, yet the third must fail and the
        // fourth succeed. The server check therefore has to be made at every call, even for a port
        // that is already open.
        int rc = ttyClient_Open(0, OnPort0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.detect == 0 ? 0 : -1);
        EXPECT_EQ(out.find("[ttyClient_Open] UdsTTYServer未运行，打开失败") != std::string::npos, c.detect != 0) << out;
    }
    fs::remove_all(platform_Path("/proc"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ProgressDetect("/usr/bin/UdsTTYServer"), -2);  // no process table: cannot tell, so no open
    EXPECT_NE(testing::internal::GetCapturedStdout().find("popen err"), std::string::npos);
    EXPECT_EQ(ttyClient_Open(1, OnPort1), -1);
}

TEST_F(TtyClient, LineSettingMessagesAreFifteenBytesWithoutTerminator) {
    Processes({"UdsTTYServer"});
    ASSERT_EQ(ttyClient_Init(), 0);
    testing::internal::CaptureStdout();
    unsigned char x[] = {0x55};
    EXPECT_EQ(ttyClient_Send(1, x, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ttyClient_Send] 端口[1]未开启，发送失败"),
              std::string::npos);
    ASSERT_EQ(ttyClient_Open(0, OnPort0), 0);
    ASSERT_EQ(ttyClient_Open(1, OnPort1), 0);
    ttyClient_SetBaudrate(0, 9600, 1, 8, 0, 1);
    // The digit after the colon is the port plus one: 1 for port 0, 2 for port 1. The rest is the
    // same in both messages although the rates and the last two arguments differ. The comparison
    // covers the full datagram length, so a trailing zero byte would make it 16 bytes and fail.
    EXPECT_EQ(AtServer(), "abcdxyz:1330001");
    ttyClient_SetBaudrate(1, 115200, 1, 8, 2, 2);
    EXPECT_EQ(AtServer(), "abcdxyz:2330001");
    // An unknown port must send nothing. Datagrams are read in order, so a message from here would
    // reach AtServer before the 0x55 sent on port 1.
    ttyClient_SetBaudrate(7, 9600, 1, 8, 0, 1);
    EXPECT_EQ(ttyClient_Send(7, x, 1), -1);
    EXPECT_EQ(ttyClient_Send(1, x, 1), 1);
    EXPECT_EQ(AtServer(), "\x55");  // nothing came from port 7
}

TEST_F(TtyClient, ADatagramReachesTheCallbackOfItsPort) {
    Processes({"UdsTTYServer"});
    ASSERT_EQ(ttyClient_Init(), 0);
    ASSERT_EQ(ttyClient_Open(0, OnPort0), 0);
    ASSERT_EQ(ttyClient_Open(1, OnPort1), 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // Port 1 listens on the path ending in 2, the same shift by one as in the line setting
    // messages.
    const std::string path = platform_Path("/qzkFamily/ipc/path/uds-ttyS2");
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    ASSERT_EQ(sendto(server, "hello", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 5);
    // A port opened during a pass of the receive task is polled from the next pass on: up to one 5 s wait.
    std::unique_lock<std::mutex> l(gLock);
    // The predicate is tested before waiting, so a datagram delivered before the lock was taken is
    // not missed. Twelve seconds leaves room for two full 5 s waits.
    ASSERT_TRUE(gCond.wait_for(l, std::chrono::seconds(12), [] { return !gReceived.empty(); }));
    EXPECT_EQ(gReceived, (std::vector<std::pair<int, std::string>>{{1, "hello"}}));
}

TEST_F(TtyClient, DeinitEndsTheTaskAndClosesThePorts) {
    Processes({"UdsTTYServer"});
    ASSERT_EQ(ttyClient_Init(), 0);
    ASSERT_EQ(ttyClient_Open(0, OnPort0), 0);
    testing::internal::CaptureStdout();
    ttyClient_Deinit();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[UdsttyClient_Deinit] 线程退出"), std::string::npos);
    unsigned char x[] = {0x01};
    // The port was open before the end, so this failure shows that Deinit closed it.
    EXPECT_EQ(ttyClient_Send(0, x, 1), -1);
    // TearDown calls Deinit again and ends this second run.
    ASSERT_EQ(ttyClient_Init(), 0);  // starts again after an end
}

}  // namespace
