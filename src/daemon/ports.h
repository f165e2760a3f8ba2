// The wiring of the ports: every lower floor's calls to the floors above it, given their operations. Called once at
// the top of main, before any thread starts; tests call it through the wiring linked into each of them.
#pragma once

void daemon_WirePorts();
