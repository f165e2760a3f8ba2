/*
 * Runs the daemon's command line parser on made-up argument lists and compares the globals it
 * sets. ParseArgs resets those globals, calls the parser and returns a snapshot, so every case
 * starts from the same state. The first test covers the switches and how their order matters, the
 * second the length limits of the text options.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/startup.h"
#include "runtime/debuglog.h"
#include "thing/model/thing_state.h"

namespace {

struct Switches {
    int print, log, broadcast, newPrintf, printfb, configDebug, notWait;
    std::string commDev, ifName, nicName;
};

// The parser reports through globals, so each one is put to a known value first. log_switch starts
// at 1, unlike the rest, which lets the test show that no case clears it.
Switches ParseArgs(std::vector<std::string> args, int *result) {
    print_switch = 0;
    log_switch = 1;
    broadcast_switch = 0;
    g_NewPrintfSwitch = 0;
    g_printfbSwicth1 = 0;
    Config_Debug = 0;
    CommDev.clear();
    InputIfName.clear();
    g_NicName.clear();
    args.insert(args.begin(), "meshhubd");
    // The pointers refer to the strings inside args, so they are gathered after the program name
    // is inserted, and args must not change until parsing is done.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // argv ends with a null pointer by C convention; the count passed below leaves it out.
    argv.push_back(nullptr);
    int notWait = 0;
    *result = main_ParseOptions(static_cast<int>(args.size()), argv.data(), &notWait);
    // The text values are copied into strings, so a later ParseArgs call that clears the globals
    // does not alter this snapshot.
    return Switches{print_switch, log_switch, broadcast_switch, g_NewPrintfSwitch, g_printfbSwicth1, Config_Debug,
                    notWait, CommDev.get(), InputIfName.get(), g_NicName.get()};
}

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    int result;
    int print, broadcast, newPrintf, printfb, configDebug, notWait;
};

const std::string k40(40, 'x');

TEST(StartupOptions, EachSwitchInCommandLineOrder) {
    // Options act one after another on the same switches. "-o 1" turns on print, newPrintf and
    // configDebug, and a following "-c 1" clears print but leaves the other two at 1; in the
    // opposite order print ends at 1. An unknown letter and a missing argument both return -1.
    const OptionCase cases[] = {
        {"nothing", {}, 0, 0, 0, 0, 0, 0, 0},
        {"-o turns prints, timing and table debug on", {"-o", "1"}, 0, 1, 0, 1, 0, 1, 0},
        {"-o then -c leaves prints off", {"-o", "1", "-c", "1"}, 0, 0, 0, 1, 0, 1, 0},
        {"-c then -o leaves prints on", {"-c", "1", "-o", "1"}, 0, 1, 0, 1, 0, 1, 0},
        {"-b then -c clears the broadcast prints", {"-b", "1", "-c", "1"}, 0, 0, 0, 0, 0, 0, 0},
        {"-b alone", {"-b", "1"}, 0, 0, 1, 0, 0, 0, 0},
        {"-l turns timing prints on", {"-l", "1"}, 0, 0, 0, 1, 0, 0, 0},
        {"-p takes no argument", {"-p"}, 0, 0, 0, 0, 1, 0, 0},
        {"-n alone", {"-n"}, 0, 0, 0, 0, 0, 0, 1},
        {"-n with an attached argument", {"-nyes"}, 0, 0, 0, 0, 0, 0, 1},
        {"-a and -i have no switch effect", {"-a", "1", "-i", "eth0"}, 0, 0, 0, 0, 0, 0, 0},
        {"unknown letter ends parsing", {"-x"}, -1, 0, 0, 0, 0, 0, 0},
        {"missing required argument", {"-d"}, -1, 0, 0, 0, 0, 0, 0},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.name);
        int result = 0;
        Switches s = ParseArgs(c.args, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(s.print, c.print);
        EXPECT_EQ(s.broadcast, c.broadcast);
        EXPECT_EQ(s.newPrintf, c.newPrintf);
        EXPECT_EQ(s.printfb, c.printfb);
        EXPECT_EQ(s.configDebug, c.configDebug);
        EXPECT_EQ(s.notWait, c.notWait);
        EXPECT_EQ(s.log, 1);
    }
}

TEST(StartupOptions, TextArgumentsAreCutToTheirBuffers) {
    int result = 0;
    Switches s = ParseArgs({"-d", "/dev/ttyUSB0", "-s", "eth1", "-i", "wlan1"}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.commDev, "/dev/ttyUSB0");
    EXPECT_EQ(s.ifName, "eth1");
    EXPECT_EQ(s.nicName, "wlan1");

    // The 40-character value is longer than any of the three limits: the device and the -s name
    // keep 32 characters, the -i name 15.
    s = ParseArgs({"-d", k40, "-s", k40, "-i", k40}, &result);
    EXPECT_EQ(s.commDev, std::string(32, 'x'));
    EXPECT_EQ(s.ifName, std::string(32, 'x'));
    EXPECT_EQ(s.nicName, std::string(15, 'x'));
}

}  // namespace
