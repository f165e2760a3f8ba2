// Small files written whole (identity, names, login settings, version texts, and every other "write this text" file):
// a reader, or the next start after a power cut, sees the old content or the new one, never an empty or half file.
// Callable from any thread; writers of one path are serialised by one process-wide lock.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>

enum class FileMode {
    KeepOld,  // the old file's mode stays (0600 stays 0600); a new file gets the mode given
    Force,    // always the mode given (files holding secrets: owner-only whatever an older file had)
};
// Replaces the file at the real path with the text: a new file beside it, written and synced, renamed over the old
// one, then the directory synced. False, with the old file untouched, when any step fails.
bool runtime_ReplaceFile(const std::string &path, std::string_view text, mode_t mode = 0644,
                         FileMode policy = FileMode::KeepOld);
// The same without the syncs, for files in RAM that a power cut takes anyway ("/tmp" on the board): readers still
// see one whole version.
bool runtime_ReplaceVolatileFile(const std::string &path, std::string_view text);
// Where a failed replace says what failed (one whole console line); none by default. The debug log installs its
// console print, so this ground-floor helper needs nothing above it.
using FileFailureReport = void (*)(const char *line);
void runtime_SetFileFailureReport(FileFailureReport report);
