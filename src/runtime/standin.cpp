/*
 * Turns an operation's name into one log line through Myprintf.
 */
#include "runtime/standin.h"

#include "runtime/debuglog.h"

void standin_Skipped(const char *operation) { Myprintf("[(standin)%s]not built yet, skipped\n", operation); }
