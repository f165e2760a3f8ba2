// What the thing model reads from the floors above it: the virtual drivers' images (the net floor's driver list).
// daemon/ fills the port at start-up, before the bridge starts; tests fill what they need. An unset member answers
// an empty value.
#pragma once
#include <cstdint>
#include <vector>

struct ThingDriveImage {
    uint16_t ImageType;
    uint16_t DriveHwVersion;
    uint16_t DriveFwVersion;
    int DriveCode;
};

struct ThingUpPorts {
    // The known virtual drivers' images, in driver-list order.
    std::vector<ThingDriveImage> (*UnixSocketServer_DriveCodeImages)();
    // The factory reset of the host's driver service (never returns on a board).
    void (*Device_ResetGwByLink)();
};
void thing_SetUpPorts(const ThingUpPorts &ports);
const ThingUpPorts &thing_UpPorts();

// The call when its operation was given; an unset one answers a default value.
#define THING_UP(fn, ...) \
    (thing_UpPorts().fn ? thing_UpPorts().fn(__VA_ARGS__) : decltype(thing_UpPorts().fn(__VA_ARGS__))())
