// Programs of the board (uci, wifimode, reboot, sysupgrade, hwclock, ifstatus, the backup and restore scripts).
// They are run from an argument vector, never through a shell. The host build records each command in
// "<root>/board/commands.log" and answers from "<root>/board/answers"; it runs nothing.
#pragma once
#include <string>
#include <vector>

// Runs argv[0] with its arguments; stores its standard output in *output when given.
// Returns the program's exit status, or -1 when it could not be run.
int platform_RunBoardCommand(const std::vector<std::string> &argv, std::string *output = nullptr);
// Starts argv[0] in the background and returns at once (a host process the board keeps running); false when it
// could not be started. Nothing is waited for, and no child is left unreaped.
bool platform_StartBoardCommand(const std::vector<std::string> &argv);
// The command text as it is recorded: the arguments joined by single blanks.
std::string platform_BoardCommandText(const std::vector<std::string> &argv);
// Splits a fixed command text of the system (" uci get wireless.sta.ssid") into its words.
std::vector<std::string> platform_SplitCommand(const std::string &text);
// The first line of a command's output without its trailing line break, at most maxLen characters.
std::string platform_BoardCommandLine(const std::string &text, size_t maxLen);
