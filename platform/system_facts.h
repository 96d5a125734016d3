// Group A of the headless window system: the facts of the emulated
// platform (version, screen, system metrics and colours, device
// capabilities), configurable before anything is created.
#pragma once

#include <cstdint>

#include "platform/gdi_drawing.h"

enum SystemMetricIndex : int32_t {
    SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4, SM_CXBORDER = 5,
    SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CYMENU = 15, SM_CXFRAME = 32, SM_CYFRAME = 33,
    SM_CXEDGE = 45, SM_CYEDGE = 46, SM_CXMENUCHECK = 71,
};
constexpr int32_t SYSTEM_METRIC_COUNT = 80;

enum SystemColourIndex : int32_t {
    COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3, COLOR_MENU = 4,
    COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9,
    COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20, COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
};
constexpr int32_t SYSTEM_COLOUR_COUNT = 25;

enum DeviceCapIndex : int32_t {
    HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, RASTERCAPS = 38,
    LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104, NUMRESERVED = 106,
};
constexpr int32_t RC_PALETTE = 0x100;

// Platform ids of the version query.
enum PlatformId : int32_t { PLATFORM_WIN32S = 0, PLATFORM_WINDOWS = 1, PLATFORM_NT = 2 };

struct PlatformVersion {
    int32_t platform_id, major, minor;
    int32_t ok;              // 0: the query fails
};

struct PlatformConfig {
    int32_t screen_width, screen_height;       // pixels
    int32_t screen_width_mm, screen_height_mm;
    int32_t bits_per_pixel, planes;
    int32_t palette_capable;                   // RC_PALETTE in the raster capabilities
    int32_t palette_size, palette_reserved;
    int32_t dpi_x, dpi_y;
    PlatformVersion version;
    int32_t metrics[SYSTEM_METRIC_COUNT];      // 0: the default
};

// The defaults: a 1280 x 1024 palette display of 8 bits on NT 4.
PlatformConfig default_platform_config();
// Takes the facts (null: the defaults). Call before making windows.
void hws_init(const PlatformConfig* config);
const PlatformConfig& platform_config();

PlatformVersion hws_version();
int32_t hws_system_metric(int32_t index);
ColourRef hws_sys_colour(int32_t index);
// A solid brush of a system colour, made once and kept.
PlatformHandle sys_colour_brush(int32_t index);
// Device capabilities; every DC (and 0) describes the screen.
int32_t hws_device_caps(PlatformHandle dc, int32_t index);
// An information context on the display ("DISPLAY"); delete it with delete_dc.
PlatformHandle create_ic(const char* driver);
