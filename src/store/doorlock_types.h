// The limits of the door-lock tables' records and the key of a lock user, shared by the user table and the table
// implementation both door-lock tables use.
#pragma once
#include <cstdint>

constexpr int kDoorlockAccountsMax = 64;
constexpr int kDoorlockTextMax = 63;

// Key of a lock user, for the key test.
struct DoorlockUserKey {
    uint16_t UserId;
    uint8_t MAC[8];
    uint8_t EP;
};
