/*
 * Defines the shared mutex; each nested lock needs its own unlock.
 */
#include "thing/link/thing_lock.h"

std::recursive_mutex operate_sid_list_mutex;
