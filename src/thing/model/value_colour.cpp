/*
 * Turns property texts into command numbers through small tables, and converts colours between
 * 8-bit RGB and x/y, HSV and HSL. The colour functions work in floating point on scaled channels
 * and go back to the integer range at the end, where Byte cuts values to 0..255 for the 8-bit RGB
 * results. The integer HLS pair wraps the double HSL pair, scaling by 240. Null output pointers
 * are skipped in the colour conversions, so a caller may ask for just some of the results.
 */
#include "thing/model/value_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {
using TextValue = std::pair<const char *, int>;

// A linear search of exact texts. *out is written on a match only, so a caller's default survives
// a null or unknown text.
int TextToValue(const char *text, int *out, std::initializer_list<TextValue> table) {
    if (text == nullptr || out == nullptr) return -1;
    for (const TextValue &t : table) {
        if (std::strcmp(text, t.first) == 0) {
            *out = t.second;
            return 0;
        }
    }
    return -1;
}

// The sRGB transfer curve and its inverse, as the conversions take them.
float Linear(unsigned char channel) {
    // The result is on 0..100, not 0..1. Channels up to 10 (10 / 255 = 0.039) take the straight
    // line, and from 11 the power curve.
    float c = channel / 255.0f;
    c = c > 0.04045f ? static_cast<float>(std::pow((c + 0.055) / 1.055, 2.4)) : static_cast<float>(c / 12.92);
    return static_cast<float>(c * 100.0);
}

float Companded(float c) {
    // Negative values, which colours outside the RGB range produce, fall to the straight line
    // below, so pow never gets a negative base. Byte later cuts them to 0.
    if (c > 0.0031308f) return static_cast<float>(1.055 * std::pow(c, 1.0f / 2.4f) - 0.055);
    return static_cast<float>(12.92 * c);
}

// Clamping comes before the cast because converting an out-of-range double to unsigned char is
// undefined. The fraction is dropped, not rounded: 254.9 gives 254.
unsigned char Byte(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); }

// Corrects by one turn at most, so the input has to lie in -1..2. Exactly 1 stays 1.
double Wrap01(double v) {
    if (v < 0) v += 1;
    if (v > 1) v -= 1;
    return v;
}
}  // namespace

int QuvixDevice_OnOffStrToInt(const char *value_str, int *value_hex) {
    return TextToValue(value_str, value_hex, {{"on", 1}, {"off", 0}});
}
// Both values are nonzero, so the result must not be tested as a truth value.
int QuvixDevice_XelbDisinfectOnOffStrToInt(const char *value_str, int *value_hex) {
    return TextToValue(value_str, value_hex, {{"true", 0xE1}, {"false", 0xE0}});
}
int QuvixDevice_XelbWindDryOnOffStrToInt(const char *value_str, int *value_hex) {
    return TextToValue(value_str, value_hex, {{"true", 4}, {"false", 0}});
}
int QuvixDevice_XelbHotDryOnOffToInt(const char *value_str, int *value_hex) {
    return TextToValue(value_str, value_hex, {{"true", 8}, {"false", 0}});
}
// Here "on" is 0 and "off" is 1, the reverse of QuvixDevice_OnOffStrToInt, so the two tables
// cannot be swapped.
int QuvixDevice_CurtainOnOffStopStrToInt(const char *value_str, int *value_hex) {
    return TextToValue(value_str, value_hex, {{"on", 0}, {"off", 1}, {"stop", 2}});
}
int QuvixDevice_XelbUpDownStopStrToInt(const char *value_str, int *value_hex) {
    return TextToValue(value_str, value_hex, {{"up", 0}, {"down", 1}, {"stop", 2}});
}

const char *QuvixDevice_OnOffIntToStr(int onoff) {
    if (onoff == 0) return "off";
    if (onoff == 1) return "on";
    return "NULL";
}

double QuvixDevice_RetmaxTwo(double a, double b) { return a > b ? a : b; }
double QuvixDevice_RetminTwo(double a, double b) { return a < b ? a : b; }

