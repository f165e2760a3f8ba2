// Operations of modules not built yet answer through this: one console line naming what was skipped.
#pragma once

void standin_Skipped(const char *operation);
