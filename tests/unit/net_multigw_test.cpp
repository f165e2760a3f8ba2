// Discovery datagrams, the responders and the election, the slave's link and the master's dropped sends.
// Every socket here is on loopback; the interface look-up and the link to a claimed master are replaced.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/broadcast.h"
#include "net/multi_gw_discovery.h"
#include "net/multi_gw_link.h"
#include "net/multi_gw_sync.h"
#include "net/udp_server.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "scratch_dir.h"
#include "store/button_bind_table.h"

namespace {
using Bytes = std::vector<uint8_t>;

// 1.2.3.x in network order, as its rank.
uint32_t Rank(uint8_t last) {
    const uint8_t b[4] = {1, 2, 3, last};
    return discovery_AddrRank(b);
}

// A frame head written out by hand from the layout: FE, length, address, 36-byte home id, command. The address is
// 1.2.3.last, or 0 (an app) for last 0.
Bytes HandHead(uint8_t last, const std::string &home, uint8_t command, size_t bodySize = 0) {
    const uint8_t net = last ? 1 : 0;
    // The length is little-endian and counts what follows its own two bytes: 4 address + 36 home
    // id + 1 command = 41, plus the body. A bare request is therefore 44 bytes long.
    Bytes f = {0xFE, static_cast<uint8_t>(41 + bodySize), static_cast<uint8_t>((41 + bodySize) >> 8), net,
               static_cast<uint8_t>(2 * net), static_cast<uint8_t>(3 * net), last};
    f.insert(f.end(), home.begin(), home.end());
    // Start byte, length, address and home id take 1 + 2 + 4 + 36 = 43 bytes, so a short home id
    // is padded with zeros and the command lands at index 43, where the other helpers look for it.
    f.resize(43, 0);
    f.push_back(command);
    return f;
}

// The info body is a flag byte, a four-byte little-endian time, the name behind a one-byte length,
// the gateway id behind a one-byte length and the key behind a two-byte length, then the version
// block. With the defaults that is 6 + 3 + 1 + 12 + 2 + 4 + 7 = 35 bytes. Tests that corrupt a
// field rely on these positions.
Bytes InfoBody(uint8_t n = 3, uint8_t m = 12, uint16_t p = 4) {
    Bytes b = {0, 1, 0, 0, 0, n};
    b.insert(b.end(), n, 'N');
    b.push_back(m);
    b.insert(b.end(), m, 'g');
    b.push_back(static_cast<uint8_t>(p));
    b.push_back(static_cast<uint8_t>(p >> 8));
    b.insert(b.end(), p, 'K');
    // The block opens with its own size, 6, followed by image type 1, hardware version 2 and
    // firmware version 3 as little-endian 16-bit values.
    Bytes versions = {6, 1, 0, 2, 0, 3, 0};
    b.insert(b.end(), versions.begin(), versions.end());
    return b;
}

// The body size goes into the head's length, so the default frame declares 41 + 35 = 76 and is 79
// bytes long. A test that changes bytes inside the body leaves that length valid.
Bytes InfoFrame(uint8_t last, const std::string &home, uint8_t command, const Bytes &body = InfoBody()) {
    Bytes f = HandHead(last, home, command, body.size());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> ScanCommands(const Bytes &datagram, uint32_t own = Rank(200)) {
    std::vector<uint8_t> seen;
    discovery_Scan(datagram, own, [&](const DiscoverHead &h, std::span<const uint8_t>) {
        seen.push_back(h.command);
        return true;
    });
    return seen;
}

TEST(MultiGwDiscovery, BuildsTheRequestAndInfoLayouts) {
    // The expected bytes come from the hand-written layout and not from the builder, so a change
    // of the wire format cannot pass by altering both sides at once.
    EXPECT_EQ(discovery_BuildRequest(Rank(7), "home-1", kDiscoverMaster), HandHead(7, "home-1", 1));
    GatewayInfo info;
    info.flag = 0;
    info.time = 1;
    info.name = "NNN";
    info.gwId = std::string(12, 'g');
    info.pubPem = "KKKK";
    info.imageType = 1;
    info.hwVersion = 2;
    info.fwVersion = 3;
    Bytes frame = discovery_BuildInfo(Rank(7), "home-1", kDiscoverMasterRsp, info);
    EXPECT_EQ(frame, InfoFrame(7, "home-1", 0xA1));
    // The fixed part is 44 bytes of head, 6 up to and including the name length, 1 for the id
    // length, 2 for the key length and 7 for the version block: 60 in all.
    EXPECT_EQ(frame.size(), 60u + 3 + 12 + 4);
    // A home id of 36 characters fills its field without a terminator and reads back whole.
    Bytes full = discovery_BuildRequest(Rank(7), std::string(40, 'h'), kDiscoverAll);
    ASSERT_EQ(full.size(), kDiscoverHeadSize);
    discovery_Scan(full, 0, [](const DiscoverHead &h, std::span<const uint8_t>) {
        EXPECT_EQ(h.homeId, std::string(36, 'h'));
        return true;
    });
    // Here N + M + P is 3 + 12 + 1989 = 2004, so the frame would need 60 + 2004 = 2064 bytes. The
    // builder answers with an empty frame and does not shorten the key.
    info.pubPem.assign(1989, 'K');  // N + M + P above 1988 does not fit the 2048-byte frame
    EXPECT_TRUE(discovery_BuildInfo(Rank(7), "h", kDiscoverAllRsp, info).empty());
}

TEST(MultiGwDiscovery, InfoBodyIsBoundedByItsFrame) {
    // The untouched frame has to parse first; otherwise the rejections below would prove nothing
    // about the byte each of them changes.
    ASSERT_TRUE(discovery_ParseInfo(InfoFrame(7, "h", 3)).has_value());
    EXPECT_EQ(discovery_ParseInfo(InfoFrame(7, "h", 3))->gwId, std::string(12, 'g'));
    struct Case {
        const char *name;
        Bytes frame;
    };
    Bytes truncated = InfoFrame(7, "h", 3);
    // The head still declares 76 bytes after the length field, but only 75 are left.
    truncated.pop_back();
    Bytes badBlock = InfoFrame(7, "h", 3);
    // The version block is the last seven bytes, so this is its size byte, changed from 6 to 5
    // while the frame keeps its full length.
    badBlock[badBlock.size() - 7] = 5;
    const Case cases[] = {
        {"head only", HandHead(7, "h", 3)},
        {"name longer than the frame", InfoFrame(7, "h", 3, [] {
             Bytes b = InfoBody();
             // Index 5 is the name length: 250 bytes are claimed inside a body of 35.
             b[5] = 250;
             return b;
         }())},
        {"key length past the end", InfoFrame(7, "h", 3, [] {
             Bytes b = InfoBody();
             // Index 22 is the low byte of the key length and index 23 the high one, so the key
             // claims 65535 bytes.
             b[6 + 3 + 1 + 12] = 0xFF;
             b[6 + 3 + 1 + 12 + 1] = 0xFF;
             return b;
         }())},
        {"version block cut", truncated},
        {"version block of another size", badBlock},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(discovery_ParseInfo(c.frame).has_value());
    }
}

TEST(MultiGwDiscovery, ScansOnlyWholeFramesOfOthers) {
    const Bytes req1 = HandHead(7, "h", 0x01);
    const Bytes req2 = HandHead(7, "h", 0x02);
    Bytes shortLength = req1;
    shortLength[1] = 40;  // too short for its own head
    Bytes pastEnd = req2;
    // One more than the 41 bytes that are there, which overruns the datagram when this frame comes
    // last.
    pastEnd[1] = 42;
    struct Case {
        const char *name;
        Bytes datagram;
        std::vector<uint8_t> commands;
    };
    // A frame that ends the scan also hides well-formed frames behind it: req2 is not reported
    // after the scanner's own address or after a length of 40. Noise and unknown commands only
    // move the scan forward, so what follows them is still seen.
    const Case cases[] = {
        {"six bytes carry nothing", {0xFE, 41, 0, 1, 2, 3}, {}},
        {"noise before the start byte is skipped", Cat({{0x00, 0x13, 0x37}, req1}), {0x01}},
        {"a request is followed right after its command byte", Cat({req1, req2}), {0x01, 0x02}},
        {"a length past the datagram ends the scan", Cat({req1, pastEnd}), {0x01}},
        {"a length below the head ends the scan", Cat({shortLength, req2}), {}},
        {"a datagram cut inside the head", Bytes(req1.begin(), req1.begin() + 20), {}},
        {"the gateway's own address ends the scan", Cat({HandHead(200, "h", 0x01), req2}), {}},
        {"an answer is skipped by its length", Cat({InfoFrame(7, "h", 0xA2), req1}), {0xA2, 0x01}},
        {"an unknown command resumes after its command byte", Cat({HandHead(7, "h", 0x55), req2}), {0x55, 0x02}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanCommands(c.datagram), c.commands);
    }
}

// A socket bound to an ephemeral loopback port; its address in *addr.
int BoundOnLoopback(int type, sockaddr_in *addr) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
    // caller owns the descriptor.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof *addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(addr), &len);
    return fd;
}

// Loopback stand-ins for the two destinations: the broadcast address and an app's own address.
class UdpPeer {
public:
    UdpPeer() { fd_ = BoundOnLoopback(SOCK_DGRAM, &addr_); }
    ~UdpPeer() { close(fd_); }
    const sockaddr_in &addr() const { return addr_; }
    int fd() const { return fd_; }
    // Every datagram that arrived; a send on loopback is queued before sendto returns.
    std::vector<Bytes> received() {
        std::vector<Bytes> out;
        Bytes buf(4096);
        // Each recv takes one datagram, and MSG_DONTWAIT ends the loop once the queue is empty.
        // Reading drains the socket, so a second call returns only what arrived in between.
        for (ssize_t n; (n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) out.emplace_back(buf.begin(), buf.begin() + n);
        return out;
    }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
};

// Addresses handed to the replaced master link, in network order. The list is shared by the tests
// of the fixture, so they clear it before each run they count.
std::vector<in_addr_t> sLinked;
void RecordLink(in_addr_t addr) { sLinked.push_back(addr); }
// Stands in for the interface look-up and fails for every name, which keeps this machine's real
// interfaces out of the tests.
int NoLookUp(const char *) { return -1; }

class MultiGwResponders : public ::testing::Test {
protected:
    void SetUp() override {
        platform_SetRootForTest(root_.path());
        sender_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        Broadcast_Sock = sender_;
        broadcast_addr = bcast_.addr();
        inet_pton(AF_INET, "1.2.3.100", &Host_Ip);  // rank: last octet 100
        broadcast_SetLookUpForTest(NoLookUp);
        broadcast_SetMasterLinkForTest(RecordLink);
        sLinked.clear();
        g_HomeIdChar.set("home-1");
        g_IfMasterGw = 1;
        DiscoverTime = 0;
        GwType_GWZigbee = 1;
    }
    void TearDown() override {
        broadcast_SetLookUpForTest(nullptr);
        broadcast_SetMasterLinkForTest(nullptr);
        // The election test installs a lambda that captures its locals by reference, so the hook
        // must be gone before another test can run an election.
        broadcast_SetElectionWaitForTest(nullptr);
        close(sender_);
        // The global held the same descriptor as sender_, which was just closed; leaving the
        // number there could send to whatever file reuses it.
        Broadcast_Sock = -1;
        g_HomeIdChar.clear();
        g_IfMasterGw = 1;
        GwType_GWZigbee = 0;
        platform_SetRootForTest("");
    }
    // The sender's socket address is always app_'s, whatever address the frame itself carries, so
    // an answer sent back to the source is caught there.
    void Receive(const Bytes &datagram) { broadcast_HandleDatagram(datagram.data(), datagram.size(), app_.addr()); }
    // The command bytes of what was broadcast and what went to the app.
    static std::vector<uint8_t> Commands(std::vector<Bytes> frames) {
        std::vector<uint8_t> out;
        // A frame too short to hold a command is listed as 0, which no table expects, so it shows
        // up as a mismatch and is not lost.
        for (const Bytes &f : frames) out.push_back(f.size() > 43 ? f[43] : 0);
        return out;
    }

