// Host stand-in of the board programs: records, answers from stubs, runs nothing.
#include "platform/board.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>

#include "platform/host_archive.h"
#include "platform/paths.h"

namespace {
std::mutex sLogLock;  // one appender at a time, so lines never interleave

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "<command text><TAB><output>"; the first line whose command equals ours answers.
bool LookUpAnswer(std::string_view command, std::string *output) {
    std::ifstream in(platform_Path("/board/answers"));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (Trim(std::string_view(line).substr(0, tab)) == command) {
            if (output) *output = Unescape(std::string_view(line).substr(tab + 1));
            return true;
        }
    }
    return false;
}

// The board's backup and restore scripts, as far as the gateway relies on them: the archive of the data directory
// is made or unpacked before the "script" ends. Their exit status: 0 done, 1 failed.
constexpr char kBackupScript[] = "/home/qdu/qzk/backup.sh";
constexpr char kRestoreScript[] = "/home/qdu/qzk/restore.sh";

int RunScriptStandIn(std::string_view command) {
    const std::string data = platform_Path("/home/qdu/qzkDat"), archive = platform_Path("/home/qdu/qzkDat.tgz");
    if (command == kBackupScript) return hostarchive_Pack(data, "qzkDat", archive) ? 0 : 1;
    return hostarchive_Unpack(archive, "qzkDat", data) ? 0 : 1;
}
}  // namespace

int platform_RunBoardCommand(const std::vector<std::string> &argv, std::string *output) {
    if (output) output->clear();
    if (argv.empty()) return -1;
    std::string text = platform_BoardCommandText(argv);
    {
        std::lock_guard<std::mutex> lock(sLogLock);
        std::FILE *f = std::fopen(platform_Path("/board/commands.log").c_str(), "a");
        if (f) {
            std::fprintf(f, "%s\n", text.c_str());
            std::fclose(f);
        }
    }
    const std::string_view command = Trim(text);
    if (command == kBackupScript || command == kRestoreScript) return RunScriptStandIn(command);
    LookUpAnswer(command, output);
    return 0;
}

bool platform_StartBoardCommand(const std::vector<std::string> &argv) {
    if (argv.empty()) return false;
    platform_RunBoardCommand(argv);  // recorded like any other; nothing runs here
    return true;
}