void QuvixDevice_ColourControlRGB2xyY(unsigned char R, unsigned char G, unsigned char B, unsigned short *x,
                                      unsigned short *y, unsigned char *Level) {
    const float r = Linear(R), g = Linear(G), b = Linear(B);
    const float X = static_cast<float>(0.4124 * r + 0.3576 * g + 0.1805 * b);
    const float Y = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
    const float Z = static_cast<float>(0.0193 * r + 0.1192 * g + 0.9505 * b);
    const float sum = static_cast<float>(static_cast<double>(X) + Y + Z);
    if (Level) *Level = 255;
    unsigned short outX = 0, outY = 0;
    // Black has a sum of 0 and would divide by zero; it keeps 0, 0. Full red (255, 0, 0) has X
    // 41.24, Y 21.26 and sum 64.43, which gives x 41783 and y 21540.
    if (sum > 0) {
        outX = static_cast<unsigned short>(std::clamp(X * 65279.0 / sum, 0.0, 65279.0));
        outY = static_cast<unsigned short>(std::clamp(Y * 65279.0 / sum, 0.0, 65279.0));
    }
    if (x) *x = outX;
    if (y) *y = outY;
}

void QuvixDevice_ColourControlxyY2RGB(unsigned char *R, unsigned char *G, unsigned char *B, unsigned short x,
                                      unsigned short y, unsigned char Level) {
    float r = 0, g = 0, b = 0;
    if (y != 0) {
        const float xf = x / 65279.0f, yf = y / 65279.0f;
        // Tries luminances from the brightest down and stops at the first where each channel is
        // below 1. For x 41783, y 21540 that is i = 54, since 55 puts linear red at about 1.01.
        // Without this search bright colours would clip and shift in hue.
        for (int i = 255; i >= 1; --i) {
            float Y = static_cast<float>(i * 100.0 / 255.0);
            float X = static_cast<float>(xf * (Y / yf));
            float Z = static_cast<float>((1.0 - xf - yf) * (Y / yf));
            X /= 100.0f;
            Y /= 100.0f;
            Z /= 100.0f;
            r = Companded(static_cast<float>(3.2406 * X - 1.5372 * Y - 0.4986 * Z));
            g = Companded(static_cast<float>(-0.9689 * X + 1.8758 * Y + 0.0415 * Z));
            b = Companded(static_cast<float>(0.0557 * X - 0.204 * Y + 1.057 * Z));
            if (std::max({r, g, b}) < 1.0f) break;
        }
    }
    // The level scales the already companded channels. As the search stops strictly below 1, the
    // largest channel comes out as 254 at most, even at level 255.
    if (R) *R = Byte(r * 255.0 * Level / 255.0);
    if (G) *G = Byte(g * 255.0 * Level / 255.0);
    if (B) *B = Byte(b * 255.0 * Level / 255.0);
}

void QuvixDevice_HSV2RGB(unsigned char Hue, unsigned char Saturation, unsigned char Value, unsigned char *pRed,
                         unsigned char *pGreen, unsigned char *pBlue) {
    float h = Hue * 360.0f / 254.0f;
    const float s = Saturation / 254.0f, v = Value / 255.0f;
    // Hue 254 is a full turn and 255 lies beyond it; both become 0, which keeps the sector k below
    // within 0..5.
    if (h >= 360.0f) h = 0;
    float r, g, b;
    if (s == 0) {
        r = g = b = v;
    } else {
        // k is the 60-degree sector and f the position inside it. Hue 85 at full saturation and
        // value gives h = 2.008, so k = 2, f = 0.008 and the colour 0, 255, 2. Saturation 255
        // makes s slightly more than 1 and p negative, which Byte cuts to 0.
        h /= 60.0f;
        const int k = static_cast<int>(std::floor(h));
        const float f = h - static_cast<float>(k);
        const float p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - s * (1 - f)) * v;
        switch (k) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
        }
    }
    if (pRed) *pRed = Byte(r * 255.0f);
    if (pGreen) *pGreen = Byte(g * 255.0f);
    if (pBlue) *pBlue = Byte(b * 255.0f);
}

