// Checks of file paths that clients name in their requests (coordinator images, NV files, driver packages, system
// images). A client path is used only when it is an absolute path of plain characters, without a ".." component,
// and what it names lies inside the upload directory once symlinks are resolved.
#pragma once
#include <optional>
#include <string>
#include <string_view>

enum class ClientPathUse {
    ReadFile,    // an existing regular file
    CreateFile,  // a file to create or truncate: its directory exists, an existing target is a regular file that
                 // the daemon does not hold open
    Directory,   // an existing directory
};

// The system directory clients upload into.
constexpr char kClientUploadDir[] = "/tmp";

// The real location of the path (see platform_Path) when it passes the checks for its use; nullopt otherwise. It is
// the path as checked, with symlinks resolved, so a link changed after the check cannot move the file elsewhere.
std::optional<std::string> coord_CheckClientPath(std::string_view systemPath, ClientPathUse use);
