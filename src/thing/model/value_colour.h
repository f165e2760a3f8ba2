// Value texts of the thing model turned into the numbers ZCL commands carry, and colour conversions between 8-bit
// RGB and the ZCL colour spaces (CIE x/y in ZCL units with a level, hue/saturation on 0..254, hue/lightness/
// saturation on 0..240). Stateless; any thread.
#pragma once

// Each returns 0 and sets *value_hex, or -1 for any other text (exact, case-sensitive), leaving it untouched.
int QuvixDevice_OnOffStrToInt(const char *value_str, int *value_hex);                // "on" 1, "off" 0
int QuvixDevice_XelbDisinfectOnOffStrToInt(const char *value_str, int *value_hex);   // "true" 0xE1, "false" 0xE0
int QuvixDevice_XelbWindDryOnOffStrToInt(const char *value_str, int *value_hex);     // "true" 4, "false" 0
int QuvixDevice_XelbHotDryOnOffToInt(const char *value_str, int *value_hex);         // "true" 8, "false" 0
int QuvixDevice_CurtainOnOffStopStrToInt(const char *value_str, int *value_hex);     // "on" 0, "off" 1, "stop" 2
int QuvixDevice_XelbUpDownStopStrToInt(const char *value_str, int *value_hex);       // "up" 0, "down" 1, "stop" 2
// "off", "on", or "NULL" for other numbers (a constant text).
const char *QuvixDevice_OnOffIntToStr(int onoff);

double QuvixDevice_RetmaxTwo(double a, double b);
double QuvixDevice_RetminTwo(double a, double b);

// ZCL x and y (0..65279) and the level (always 255) of an 8-bit colour; black gives 0, 0.
void QuvixDevice_ColourControlRGB2xyY(unsigned char R, unsigned char G, unsigned char B, unsigned short *x,
                                      unsigned short *y, unsigned char *Level);
// The brightest 8-bit colour of x/y, scaled by the level. A y of 0 names no colour: black.
void QuvixDevice_ColourControlxyY2RGB(unsigned char *R, unsigned char *G, unsigned char *B, unsigned short x,
                                      unsigned short y, unsigned char Level);
// Hue and saturation 0..254, value 0..255.
void QuvixDevice_HSV2RGB(unsigned char Hue, unsigned char Saturation, unsigned char Value, unsigned char *pRed,
                         unsigned char *pGreen, unsigned char *pBlue);
void QuvixDevice_RGB2HSV(unsigned char Red, unsigned char Green, unsigned char Blue, unsigned char *pHue,
                         unsigned char *pSaturation, unsigned char *pValue);
// H, S, L in 0..1.
void QuvixDevice_RGB2HSLDouble(unsigned char r, unsigned char g, unsigned char b, double *H, double *S, double *L);
// H, L, S on 0..240.
void QuvixDevice_RGB2HLS(int *H, int *L, int *S, unsigned char r, unsigned char g, unsigned char b);
double QuvixDevice_Hue2RGB(double v1, double v2, double vH);
// R, G, B in 0..255 as doubles.
void QuvixDevice_HSL2RGBDouble(double H, double S, double L, double *R, double *G, double *B);
void QuvixDevice_HLS2RGB(double *r, double *g, double *b, int H, int L, int S);