void QuvixDevice_RGB2HSV(unsigned char Red, unsigned char Green, unsigned char Blue, unsigned char *pHue,
                         unsigned char *pSaturation, unsigned char *pValue) {
    const float r = Red, g = Green, b = Blue;
    const float max = std::max({r, g, b}), min = std::min({r, g, b});
    const float c = max - min;
    float hue = 0, sat = 0;
    // Grey has no hue and keeps 0 for both. A positive c also means max is above 0, so both
    // divisions below are defined.
    if (c > 0) {
        float h;
        // With red largest and green below blue the quotient is negative; adding 6 moves it to the
        // end of the circle. Pure blue takes the last branch: h = 4, hue 169 after truncation.
        if (max == r) h = (g - b) / c + (g < b ? 6.0f : 0.0f);
        else if (max == g) h = (b - r) / c + 2.0f;
        else h = (r - g) / c + 4.0f;
        hue = h * 60.0f * 254.0f / 360.0f;
        sat = c / max * 254.0f;
    }
    if (pHue) *pHue = Byte(hue);
    if (pSaturation) *pSaturation = Byte(sat);
    if (pValue) *pValue = static_cast<unsigned char>(max);
}

void QuvixDevice_RGB2HSLDouble(unsigned char r, unsigned char g, unsigned char b, double *H, double *S, double *L) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const double min = QuvixDevice_RetminTwo(QuvixDevice_RetminTwo(R, G), B);
    const double max = QuvixDevice_RetmaxTwo(QuvixDevice_RetmaxTwo(R, G), B);
    const double l = (max + min) / 2, d = max - min;
    double h = 0, s = 0;
    // A nonzero d rules out black and white, the two cases in which a divisor of s would be 0.
    if (d != 0) {
        s = l < 0.5 ? d / (max + min) : d / (2 - max - min);
        const double dR = ((max - R) / 6 + d / 2) / d;
        const double dG = ((max - G) / 6 + d / 2) / d;
        const double dB = ((max - B) / 6 + d / 2) / d;
        // The differences place the hue within a third of the circle around the largest channel.
        // Near red it can be negative, hence the wrap.
        if (max == R) h = dB - dG;
        else if (max == G) h = 1.0 / 3 + dR - dB;
        else h = 2.0 / 3 + dG - dR;
        h = Wrap01(h);
    }
    if (H) *H = h;
    if (S) *S = s;
    if (L) *L = l;
}

// The outputs are in H, L, S order, unlike the H, S, L of the double version. Pure blue has h =
// 2/3, l = 0.5 and s = 1, which gives H 160, L 120 and S 240.
void QuvixDevice_RGB2HLS(int *H, int *L, int *S, unsigned char r, unsigned char g, unsigned char b) {
    double h, s, l;
    QuvixDevice_RGB2HSLDouble(r, g, b, &h, &s, &l);
    if (H) *H = static_cast<int>(std::round(h * 240));
    if (L) *L = static_cast<int>(std::round(l * 240));
    if (S) *S = static_cast<int>(std::round(s * 240));
}

// One channel's level along the hue circle: it rises from v1 to v2 in the first sixth, holds v2 to
// one half, falls back by two thirds and then stays at v1.
double QuvixDevice_Hue2RGB(double v1, double v2, double vH) {
    vH = Wrap01(vH);
    if (6 * vH < 1) return v1 + (v2 - v1) * 6 * vH;
    if (2 * vH < 1) return v2;
    if (3 * vH < 2) return v1 + (v2 - v1) * (2.0 / 3 - vH) * 6;
    return v1;
}

void QuvixDevice_HSL2RGBDouble(double H, double S, double L, double *R, double *G, double *B) {
    double r, g, b;
    if (S == 0) {
        r = g = b = L * 255;
    } else {
        // v1 and v2 are the lowest and highest channel levels, with L as their mean. The three
        // channels read the same curve a third of a turn apart, so for H in 0..1 one wrap in
        // QuvixDevice_Hue2RGB is enough.
        const double v2 = L < 0.5 ? L * (1 + S) : (L + S) - S * L;
        const double v1 = 2 * L - v2;
        r = 255 * QuvixDevice_Hue2RGB(v1, v2, H + 1.0 / 3);
        g = 255 * QuvixDevice_Hue2RGB(v1, v2, H);
        b = 255 * QuvixDevice_Hue2RGB(v1, v2, H - 1.0 / 3);
    }
    if (R) *R = r;
    if (G) *G = g;
    if (B) *B = b;
}

// Takes H, L, S but passes H, S, L on. The results are neither rounded nor clamped; that is left
// to the caller.
void QuvixDevice_HLS2RGB(double *r, double *g, double *b, int H, int L, int S) {
    QuvixDevice_HSL2RGBDouble(H / 240.0, S / 240.0, L / 240.0, r, g, b);
}
