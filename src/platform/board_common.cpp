/*
 * Converts between an argument vector and its one-line text, and runs a fixed text for the first
 * line it prints.
 */
#include "platform/board.h"

std::string platform_BoardCommandText(const std::vector<std::string> &argv) {
    std::string text;
    for (const std::string &a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// Quotes mean nothing here, so an argument cannot hold a blank; " uci  get x" gives three words
// and no empty one.
std::vector<std::string> platform_SplitCommand(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string platform_BoardCommandLine(const std::string &text, size_t maxLen) {
    std::string out;
    // The exit status is dropped: a program that prints nothing gives an empty string, whether it
    // failed or not.
    platform_RunBoardCommand(platform_SplitCommand(text), &out);
    if (out.size() > maxLen) out.resize(maxLen);
    size_t nl = out.find('\n');
    if (nl != std::string::npos) out.resize(nl);
    return out;
}
