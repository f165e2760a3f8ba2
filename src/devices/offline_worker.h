// Offline detection: every five minutes, devices silent for too long are probed, given two minutes to answer,
// and those that stayed silent are marked offline and reported. The start sequence does not start it.
#pragma once

// The worker's body: runs until the run mode becomes 4 or the daemon stops.
void Device_TimingCheckIsOnlineThread();
// Starts the worker once; false when it was already started or could not start.
bool Device_TimingCheckIsOnlineStart();
