// Received-frame dispatcher: every normal frame from a coordinator reaches the rows of its kind, cluster and command
// here, on the caller's thread (the serial reader, or the Unix-socket reader for virtual drivers). Synchronous: all
// handlers have run when it returns. It applies what every frame shares (run-mode gate, parse once, sender look-up,
// debug mirror, forward to the master, pass-through, online mark) and knows the clusters only through the rows,
// which daemon/ gives once, before the reader threads start.
#pragma once
#include <cstdint>
#include <span>

#include "coord/dispatch_note.h"
#include "coord/frame.h"
#include "store/device_types.h"

enum class coord_FrameKind : uint8_t {
    DefaultResponse,  // frame type 0, any cluster and command
    General,          // frame type 1, specific 0: by command, any cluster
    Cluster,          // frame type 1, specific 1: by cluster and command
    ClientCommand,    // frame type 2 (a switch press), any cluster and command
    MarkOnline,       // after the rows of every whole frame in run mode 0, unless one of them says kFrameNotOnline
};
// A row for every command of its kind and cluster that has no row of its own.
constexpr uint16_t coord_kAnyCommand = 0x100;

enum coord_FrameFlag : uint8_t {
    kFrameSender = 1,      // the handler gets the sending endpoint, by address and endpoint (null when unknown)
    kFramePassFirst = 2,   // the frame is passed through to the clients before the handler
    kFrameForward = 4,     // after the handler, the body goes to the master gateway
    kFramePassAfter = 8,   // last, the frame is passed through to the clients
    kFrameNotOnline = 16,  // the frame does not mark its sender online (a device announce)
};

// One received frame as a row's handler gets it.
struct coord_Frame {
    unsigned char *body;    // from the frame id
    unsigned short length;  // the length field
    int driveCode;          // 0 for the serial port, else the sending virtual driver's code
    coord_RxFrame rx;       // parsed once
    ZigbeeNode sender;      // for rows with kFrameSender; looked up once per frame
};
using coord_FrameHandler = void (*)(coord_Frame &frame);

struct coord_FrameRow {
    coord_FrameKind kind;
    uint16_t cluster;  // Cluster kind only
    uint16_t command;  // or coord_kAnyCommand
    uint8_t flags;     // coord_FrameFlag
    const char *name;  // told to the test observer before the handler runs; null when the handler names its steps
    coord_FrameHandler handler;  // none for a row that only passes through, or does nothing
};

// Indexes the rows, which must outlive every reader. Rows of one kind, cluster and command run in table order. Called
// before the reader threads start; without rows every frame does nothing.
void coord_SetFrameTable(std::span<const coord_FrameRow> rows);

// body starts at the frame id; cmdlen2 is the length field; DriveCode 0 for the serial port, else the driver's code.
void mscomm_ZBCoordRxInNormalResolveMsCommData(unsigned char *rpcBuff, unsigned short cmdlen2, int DriveCode);