    ScratchDir root_;
    UdpPeer bcast_;
    UdpPeer app_;
    int sender_ = -1;
};

TEST_F(MultiGwResponders, AnswerAsTheRulesOfHomeRankAndRoleSay) {
    struct Case {
        const char *name;
        std::string localHome;
        // 1 is the master and 2 a gateway in the middle of an election.
        uint8_t role;
        int discoverTime;
        Bytes frame;
        std::vector<uint8_t> broadcast;
        std::vector<uint8_t> toApp;
        uint8_t roleAfter;
    };
    // Rank decides only during an election: at 100, a request from 7 is answered and turns role 2
    // into 1, while one from 150 outranks this gateway and leaves it silent at 2. Requests from
    // gateways are answered by broadcast, those from address 0 directly to the app. A non-zero
    // discoverTime is the open window that lets apps of other homes in.
    const Case cases[] = {
        {"master asked for the master", "home-1", 1, 0, HandHead(7, "home-1", 0x01), {0xA1}, {}, 1},
        {"electing, asked by a lower gateway: answers as master", "home-1", 2, 0, HandHead(7, "home-1", 0x01),
         {0xA1}, {}, 1},
        {"electing, asked by a higher gateway: silent", "home-1", 2, 0, HandHead(150, "home-1", 0x01), {}, {}, 2},
        {"asked for the master of another home", "home-1", 1, 0, HandHead(7, "home-2", 0x01), {}, {}, 1},
        {"an app asking every gateway", "home-1", 2, 0, HandHead(0, "getallgw", 0x02), {}, {0xA2}, 2},
        {"an app of the home", "home-1", 1, 0, HandHead(0, "home-1", 0x02), {}, {0xA2}, 1},
        {"a gateway of the home asking all", "home-1", 2, 0, HandHead(7, "home-1", 0x02), {0xA2}, {}, 1},
        {"an app of another home, window closed", "home-1", 1, 0, HandHead(0, "home-2", 0x02), {}, {}, 1},
        {"an app of another home, window open", "home-1", 1, 5, HandHead(0, "home-2", 0x02), {}, {0xA2}, 1},
        {"no home here: another gateway gets nothing", "", 1, 0, HandHead(7, "home-2", 0x02), {}, {}, 1},
        {"no home here: an app gets an answer", "", 1, 0, HandHead(0, "home-2", 0x02), {}, {0xA2}, 1},
        {"a request from the gateway's own address", "home-1", 1, 0, HandHead(100, "home-1", 0x01), {}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_HomeIdChar.set(c.localHome);
        g_IfMasterGw = c.role;
        DiscoverTime = c.discoverTime;
        Receive(c.frame);
        // Reading empties the socket, so the frames are kept for both the command check and the
        // flag check.
        std::vector<Bytes> toApp = app_.received();
        EXPECT_EQ(Commands(bcast_.received()), c.broadcast);
        EXPECT_EQ(Commands(toApp), c.toApp);
        EXPECT_EQ(g_IfMasterGw.load(), c.roleAfter);
        // The 0xA2 answer carries the role as its flag.
        if (!toApp.empty()) {
            // Index 44 is the first body byte, right after the 44-byte head.
            EXPECT_EQ(toApp[0][44], c.role);
        }
    }
    // Checked after the whole table: no request, whoever sent it, makes the gateway link to a
    // master.
    EXPECT_TRUE(sLinked.empty());
}

TEST_F(MultiGwResponders, FollowsOnlyAWellFormedMasterOfItsHome) {
    Bytes badBody = InfoBody();
    badBody[5] = 200;  // name length past the frame
    struct Case {
        const char *name;
        uint8_t role;
        Bytes frame;
        bool links;
        uint8_t roleAfter;
    };
    // RecordLink does not touch the role, so the change from 2 to 1 on a master's answer is made
    // by the handler itself. The overrunning announce shows that a matching home is not enough;
    // the body must parse before a link is started.
    const Case cases[] = {
        {"announce of the home", 1, InfoFrame(9, "home-1", 0x03), true, 1},
        {"master answer during the election", 2, InfoFrame(9, "home-1", 0xA1), true, 1},
        {"announce of another home", 1, InfoFrame(9, "home-2", 0x03), false, 1},
        {"master answer of another home", 2, InfoFrame(9, "home-2", 0xA1), false, 2},
        {"announce whose body overruns its frame", 1, InfoFrame(9, "home-1", 0x03, badBody), false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sLinked.clear();
        g_IfMasterGw = c.role;
        Receive(c.frame);
        // This has to stop the test on a mismatch, because sLinked[0] is read next.
        ASSERT_EQ(sLinked.size(), c.links ? 1u : 0u);
        if (c.links) {
            char text[INET_ADDRSTRLEN];
            in_addr a{sLinked[0]};
            EXPECT_STREQ(inet_ntop(AF_INET, &a, text, sizeof text), "1.2.3.9");
        }
        EXPECT_EQ(g_IfMasterGw.load(), c.roleAfter);
    }
}

TEST_F(MultiGwResponders, ElectionAnnouncesOnlyWhenNobodyAnswers) {
    struct Case {
        const char *name;
        std::string home;
        int zigbee;
        // The datagram that arrives during each of the election's two waits; an empty optional
        // stands for silence.
        std::optional<Bytes> firstWait;
        std::optional<Bytes> secondWait;
        std::vector<uint8_t> broadcast;
        uint8_t roleAfter;
        size_t links;
    };
    const Case cases[] = {
        {"no home: no election", "", 1, {}, {}, {}, 7, 0},
        {"nobody answers", "home-1", 1, {}, {}, {0x01, 0x02, 0x03}, 1, 0},
        {"a master answers", "home-1", 1, InfoFrame(150, "home-1", 0xA1), {}, {0x01}, 1, 1},
        {"a lower gateway asks during the second wait", "home-1", 1, {}, HandHead(7, "home-1", 0x02),
         {0x01, 0x02, 0xA2}, 1, 0},
        {"another type sends nothing", "home-1", 0, {}, {}, {}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_HomeIdChar.set(c.home);
        GwType_GWZigbee = c.zigbee;
        g_IfMasterGw = 7;  // marks that the election did not touch the role
        sLinked.clear();
        int wait = 0;
        // The hook runs where the election would otherwise wait and delivers the datagram on the
        // same thread, so the outcome does not depend on timing.
        broadcast_SetElectionWaitForTest([&] {
            // The first call takes firstWait and later ones secondWait; wait is reset for each
            // case.
            const std::optional<Bytes> &incoming = wait++ == 0 ? c.firstWait : c.secondWait;
            if (incoming) Receive(*incoming);
            return true;
        });
        broacdast_DiscoverMasterGW();
        EXPECT_EQ(Commands(bcast_.received()), c.broadcast);
        EXPECT_EQ(g_IfMasterGw.load(), c.roleAfter);
        EXPECT_EQ(sLinked.size(), c.links);
    }
}

// A loopback listener standing in for the master's port.
class LinkPeer {
public:
    LinkPeer() {
        sockaddr_in a{};
        srv_ = BoundOnLoopback(SOCK_STREAM, &a);
        // With a backlog the kernel completes the handshake by itself, so one thread can connect
        // first and call accept() afterwards.
        listen(srv_, 1);
        port_ = ntohs(a.sin_port);
    }
    ~LinkPeer() {
        if (conn_ >= 0) close(conn_);
        close(srv_);
    }
    int port() const { return port_; }
    // Blocks until a connection is queued, so connect before calling it. The :: is needed because
    // the member hides the system call.
    void accept() { conn_ = ::accept(srv_, nullptr, nullptr); }
    // Reads until n bytes came or 5 s passed.
    Bytes read(size_t n) {
        Bytes out;
        pollfd p{conn_, POLLIN, 0};
        // Each poll gets its own 5 s, so data arriving in pieces extends the total. The result may
        // also exceed n, since a read takes whatever is there up to 512 bytes.
        while (out.size() < n && poll(&p, 1, 5000) > 0) {
            uint8_t buf[512];
            ssize_t got = ::read(conn_, buf, sizeof buf);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    void hangUp() {
        close(conn_);
        // Keeps the destructor from closing the same number a second time.
        conn_ = -1;
    }
    void write(const Bytes &b) { ASSERT_EQ(::write(conn_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

private:
    int srv_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

// Gives the slave a fixed MAC and gateway id, because both are part of the identity frame it sends
// on connecting. The link lives in globals, so TearDown closes it for the next test.
class MultiGwSlaveLink : public ::testing::Test {
protected:
    void SetUp() override {
        const unsigned char mac[6] = {0x02, 0xaa, 0, 0, 0, 1};
        main_SetHwAddr(mac);
        g_GWId.set("02aa00000001");
    }
    void TearDown() override { MultipleGWTCPClient_Close(); }
    bool Connect(int port) {
        // The socket must exist before the connect, so every attempt starts with a new one. The
        // address is passed in network order, the port in host order.
        MultipleGWTCPClient_Socket();
        return MultipleGWTCPClient_Connect(htonl(INADDR_LOOPBACK), port, nullptr) >= 0;
    }
};

TEST_F(MultiGwSlaveLink, SendsItsIdentityThenFramesAndRequests) {
    LinkPeer master;
    ASSERT_TRUE(Connect(master.port()));
    master.accept();
    EXPECT_EQ(g_MultipleGWTCPClientFdIfConnect.load(), 1);
    // Link frames are F8, a little-endian length and a type byte that the length includes. Here
    // 0x13 = 19 covers type 2, the 6 MAC bytes and the 12 characters of the gateway id.
    const Bytes identity = {0xF8, 0x13, 0x00, 0x02, 0x02, 0xaa, 0, 0, 0, 1, '0', '2', 'a', 'a', '0', '0', '0', '0',
                            '0', '0', '0', '1'};
    EXPECT_EQ(master.read(identity.size()), identity);

    char json[] = "{\"Command\":100}";
    // 15 is the text without its terminator; with the type byte the frame's length becomes 16.
    MultipleGWTCPClient_SendJsonData(json, 15);
    unsigned char hex[] = {0xAA, 0x01};
    MultipleGWTCPClient_SendHexData(hex, 2);
    MultipleGWTCPClient_SendHeartbeat();
    std::string tooLong(kLinkJsonMax + 1, 'x');
    MultipleGWTCPClient_SendJsonData(tooLong.data(), static_cast<int>(tooLong.size()));  // not sent
    DataSync_OpenDatForWirteSendDownloadCmd();
    Bytes expected = {0xF8, 16, 0, 1};
    expected.insert(expected.end(), json, json + 15);
    expected.insert(expected.end(), {0xF8, 3, 0, 0, 0xAA, 0x01, 0xF8, 1, 0, 4});
    // Opening the sync asks for seven files in exactly this order, 2 before 1. Each request has
    // length 6: type 5, the file id and a four-byte offset of 0.
    for (uint8_t id : {0, 2, 1, 3, 4, 5, 6}) expected.insert(expected.end(), {0xF8, 6, 0, 5, id, 0, 0, 0, 0});
    // The stream is compared as a whole, so if any byte of the oversized text had been sent,
    // everything after the heartbeat would be shifted.
    EXPECT_EQ(master.read(expected.size()), expected);
}

TEST_F(MultiGwSlaveLink, WritesFailWithoutAMasterAndALostMasterClosesTheLink) {
    unsigned char beat[] = {0xF8, 1, 0, 4};
    EXPECT_EQ(MultipleGWTCPClient_Write(beat, 4), -1);
    MultipleGWTCPClient_Socket();
    EXPECT_EQ(MultipleGWTCPClient_Connect(htonl(INADDR_LOOPBACK), 1, nullptr), -1);  // nothing listens on port 1
    // A failed connect leaves no descriptor behind, so the next attempt has to create its socket
    // again.
    EXPECT_EQ(g_MultipleGWTCPClientFd.load(), -1);

    LinkPeer master;
    ASSERT_TRUE(Connect(master.port()));
    master.accept();
    // The identity has arrived but was not read, and on Linux closing a TCP socket with unread
    // data sends a reset, which a later write can notice.
    master.hangUp();
    // The first write may still be taken by the kernel; a later one sees the reset and closes the link.
    for (int i = 0; i < 50 && g_MultipleGWTCPClientFdIfConnect == 1; ++i) MultipleGWTCPClient_Write(beat, 4);
    EXPECT_EQ(g_MultipleGWTCPClientFdIfConnect.load(), 0);
    EXPECT_EQ(g_MultipleGWTCPClientFd.load(), -1);
}

// The slave's button bind table follows the master's deletion notice, sent as the master writes it.
TEST_F(MultiGwSlaveLink, TheMastersButtonBindDeletionReachesTheSlavesTable) {
    ScratchDir dir("multigw_test");
    platform_SetRootForTest(dir.path());
    std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
    qzkBindListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwQzkButtonBindFile.dat").c_str());
    const int role = g_IfMasterGw.load();
    g_IfMasterGw = 0;
    // The two rows differ only in their mode. The notice names mode 2, so the row with mode 4 must
    // survive; a match on address and endpoint alone would delete both.
    for (uint16_t mode : {2, 4}) {
        qzkBindRecord_t r;
        // The table keeps the address lowest byte first, the reverse of the text in the notice.
        const uint8_t mac[8] = {0x01, 0x0e, 0, 0, 0, 0x4b, 0x12, 0};  // 00124b0000000e01
        std::memcpy(r.MacAddr, mac, 8);
        r.ButtonPoint = 3;
        r.ButtonMode = mode;
        r.ButtonType = 1;
        ASSERT_TRUE(qzkBindDbAddBind(&r));
    }
    LinkPeer master;
    ASSERT_TRUE(Connect(master.port()));
    master.accept();
    const std::string notice = R"({ "Command":603 , "Data":{"DeviceAddr":"00124b0000000e01", "ButtonEpoint":3, )"
                               R"("ButtonMode":2 ,"ButtonType":1 }})";
    // The notice and its type byte together stay below 256, so the high length byte can be 0.
    Bytes frame = {0xF8, static_cast<uint8_t>(notice.size() + 1), 0, 1};
    frame.insert(frame.end(), notice.begin(), notice.end());
    master.write(frame);
    pollfd p{g_MultipleGWTCPClientFd.load(), POLLIN, 0};
    // Makes sure the frame has reached the slave's socket before the read is called directly.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    MultipleGWTCPClient_Read(p.fd);
    EXPECT_EQ(qzkButtonBindToMemory(), 1);
    ASSERT_NE(g_p_qzkBindListHead, nullptr);
    EXPECT_EQ(g_p_qzkBindListHead->ButtonMode, 4);
    qzkBindList_CloseDatabase();
    platform_SetRootForTest("");
    g_IfMasterGw = role;
}

TEST(MultiGwLinkFrames, ReadsWholeFramesOnly) {
    struct Case {
        const char *name;
        Bytes bytes;
        LinkRead result;
        bool closeAfter;
    };
    // A stream that ends inside the length counts as dropped, one that ends before the start byte
    // or inside the payload as closed. A stray byte or a zero length is dropped with the peer
    // still connected.
    const Case cases[] = {
        {"a heartbeat", {0xF8, 1, 0, 4}, LinkRead::kFrame, false},
        {"a byte other than the start byte", {0x00}, LinkRead::kDropped, false},
        {"a length cut short", {0xF8, 1}, LinkRead::kDropped, true},
        {"a peer gone inside the payload", {0xF8, 5, 0, 1, 'a'}, LinkRead::kClosed, true},
        {"a peer gone before anything", {}, LinkRead::kClosed, true},
        {"a length of zero", {0xF8, 0, 0}, LinkRead::kDropped, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        if (!c.bytes.empty()) {
            ASSERT_EQ(write(sv[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        }
        // Bytes already written stay readable after the close, and the reader then meets the end
        // of the stream where it would otherwise wait for more.
        if (c.closeAfter) close(sv[1]);
        Bytes frame;
        EXPECT_EQ(link_ReadFrame(sv[0], frame), c.result);
        if (c.result == LinkRead::kFrame) {
            // The frame comes back with one zero byte added behind it, which its length of 1 does
            // not count.
            EXPECT_EQ(frame, (Bytes{0xF8, 1, 0, 4, 0}));
        }
        close(sv[0]);
        if (!c.closeAfter) close(sv[1]);
    }
}

TEST(MultiGwMasterSide, ListensNowhereAndDropsWhatItBuilds) {
    EXPECT_EQ(MultipleGWTCPServer_SocketBindListen(kMultipleGWTCPPort), 0);
    EXPECT_EQ(MultipleGWTCPServer_GetClientNum(), static_cast<unsigned>(-1));
    char gwid[] = "02aa00000001";
    EXPECT_EQ(MultipleGWTCPServer_GetRecordInfoByGwId(gwid), nullptr);
    unsigned char beat[] = {0xF8, 1, 0, 4};
    EXPECT_EQ(MultipleGWTCPServer_WriteToAllClient(beat, 4), -1);

    // The records are collected process-wide; taking them empties the list, so leftovers of
    // earlier tests do not disturb the count below.
    multipleGW_TakeHandedRecords();
    char line[] = "0,1,scene";
    unsigned char mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    g_IfMasterGw = 2;  // removal notices go out only from the master; record lines always
    MultipleGWTCPServer_SendDeleteLogicDat(5);
    MultipleGWTCPServer_SendWriteRecordDat(line, 225);
    g_IfMasterGw = 1;
    MultipleGWTCPServer_SendDeleteElseDeviceDat(mac, 3);
    MultipleGWTCPServer_SendDeleteSecurityDelayDat();
    std::vector<MultipleGWHandedRecord> handed = multipleGW_TakeHandedRecords();
    // Four calls leave three records: the logic deletion was made with role 2 and hands over
    // nothing, while the record line sent in the same state comes first. The other two follow in
    // call order.
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].id, 225);
    EXPECT_EQ(handed[0].line, "0,1,scene");
    EXPECT_EQ(handed[1].id, 608);
    EXPECT_EQ(0, std::memcmp(handed[1].mac.data(), mac, 8));  // sent as "0807060504030201"
    EXPECT_EQ(handed[1].epoint, 3);
    EXPECT_EQ(handed[2].id, 607);
}

TEST(MultiGwSync, NothingIsServedOrWrittenWithoutAnOpenFile) {
    ScratchDir root;
    platform_SetRootForTest(root.path());
    multipleGW_TakeHandedRecords();
    // The scratch root is empty, so there is no scenes file to open and the handle stays null.
    EXPECT_EQ(DataSync_OpenScenesData(0), 0);
    EXPECT_EQ(ScenesFile, nullptr);
    // A request frame: F8, length 6, type 5, file 0, offset 0.
    unsigned char request[] = {0xF8, 6, 0, 5, 0, 0, 0, 0, 0};
    // The handlers take the frame from its type byte, three bytes in, without the start byte and
    // length.
    DataSync_ReadFileHandle(3, request + 3);
    unsigned char chunk[] = {0xF8, 10, 0, 6, 0, 0, 0, 0, 0, 1, 'a', 'b', 'c'};
    // The 10 matches the frame's own length: type, file id, four offset bytes, one more byte and
    // the three data bytes.
    DataSync_RevFileHandle(chunk + 3, 10);
    EXPECT_TRUE(multipleGW_TakeHandedRecords().empty());

    // The read itself: past the end gives no bytes, no file or a bad offset gives -1.
    FILE *f = std::tmpfile();
    std::fputs("abc", f);
    unsigned char buf[8];
    // Eight bytes are asked for from offset 1 of "abc", but only "bc" is left, so the result is
    // the number of bytes really read.
    EXPECT_EQ(DataSync_ReadDatFileToMember(f, 1, 8, buf), 2);
    EXPECT_EQ(DataSync_ReadDatFileToMember(f, 10, 8, buf), 0);
    EXPECT_EQ(DataSync_ReadDatFileToMember(f, -1, 8, buf), -1);
    EXPECT_EQ(DataSync_ReadDatFileToMember(nullptr, 0, 8, buf), -1);
    std::fclose(f);
    platform_SetRootForTest("");
}
}  // namespace
