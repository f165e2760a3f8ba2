// Files named from outside, confined to one directory (a root, given as a system path). A name is absolute (it must
// lie under the root) or relative to the root; "." is ignored and ".." may not climb above the root. Opening is
// race-free: every component is opened relative to the directory before it, with O_NOFOLLOW, so a symbolic link
// anywhere on the way (there from the start or swapped in later) is refused, never followed. Stateless; callable from
// any thread. Descriptors handed out are the caller's and close on exec.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The components below the root that path names (empty: the root itself); none when it leaves the root, is empty,
// or is too long.
std::optional<std::vector<std::string>> platform_ConfinedComponents(std::string_view rootSystemPath,
                                                                    std::string_view path);
// Whether path names the root or something below it (lexically, as above).
bool platform_IsUnderRoot(std::string_view rootSystemPath, std::string_view path);

// Opens what path names with flags (O_NOFOLLOW and O_CLOEXEC added); mode for O_CREAT. With makeParents, missing
// directories on the way are created with dirMode. A descriptor, or -1 with errno set (ELOOP or ENOTDIR for a
// symlink, EACCES for a path outside the root).
int platform_OpenConfined(std::string_view rootSystemPath, std::string_view path, int flags, mode_t mode = 0,
                          bool makeParents = false, mode_t dirMode = 0755);
// The directory that holds what path names, opened, and the name inside it (*leaf); -1 for the root itself or a path
// outside it. With makeParents the directories on the way are created.
int platform_OpenConfinedParent(std::string_view rootSystemPath, std::string_view path, std::string *leaf,
                                bool makeParents = false, mode_t dirMode = 0755);
// Creates the directory path names and every missing one above it (below the root): 0, or -1.
int platform_MkdirConfined(std::string_view rootSystemPath, std::string_view path, mode_t mode);
// Removes the entry name of the directory dirFd: a directory with everything below it (depth first; failures inside
// the tree are skipped; a symlink is removed as a link, never followed). 0 done, 1 the entry cannot be examined,
// 2 a file (not a directory) could not be removed.
int platform_RemoveTreeAt(int dirFd, const std::string &name);
