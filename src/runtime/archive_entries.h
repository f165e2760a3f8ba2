// The entry names of a gzip-compressed tar archive, read before anything unpacks it, so that an archive whose
// entries would land outside the directory it is unpacked into, or that would unpack to more than the unpack bound
// (platform/transfer_limits), is refused whole. Stateless.
#pragma once
#include <string>
#include <vector>

// The archive's entry names (ustar prefix joined, long GNU names read); false when it cannot be read, is damaged,
// has an entry that is absolute or holds a ".." component (links likewise for their targets), or announces more
// bytes than the bound allows an archive of its size.
bool runtime_ArchiveEntriesSafe(const std::string &archivePath, std::vector<std::string> *names = nullptr);
