// A socketpair stands in for the coordinator's serial line while it is in its boot loader, and a recorder catches
// what the gateway publishes to its clients.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "coord/mscomm.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

namespace loader_test {

using Bytes = std::vector<unsigned char>;

struct Published {
    std::string topic, payload;
};
inline std::mutex gPublishedLock;
inline std::vector<Published> gPublished;
inline void BrokerAll(char *p, int n, char *t, unsigned short tl) {
    std::lock_guard<std::mutex> lock(gPublishedLock);
    gPublished.push_back({std::string(t, tl), std::string(p, n)});
}
inline void BrokerOne(int, char *p, int n, char *t) {
    std::lock_guard<std::mutex> lock(gPublishedLock);
    gPublished.push_back({t, std::string(p, n)});
}

// Payloads published on topics ending with suffix, in order.
inline std::vector<std::string> PublishedOn(const std::string &suffix) {
    std::lock_guard<std::mutex> lock(gPublishedLock);
    std::vector<std::string> out;
    for (const auto &p : gPublished)
        if (p.topic.size() >= suffix.size() && p.topic.compare(p.topic.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(p.payload);
    return out;
}

struct LoaderLine : testing::Test {
    int port = -1, peer = -1;
    FanoutPorts saved{};
    Bytes rx;  // what the gateway wrote and the test has not taken yet

    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        port = sv[0];
        peer = sv[1];
        fcntl(port, F_SETFL, O_NONBLOCK);
        fcntl(peer, F_SETFL, O_NONBLOCK);
        serialPortFd = port;
        g_GwRunMode = 0;
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        ports.brokerOne = BrokerOne;
        saved = fanout_SetPortsForTest(ports);
        std::lock_guard<std::mutex> lock(gPublishedLock);
        gPublished.clear();
    }
    void TearDown() override {
        // Watchdog threads see the stop at once and end.
        runtime_RequestStop();
        runtime_JoinAllThreads();
        runtime_ResetStopForTest();
        fanout_SetPortsForTest(saved);
        serialPortFd = -1;
        close(port);
        close(peer);
        g_GwRunMode = 0;
    }
    void Send(const Bytes &b) { ASSERT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Exactly n bytes the gateway wrote, waiting up to a deadline; fewer when the deadline passed.
    Bytes Take(size_t n, int timeoutMs = 2000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (rx.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            unsigned char buf[4096];
            ssize_t r = read(peer, buf, sizeof buf);
            if (r > 0) rx.insert(rx.end(), buf, buf + r);
        }
        const size_t k = std::min(n, rx.size());
        Bytes out(rx.begin(), rx.begin() + static_cast<long>(k));
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(k));
        return out;
    }
    // Nothing more was written (checked without waiting for anything to arrive).
    bool Quiet() {
        unsigned char b;
        return rx.empty() && recv(peer, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
};

}  // namespace loader_test
