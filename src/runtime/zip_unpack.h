// Zip archives (configuration templates, driver packages) unpacked into a directory, read with minizip. Entries are
// first written below a fresh staging directory inside the destination, within the unpack bound of
// platform/transfer_limits (checked as the bytes are written), and only then moved into place one by one, so an
// archive over the bound, or one with an entry that must not be unpacked, changes nothing. Stateless; callable from
// any thread (two unpackings into one directory at once are the callers' to avoid).
#pragma once
#include <optional>
#include <string>

enum class ZipUnsafeEntry {
    kSkip,  // an absolute name, a ".." component, a backslash or a target too long is left out
    kFail,  // such an entry refuses the whole archive
};

struct ZipUnpackResult {
    bool complete = false;            // every entry that was not left out is in place
    std::optional<std::string> top;   // the first entry of size 0, without a trailing "/", cut before its first "/"
};

// Unpacks archive into destDir (which ends with "/"). Directories are created 0755 and files 0644; an entry of
// size 0 creates its file only when none is there; a file replaces the one at its target (a symlink there is
// replaced, never followed), and an existing component on the way must be a real directory. Over the bound, or with
// an entry refused under kFail: nothing changes. A damaged entry, or one that cannot be put in place: the entries
// before it stay, the rest is dropped, and the result is not complete.
ZipUnpackResult runtime_UnpackZip(const std::string &archive, const std::string &destDir, ZipUnsafeEntry unsafe);
// Makes every missing directory of rel below base (which is "" or ends with "/"), 0755; an existing component must
// be a real directory, never a link. With lastIsDir false the last component is a file name and is left alone.
bool runtime_MakeDirsBelow(const std::string &base, const std::string &rel, bool lastIsDir);
