// Received-frame dispatcher. Step order: run-mode gate, parse, debug mirror, then the rows the frame's kind, cluster
// and command select, each as pass-through first, handler, forward to the master, pass-through after; last the
// online mark. The rows are indexed once: per kind (and cluster) one slot per command byte, so a frame costs a
// search among a dozen groups and one array read, never a scan of the rows.
#include "coord/dispatch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "coord/coord_passthrough.h"
#include "coord/coord_ports.h"
#include "coord/rx_logs.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"

namespace {
constexpr char kLogTag[] = "Zmscomm";

// Rows [first, first + count) of sIndex.order.
struct RowSpan {
    uint16_t first = 0;
    uint16_t count = 0;
};
// The rows of one kind and (for the cluster kind) one cluster, by command byte.
struct Group {
    uint32_t key;
    std::array<RowSpan, 256> byCommand;
};
struct Index {
    std::vector<const coord_FrameRow *> order;
    std::vector<Group> groups;  // sorted by key
    RowSpan online;
};
// Written before the readers start, read only after; constant-initialised, so the wiring may run during static
// initialisation in any order.
constinit Index sIndex;

constexpr uint32_t KeyOf(coord_FrameKind kind, uint16_t cluster) {
    return static_cast<uint32_t>(kind) << 16 | (kind == coord_FrameKind::Cluster ? cluster : 0);
}

const RowSpan *SpanOf(coord_FrameKind kind, uint16_t cluster, uint8_t command) {
    const uint32_t key = KeyOf(kind, cluster);
    auto g = std::lower_bound(sIndex.groups.begin(), sIndex.groups.end(), key,
                              [](const Group &group, uint32_t k) { return group.key < k; });
    if (g == sIndex.groups.end() || g->key != key) return nullptr;
    return &g->byCommand[command];
}

// The row kind of a frame by its type and specific byte; none for frames no row can take.
std::optional<coord_FrameKind> KindOf(const coord_RxFrame &rx) {
    switch (rx.frameType) {
    case 0: return coord_FrameKind::DefaultResponse;
    case 2: return coord_FrameKind::ClientCommand;
    case 1:
        if (rx.specific == 0) return coord_FrameKind::General;
        if (rx.specific == 1) return coord_FrameKind::Cluster;
        return std::nullopt;
    default: return std::nullopt;
    }
}

void Passthrough(coord_Frame &f) {
    coord_DispatchNote("Device_ZBCoordPassthroughHandle");
    Device_ZBCoordPassthroughHandle(f.rx, f.rx.command);
}

// Runs one row; false when it keeps the sender's online state as it is.
bool RunRow(const coord_FrameRow &row, coord_Frame &f, bool *senderKnown) {
    if ((row.flags & kFrameSender) && !*senderKnown) {
        f.sender = GetZigbeeDevByNwkaddrEpoint(f.rx.nwk, f.rx.endpoint);
        *senderKnown = true;
    }
    if (row.flags & kFramePassFirst) Passthrough(f);
    if (row.handler) {
        if (row.name) coord_DispatchNote(row.name);
        row.handler(f);
    }
    if (row.flags & kFrameForward) {
        coord_DispatchNote("MultipleGWTCPClient_SendHexData");
        COORD_UP(MultipleGWTCPClient_SendHexData, f.body, f.length);
    }
    if (row.flags & kFramePassAfter) Passthrough(f);
    return !(row.flags & kFrameNotOnline);
}

bool RunSpan(const RowSpan &span, coord_Frame &f, bool *senderKnown) {
    bool online = true;
    for (uint16_t i = span.first; i < span.first + span.count; ++i) online &= RunRow(*sIndex.order[i], f, senderKnown);
    return online;
}

// Appends a group's rows to the order: those of any command first, then each command's own rows.
Group BuildGroup(uint32_t key, const std::vector<const coord_FrameRow *> &rows,
                 std::vector<const coord_FrameRow *> &order) {
    Group g{key, {}};
    RowSpan any{static_cast<uint16_t>(order.size()), 0};
    for (const coord_FrameRow *r : rows)
        if (r->command == coord_kAnyCommand) order.push_back(r), ++any.count;
    for (unsigned command = 0; command < 256; ++command) {
        RowSpan own{static_cast<uint16_t>(order.size()), 0};
        for (const coord_FrameRow *r : rows)
            if (r->command == command) order.push_back(r), ++own.count;
        g.byCommand[command] = own.count ? own : any;
    }
    return g;
}
}  // namespace

void coord_SetFrameTable(std::span<const coord_FrameRow> rows) {
    std::vector<uint32_t> keys;
    for (const coord_FrameRow &r : rows) keys.push_back(KeyOf(r.kind, r.cluster));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    Index index;
    for (uint32_t key : keys) {
        std::vector<const coord_FrameRow *> of;
        for (const coord_FrameRow &r : rows)
            if (KeyOf(r.kind, r.cluster) == key) of.push_back(&r);
        index.groups.push_back(BuildGroup(key, of, index.order));
    }
    sIndex = std::move(index);
    const RowSpan *online = SpanOf(coord_FrameKind::MarkOnline, 0, 0);
    sIndex.online = online ? *online : RowSpan{};
}

void mscomm_ZBCoordRxInNormalResolveMsCommData(unsigned char *rpcBuff, unsigned short cmdlen2, int DriveCode) {
    if (!rpcBuff || g_GwRunMode != 0) return;
    // A body shorter than its header, or whose data runs past it, would make handlers read beyond the frame.
    auto rx = coord_ParseRxBody(rpcBuff, cmdlen2);
    if (!rx) {
        MYPRINTF("malformed body of %u bytes dropped\n", static_cast<unsigned>(cmdlen2));
        return;
    }
    coord_Frame f{rpcBuff, cmdlen2, DriveCode, *rx, nullptr};
    coord_MirrorRxBody(rpcBuff, cmdlen2);

    bool senderKnown = false;
    bool online = true;
    if (std::optional<coord_FrameKind> kind = KindOf(f.rx))
        if (const RowSpan *span = SpanOf(*kind, f.rx.cluster, f.rx.command)) online = RunSpan(*span, f, &senderKnown);
    if (online) RunSpan(sIndex.online, f, &senderKnown);
}
