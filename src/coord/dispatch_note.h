// The received-frame dispatcher's test seam: an observer told the name of every handler, and of every step a handler
// names, in the order a frame reaches them. Any module that runs for a dispatched frame may name its steps here; it
// costs one atomic load when no test listens.
#pragma once

using coord_DispatchObserver = void (*)(const char *handler);
// Tests only.
void coord_SetDispatchObserverForTest(coord_DispatchObserver observer);
// Names a handler or a step of one to the observer.
void coord_DispatchNote(const char *handler);
