// The wiring of the ports and notifiers: every lower floor's requests of the floors above it, given their
// operations, and the listeners of its events. Called once at the top of main, before any thread starts; tests call
// it through the wiring linked into each of them.
#pragma once

void daemon_WirePorts();
