/*
 * Holds the gateway's position for sun calculations and carries it between a two-line text file
 * and memory. Both the start-up read and a later change go through SetSite, which replaces the
 * degrees and their decimal texts under one lock, and logic_Site hands out a copy of all four.
 * File work happens outside that lock, so a slow disk does not hold up readers.
 */
#include "automation/logic_site.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/paths.h"
#include "runtime/debuglog.h"

namespace {
constexpr char kLogTag[] = "Zlogic";
constexpr char kSiteFile[] = "/home/qdu/qzkDat/ZbGwSite.dat";
constexpr double kDefaultLongitude = 113.27;
constexpr double kDefaultLatitude = 23.15;

std::mutex sSiteLock;
double g_Longitude = kDefaultLongitude;  // guarded by sSiteLock
double g_Latitude = kDefaultLatitude;    // guarded by sSiteLock
std::string g_LongitudeStr;              // guarded by sSiteLock
std::string g_LatitudeStr;               // guarded by sSiteLock

// Takes hundredths of a degree: 11327 becomes 113.27 and the text "11327".
void SetSite(int longitude, int latitude) {
    std::lock_guard<std::mutex> lock(sSiteLock);
    g_LongitudeStr = std::to_string(longitude);
    g_LatitudeStr = std::to_string(latitude);
    g_Longitude = longitude / 100.0;
    g_Latitude = latitude / 100.0;
}
}  // namespace

LogicSite logic_Site() {
    std::lock_guard<std::mutex> lock(sSiteLock);
    return {g_Longitude, g_Latitude, g_LongitudeStr, g_LatitudeStr};
}

void Logic_ReadSite() {
    const std::string path = platform_Path(kSiteFile);
    FILE *f = std::fopen(path.c_str(), "a+");
    if (f == nullptr) {
        MYPRINTF("%s not opened: the built-in site stays\n", path.c_str());
        return;
    }
    // Append mode creates a missing file but leaves the first read position to the C library, so
    // it is set explicitly.
    std::rewind(f);
    char line[2][33] = {};
    for (auto &l : line)
        if (std::fgets(l, sizeof l, f) == nullptr) break;
    std::fclose(f);
    // The buffers start zeroed and atoi stops at the carriage return, so a missing or non-numeric
    // line gives 0 and fails the test below.
    const int longitude = std::atoi(line[0]);
    const int latitude = std::atoi(line[1]);
    if (longitude != 0 && latitude != 0) SetSite(longitude, latitude);
}

void Logic_WriteSite(int Longitude, int Latitude) {
    SetSite(Longitude, Latitude);
    const std::string path = platform_Path(kSiteFile);
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        MYPRINTF("%s not written\n", path.c_str());
        return;
    }
    std::fprintf(f, "%d\r\n%d\r\n", Longitude, Latitude);
    std::fclose(f);
}

void logic_ResetSiteForTest() {
    std::lock_guard<std::mutex> lock(sSiteLock);
    g_Longitude = kDefaultLongitude;
    g_Latitude = kDefaultLatitude;
    g_LongitudeStr.clear();
    g_LatitudeStr.clear();
}
