// The gateway's site for sun times: longitude and latitude in degrees (east and north positive), built-in
// 113.27 / 23.15, kept in "/home/qdu/qzkDat/ZbGwSite.dat" as two lines of the values times 100. One lock guards
// the values; callable from any thread (the timer thread reads them for every sun-time arming).
#pragma once
#include <string>

struct LogicSite {
    double longitude;
    double latitude;
    std::string longitudeText;  // the value times 100 in decimal; empty until a site is read or set
    std::string latitudeText;
};

LogicSite logic_Site();
// Start-up: reads the site file (created when missing); only a file with two non-zero values changes the site.
void Logic_ReadSite();
// Sets the site from the values times 100 and writes the file; the site changes even when the file cannot be
// written.
void Logic_WriteSite(int Longitude, int Latitude);
// Tests only: the built-in site again.
void logic_ResetSiteForTest();
