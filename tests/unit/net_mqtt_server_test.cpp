// The broker's reader on a free loopback port, driven pass by pass as the reader thread does: no client's
// unfinished packet holds the others, a burst of connects is taken in one pass, and pending connections are closed
// by their time limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "net/mqtt_server.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const Bytes kConnect = {0x10, 0x10, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C,
                        0x00, 0x04, 'u', 'n', 'i', 't'};
const Bytes kConnack = {0x20, 0x02, 0x00, 0x00};
const Bytes kPing = {0xC0, 0x00};
const Bytes kPong = {0xD0, 0x00};

class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool ok() const { return ok_; }
    void Send(const Bytes &b) const { ASSERT_EQ(send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    // Bytes the broker sent so far; closed when it ended the connection.
    Bytes Received() {
        uint8_t buf[256];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in_.insert(in_.end(), buf, buf + n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
            return in_;
        }
    }
    bool Closed() {
        Received();
        return closed_;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    Bytes in_;
};

class Broker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MqttServer_SocketBindListen(0), 0);
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ASSERT_EQ(getsockname(socketRecordHead->socketFd, reinterpret_cast<sockaddr *>(&a), &l), 0);
        port_ = ntohs(a.sin_port);
    }
    void TearDown() override {
        MqttServer_SetConnectWithinForTest(30s);
        MqttServer_Shutdown();
    }
    // One reader pass: the snapshot, one poll, every ready socket handled. True when anything was ready.
    bool Pass(std::chrono::milliseconds wait = 20ms) {
        const int n = MqttServer_GetMqttClientsNum();
        std::vector<int> fds(static_cast<size_t>(n), -1);
        MqttServer_GetClientRecord(fds.data(), n);
        std::vector<pollfd> set;
        for (int fd : fds) set.push_back({fd, POLLIN | POLLERR | POLLHUP | POLLNVAL | POLLRDHUP, 0});
        if (poll(set.data(), set.size(), static_cast<int>(wait.count())) <= 0) return false;
        for (const pollfd &p : set)
            if (p.revents) MqttServer_PollReventHandle(p.fd, p.revents);
        return true;
    }
    // Passes until the condition holds or the time is up; the time it took.
    template <class F>
    std::chrono::milliseconds PumpUntil(F done, std::chrono::milliseconds limit) {
        const auto start = Clock::now();
        while (!done() && Clock::now() - start < limit) Pass();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    int Clients() { return MqttServer_GetMqttClientsNum() - 2; }  // less the listening record and the timer
    int port_ = 0;
};

TEST_F(Broker, StalledAndDrippingClientsDoNotDelayAnother) {
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(stalled.back()->ok());
        PumpUntil([&] { return Clients() == i + 1; }, 2s);
        if (i % 2 == 0) {
            stalled.back()->Send(Bytes(kConnect.begin(), kConnect.begin() + 5));  // a CONNECT's first bytes
        } else {
            stalled.back()->Send(kConnect);  // connected, then half a PUBLISH
            stalled.back()->Send({0x30, 0x20, 0x00, 0x01});
        }
    }
    Client drip(port_);
    PumpUntil([&] { return Clients() == 11; }, 2s);
    Client asker(port_);
    PumpUntil([&] { return Clients() == 12; }, 2s);
    ASSERT_EQ(Clients(), 12);
    asker.Send(kConnect);
    asker.Send(kPing);
    // The dripper sends its CONNECT a byte at a time meanwhile.
    size_t dripped = 0;
    const auto took = PumpUntil(
        [&] {
            if (dripped < kConnect.size()) drip.Send({kConnect[dripped++]});
            Bytes in = asker.Received();
            return in.size() >= 6;
        },
        3s);
    Bytes want = kConnack;
    want.insert(want.end(), kPong.begin(), kPong.end());
    EXPECT_EQ(asker.Received(), want);
    EXPECT_LT(took, 900ms);  // each stalled client held the reader about 1 s before
    for (auto &c : stalled) EXPECT_FALSE(c->Closed()) << "closed before the request was answered";
    PumpUntil(
        [&] {
            if (dripped < kConnect.size()) drip.Send({kConnect[dripped++]});
            return drip.Received().size() >= 4;
        },
        2s);
    EXPECT_EQ(drip.Received(), kConnack);
    // Given up once their packets stopped short for a second; the others stay.
    PumpUntil([&] { return Clients() == 2; }, 3s);
    for (auto &c : stalled) EXPECT_TRUE(c->Closed());
    EXPECT_FALSE(asker.Closed());
    EXPECT_FALSE(drip.Closed());
}

TEST_F(Broker, AConnectionWithoutConnectIsClosedAtItsLimitAndABurstIsAcceptedInOnePass) {
    MqttServer_SetConnectWithinForTest(300ms);
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 40; ++i) burst.push_back(std::make_unique<Client>(port_));  // a queue of 5 held 6
    // One event on the listening socket takes every pending connection.
    MqttServer_PollReventHandle(socketRecordHead->socketFd, POLLIN);
    EXPECT_EQ(Clients(), 40);
    burst[0]->Send(kConnect);
    PumpUntil([&] { return burst[0]->Received().size() >= 4; }, 2s);
    const auto start = Clock::now();
    PumpUntil([&] { return Clients() == 1; }, 3s);
    const auto took = Clock::now() - start;
    EXPECT_EQ(Clients(), 1);
    EXPECT_GE(took, 150ms);
    EXPECT_FALSE(burst[0]->Closed());
    for (size_t i = 1; i < burst.size(); ++i) EXPECT_TRUE(burst[i]->Closed());
    // With nothing pending the timer is stopped: an idle broker is not woken.
    Pass();
    EXPECT_FALSE(Pass(600ms));
}
}  // namespace
