// The host stand-in of the board's backup and restore scripts: the data directory packed into a gzip-compressed
// tar archive (zlib) whose entries all sit below the directory's own name, and unpacked from one. Used by the host
// board layer only; plain files and directories, nothing else, and no entry may climb out of the directory.
#pragma once
#include <string>

// Packs every file and subdirectory of dir as "<top>/..." into archive (written beside it, then renamed; 0600).
bool hostarchive_Pack(const std::string &dir, const std::string &top, const std::string &archive);
// Unpacks the entries below "<top>/" into dir, which then holds exactly the archive's content. A damaged archive,
// an absolute or ".." entry, a link, or more than the unpack bound (platform/transfer_limits) changes nothing and
// gives false.
bool hostarchive_Unpack(const std::string &archive, const std::string &top, const std::string &dir);
