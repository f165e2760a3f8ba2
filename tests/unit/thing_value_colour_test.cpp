// Value texts and colour conversions of the thing model, against known values and standard round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "thing/model/value_colour.h"

namespace {

TEST(ThingValueTexts, TextsToNumbers) {
    using Conv = int (*)(const char *, int *);
    // The converters share one signature: they return 0 and store the number, or return -1 for a
    // text they do not know.
    struct Case {
        Conv conv;
        const char *text;
        int result;
        int value;
    } cases[] = {
        {QuvixDevice_OnOffStrToInt, "on", 0, 1},
        {QuvixDevice_OnOffStrToInt, "off", 0, 0},
        {QuvixDevice_OnOffStrToInt, "On", -1, 99},
        {QuvixDevice_OnOffStrToInt, "1", -1, 99},
        {QuvixDevice_XelbDisinfectOnOffStrToInt, "true", 0, 0xE1},
        {QuvixDevice_XelbDisinfectOnOffStrToInt, "false", 0, 0xE0},
        {QuvixDevice_XelbWindDryOnOffStrToInt, "true", 0, 4},
        {QuvixDevice_XelbWindDryOnOffStrToInt, "false", 0, 0},
        {QuvixDevice_XelbHotDryOnOffToInt, "true", 0, 8},
        {QuvixDevice_XelbHotDryOnOffToInt, "false", 0, 0},
        {QuvixDevice_CurtainOnOffStopStrToInt, "on", 0, 0},
        {QuvixDevice_CurtainOnOffStopStrToInt, "off", 0, 1},
        {QuvixDevice_CurtainOnOffStopStrToInt, "stop", 0, 2},
        {QuvixDevice_XelbUpDownStopStrToInt, "up", 0, 0},
        {QuvixDevice_XelbUpDownStopStrToInt, "down", 0, 1},
        {QuvixDevice_XelbUpDownStopStrToInt, "stop", 0, 2},
        {QuvixDevice_XelbUpDownStopStrToInt, nullptr, -1, 99},
    };
    for (const Case &c : cases) {
        // 99 is none of the valid results. Finding it afterwards shows that a refused text leaves
        // the caller's variable untouched.
        int v = 99;
        EXPECT_EQ(c.conv(c.text, &v), c.result) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v, c.value) << (c.text ? c.text : "(null)");
    }
    EXPECT_STREQ(QuvixDevice_OnOffIntToStr(0), "off");
    EXPECT_STREQ(QuvixDevice_OnOffIntToStr(1), "on");
    // A number without a text gives the word "NULL" and not a null pointer.
    EXPECT_STREQ(QuvixDevice_OnOffIntToStr(2), "NULL");
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
// googletest finds this by its name and the argument type, and then prints a failed colour as
// numbers instead of raw bytes.
void PrintTo(const Rgb &c, std::ostream *os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb FromHsv(int h, int s, int v) {
    unsigned char r, g, b;
    QuvixDevice_HSV2RGB(h, s, v, &r, &g, &b);
    return {r, g, b};
}

Rgb FromXy(int x, int y, int level) {
    unsigned char r, g, b;
    QuvixDevice_ColourControlxyY2RGB(&r, &g, &b, x, y, level);
    return {r, g, b};
}

TEST(ThingColour, HsvToRgb) {
    // 254 hue steps cover the circle, so step 85 is 120.47 degrees, slightly past green: 0.47 / 60
    // * 255 leaves 2 units of blue. Step 170 is 240.94 degrees and leaves 4 units of red.
    struct Case {
        int h, s, v;
        Rgb rgb;
    } cases[] = {
        {0, 254, 255, {255, 0, 0}},   {85, 254, 255, {0, 255, 2}},    {170, 254, 255, {4, 0, 255}},
        {254, 254, 255, {255, 0, 0}},  // hue 254 is 360 degrees
        {0, 0, 200, {200, 200, 200}},
    };
    for (const Case &c : cases) EXPECT_EQ(FromHsv(c.h, c.s, c.v), c.rgb) << c.h << "," << c.s << "," << c.v;
}

TEST(ThingColour, RgbToHsv) {
    // Hue is cut down, not rounded: green's 120 degrees give 120 * 254 / 360 = 84.67 and become
    // 84, blue's 169.33 becomes 169. White has no hue or saturation, and both come out as 0.
    struct Case {
        Rgb rgb;
        int h, s, v;
    } cases[] = {
        {{255, 0, 0}, 0, 254, 255},   {{0, 255, 0}, 84, 254, 255},    {{0, 0, 255}, 169, 254, 255},
        {{255, 255, 255}, 0, 0, 255}, {{255, 128, 0}, 21, 254, 255},
    };
    for (const Case &c : cases) {
        unsigned char h, s, v;
        QuvixDevice_RGB2HSV(c.rgb.r, c.rgb.g, c.rgb.b, &h, &s, &v);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(v, c.v);
    }
}

TEST(ThingColour, RgbToXyAndBack) {
    struct Case {
        Rgb rgb;
        int x, y;
    } cases[] = {
        {{255, 255, 255}, 20413, 21476}, {{255, 0, 0}, 41783, 21540}, {{0, 255, 0}, 19583, 39167},
        {{0, 0, 255}, 9792, 3917},       {{0, 0, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        unsigned short x, y;
        // Starts at 0 so that the 255 expected below must have been written by the conversion. It
        // is 255 even for black, so it does not reflect how bright the colour is.
        unsigned char level = 0;
        QuvixDevice_ColourControlRGB2xyY(c.rgb.r, c.rgb.g, c.rgb.b, &x, &y, &level);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(level, 255);
    }
    // Only the white point is one the table above produced; it comes back as 254, not 255. The red
    // and green points differ from the table's, for example 45940 against 41783 for red's x.
    EXPECT_EQ(FromXy(45940, 19580, 255), (Rgb{252, 0, 0}));
    EXPECT_EQ(FromXy(19659, 39108, 255), (Rgb{18, 254, 0}));
    EXPECT_EQ(FromXy(20413, 21476, 255), (Rgb{254, 254, 254}));
    // The level scales the result and the fraction is dropped: red's 252 * 128 / 255 = 126.5 gives
    // 126, and white's 254 * 100 / 255 = 99.6 gives 99.
    EXPECT_EQ(FromXy(45940, 19580, 128), (Rgb{126, 0, 0}));
    EXPECT_EQ(FromXy(19659, 39108, 128), (Rgb{9, 127, 0}));
    EXPECT_EQ(FromXy(20413, 21476, 100), (Rgb{99, 99, 99}));
    EXPECT_EQ(FromXy(30000, 0, 255), (Rgb{0, 0, 0}));  // y 0 names no colour
}

TEST(ThingColour, HslRoundTripsWithinOneUnit) {
    // A fixed seed repeats the same colours on every run with the same library, so a failure can
    // be reproduced.
    srand(7);
    for (int i = 0; i < 2000; ++i) {
        const int r = rand() % 256, g = rand() % 256, b = rand() % 256;
        int h, l, s;
        // Mind the argument orders: this call writes hue, lightness, saturation and takes the
        // colour last, while the double version takes the colour first and writes hue, saturation,
        // lightness. The integer result is checked only for its 0..240 range here.
        QuvixDevice_RGB2HLS(&h, &l, &s, r, g, b);
        EXPECT_TRUE(h >= 0 && h <= 240 && l >= 0 && l <= 240 && s >= 0 && s <= 240);
        double R, G, B;
        double hd, sd, ld;
        QuvixDevice_RGB2HSLDouble(r, g, b, &hd, &sd, &ld);
        QuvixDevice_HSL2RGBDouble(hd, sd, ld, &R, &G, &B);
        EXPECT_NEAR(R, r, 1e-6);
        EXPECT_NEAR(G, g, 1e-6);
        EXPECT_NEAR(B, b, 1e-6);
    }
    double R, G, B;
    // The arguments after the outputs are hue 0, lightness 120 and saturation 240; half lightness
    // with full saturation gives the pure colour.
    QuvixDevice_HLS2RGB(&R, &G, &B, 0, 120, 240);  // pure red on the 0..240 scales
    EXPECT_NEAR(R, 255, 1e-9);
    EXPECT_NEAR(G, 0, 1e-9);
    EXPECT_NEAR(B, 0, 1e-9);
}

TEST(ThingColour, HsvRoundTripStaysClose) {
    // Steps of 15 reach both 0 and 255, so each channel takes 18 values, 5832 colours in all, with
    // greys, black and white among them.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                // One hue step is 360 / 254 = 1.42 degrees, worth about 1.42 / 60 * 255 = 6 units
                // of one channel. The limit of 12 applies to the three channel errors added
                // together.
                unsigned char h, s, v;
                QuvixDevice_RGB2HSV(r, g, b, &h, &s, &v);
                Rgb back = FromHsv(h, s, v);
                // Hue and saturation are truncated to 254 steps: a few units are lost, never more.
                EXPECT_LE(std::abs(back.r - r) + std::abs(back.g - g) + std::abs(back.b - b), 12)
                    << r << "," << g << "," << b;
            }
}

}  // namespace
