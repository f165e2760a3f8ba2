// The received-frame table: every frame the coordinator link hands up, by kind, cluster and command, with its
// handler and what the dispatcher does around it (coord/dispatch.h). Data only; daemon/ gives it to the dispatcher
// at start-up. Frames without a row do nothing but mark their sender online; 0xFC00 numbers without one are passed
// through to the clients.
#pragma once
#include <span>

#include "coord/dispatch.h"

std::span<const coord_FrameRow> commands_FrameTable();
