// The TCP app server through its start operation, on a free loopback port: login gating, heartbeats both ways,
// the fan-out's send to all, framing faults and closes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "net/tcp_app_server.h"
#include "runtime/lifecycle.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Frame {
    uint8_t id;
    Bytes data;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

Bytes In(uint8_t id, const std::string &data) {
    Bytes b{0xF9, id, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    for (char c : data) b.push_back(static_cast<uint8_t>(c));  // (insert trips a false array-bounds warning of g++ 12)
    return b;
}

class App {
public:
    explicit App(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~App() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    void Send(const Bytes &b) { ASSERT_EQ(send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
    // The next frame with that id (others are kept out of the way), or none by the deadline.
    std::optional<Frame> Next(uint8_t id, std::chrono::milliseconds within = std::chrono::seconds(8)) {
        const auto deadline = Clock::now() + within;
        for (;;) {
            while (auto f = Take()) {
                if (f->id == id) return f;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            rx_.insert(rx_.end(), buf, buf + n);
        }
    }

private:
    std::optional<Frame> Take() {
        if (rx_.size() < 4) return std::nullopt;
        EXPECT_EQ(rx_[0], 0xF8);
        size_t len = rx_[2] | rx_[3] << 8;
        if (rx_.size() < 4 + len) return std::nullopt;
        Frame f{rx_[1], Bytes(rx_.begin() + 4, rx_.begin() + 4 + static_cast<long>(len))};
        rx_.erase(rx_.begin(), rx_.begin() + 4 + static_cast<long>(len));
        return f;
    }
    int fd_ = -1;
    bool connected_ = false;
    Bytes rx_;
};

int DataId(const Frame &f) {
    cJSON *o = cJSON_Parse(f.text().c_str());
    cJSON *id = cJSON_GetObjectItem(o, "Data_ID");
    int v = cJSON_IsNumber(id) ? id->valueint : -1;
    cJSON_Delete(o);
    return v;
}

// The next JSON frame that answers a request (debug texts without "Data_ID" are passed over).
std::optional<Frame> NextReply(App &app) {
    std::optional<Frame> f;
    while ((f = app.Next(5)) && DataId(*f) == -1) {
    }
    return f;
}

// Waits until the server counts that many sockets (its listening one included).
bool ClientsBecome(int n) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ZTcpServer_GetClientNums() != n) {
        if (Clock::now() > deadline) return false;
        runtime_WaitFor(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(TcpAppServerIdle, NotStartedItHasNoListAndSendsNothing) {
    unsigned char text[] = "{}";
    EXPECT_EQ(ZTcpSocketServer_SendJSONDataToAllClient(text, 2), -1);
    EXPECT_EQ(ZTcpServer_GetClientNums(), -1);
}

struct TcpAppServer : testing::Test {
    static inline int port = -1;
    static void SetUpTestSuite() {
        ZTcpServer_SetPortForTest(0);
        ASSERT_EQ(ZTcpQZKServerTolqClient_Init(), 0);
        port = ZTcpServer_BoundPort();
    }
    static void TearDownTestSuite() {
        runtime_RequestStop();
        runtime_JoinAllThreads();
        ZTcpServer_Shutdown();
        runtime_ResetStopForTest();
        ZTcpServer_SetPortForTest(kTcpAppPort);
    }
    void SetUp() override { ASSERT_GT(port, 0); }
    void TearDown() override { EXPECT_TRUE(ClientsBecome(1)) << "a client of the test is still listed"; }
};

TEST_F(TcpAppServer, JsonReachesTheDispatcherOnlyAfterLogin) {
    App app(port);
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(ClientsBecome(2));
    app.Send(In(5, R"({"Command": )"));  // would be answered with an error if it were dispatched
    app.Send(In(4, ""));                  // a login of length 0 is enough
    auto ok = app.Next(4);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->data.empty());
    app.Send(In(5, R"({"Cluster_ID":0,"Command":92})"));
    auto reply = NextReply(app);
    ASSERT_TRUE(reply);
    EXPECT_EQ(DataId(*reply), 92) << reply->text();
    app.Close();
}

TEST_F(TcpAppServer, SendToAllReachesLoggedInClientsOnly) {
    App in(port), out(port);
    ASSERT_TRUE(ClientsBecome(3));
    in.Send(In(4, "x"));
    ASSERT_TRUE(in.Next(4));
    unsigned char first[] = "first";
    EXPECT_EQ(ZTcpSocketServer_SendJSONDataToAllClient(first, 5), 0);
    auto got = in.Next(5);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text(), "first");
    out.Send(In(4, ""));
    ASSERT_TRUE(out.Next(4));
    unsigned char second[] = "second";
    ZTcpSocketServer_SendJSONDataToAllClient(second, 6);
    auto late = out.Next(5);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->text(), "second");  // "first" never reached it
    unsigned char unknown[] = "x";
    EXPECT_EQ(ZTcpSocketSever_Write(12345, unknown, 1), -1);
    in.Close();
    out.Close();
}

TEST_F(TcpAppServer, HeartbeatsComeEveryFiveSecondsAndAnAppHeartbeatIsAnswered) {
    App app(port);  // never logs in
    auto beat = app.Next(3, std::chrono::seconds(7));
    ASSERT_TRUE(beat);
    ASSERT_EQ(beat->data.size(), 1u);
    EXPECT_GE(beat->data[0], 1);
    EXPECT_LE(beat->data[0], 254);
    const auto sent = Clock::now();
    app.Send(In(3, std::string(1, '\xC8')));
    std::optional<Frame> echo;
    while ((echo = app.Next(3, std::chrono::seconds(2))) && echo->data != Bytes{0xC8}) {
    }
    ASSERT_TRUE(echo);
    auto ask = app.Next(5, std::chrono::seconds(5));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), R"({"Cluster_ID":0,"Command":93})");
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(1900));
    app.Close();
}

TEST_F(TcpAppServer, FramesSurviveNoiseSplitsAndALostTail) {
    App app(port);
    ASSERT_TRUE(ClientsBecome(2));
    Bytes login = In(4, "");
    Bytes noisy{0x00, 0x7B, 0xF8};
    noisy.insert(noisy.end(), login.begin(), login.begin() + 2);
    app.Send(noisy);
    runtime_WaitFor(std::chrono::milliseconds(50));  // the header arrives in two pieces
    app.Send(Bytes(login.begin() + 2, login.end()));
    ASSERT_TRUE(app.Next(4));
    // A frame whose announced data never comes is dropped after a second; the next frame is read normally.
    app.Send({0xF9, 0x05, 0x40, 0x00, '{'});
    ASSERT_FALSE(app.Next(5, std::chrono::milliseconds(1300)));
    app.Send(In(5, R"({"Cluster_ID":0,"Command":92})"));
    auto reply = NextReply(app);
    ASSERT_TRUE(reply);
    EXPECT_EQ(DataId(*reply), 92) << reply->text();
    EXPECT_EQ(ZTcpServer_GetClientNums(), 2);
    app.Close();  // the end of stream removes it (checked by TearDown)
}

}  // namespace
