// The emulated platform's facts.
#include "platform/system_facts.h"

#include <cstring>

#include "platform/frame_windows.h"

namespace {

// Answers queries about the emulated display and system from one shared configuration: version,
// metrics and device capabilities. hws_init replaces that configuration and derives display_facts
// from it; the query functions read it afresh on each call, so a later hws_init changes their
// answers. Before hws_init runs they answer from the defaults, but nothing here has filled
// display_facts yet. The system colours are a fixed table, independent of the configuration.
PlatformConfig config = default_platform_config();

// Fallback for metrics the configuration leaves at zero. Screen sizes follow the current
// configuration, the rest are constants, and an unlisted index gives 0.
int32_t default_metric(int32_t index) {
    switch (index) {
    case SM_CXSCREEN: return config.screen_width;
    case SM_CYSCREEN: return config.screen_height;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CYMENU: return 19;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXMENUCHECK: return 13;
    default: return 0;
    }
}

}  // namespace

PlatformConfig default_platform_config() {
    PlatformConfig c{};
    c.screen_width = 1280;
    c.screen_height = 1024;
    c.screen_width_mm = 338;
    c.screen_height_mm = 270;
    c.bits_per_pixel = 8;
    c.planes = 1;
    c.palette_capable = 1;
    c.palette_size = 256;
    c.palette_reserved = 20;
    c.dpi_x = c.dpi_y = 96;
    c.version = PlatformVersion{PLATFORM_NT, 4, 0, 1};
    return c;
}

void hws_init(const PlatformConfig* given) {
    config = given != nullptr ? *given : default_platform_config();
    // These are copies, so they must be rebuilt whenever config changes. Depth is bits times
    // planes (8 * 1 = 8 by default), and the palette size drops to 0 without palette support,
    // matching SIZEPALETTE in hws_device_caps.
    display_facts = DisplayFacts{config.screen_width, config.screen_height, config.screen_width_mm,
                                 config.screen_height_mm, config.bits_per_pixel * config.planes,
                                 config.palette_capable ? config.palette_size : 0};
}

const PlatformConfig& platform_config() { return config; }

PlatformVersion hws_version() { return config.version; }

int32_t hws_system_metric(int32_t index) {
    if (index < 0 || index >= SYSTEM_METRIC_COUNT) return 0;
    // Zero means "not overridden", so a configuration cannot force a metric to 0: an SM_CXVSCROLL
    // entry of 0 yields 16, an entry of 20 yields 20.
    return config.metrics[index] != 0 ? config.metrics[index] : default_metric(index);
}

ColourRef hws_sys_colour(int32_t index) {
    switch (index) {
    case COLOR_SCROLLBAR: return rgb_colour(192, 192, 192);
    case COLOR_BACKGROUND: return rgb_colour(0, 128, 128);
    case COLOR_ACTIVECAPTION: return rgb_colour(0, 0, 128);
    case COLOR_INACTIVECAPTION: return rgb_colour(128, 128, 128);
    case COLOR_MENU: return rgb_colour(192, 192, 192);
    case COLOR_WINDOWFRAME: return rgb_colour(0, 0, 0);
    case COLOR_MENUTEXT: return rgb_colour(0, 0, 0);
    case COLOR_WINDOWTEXT: return rgb_colour(0, 0, 0);
    case COLOR_CAPTIONTEXT: return rgb_colour(255, 255, 255);
    case COLOR_GRAYTEXT: return rgb_colour(128, 128, 128);
    case COLOR_INACTIVECAPTIONTEXT: return rgb_colour(192, 192, 192);
    case COLOR_3DDKSHADOW: return rgb_colour(0, 0, 0);
    case COLOR_3DLIGHT: return rgb_colour(192, 192, 192);
    case COLOR_WINDOW: return rgb_colour(255, 255, 255);
    case COLOR_HIGHLIGHT: return rgb_colour(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return rgb_colour(255, 255, 255);
    case COLOR_BTNFACE: return rgb_colour(192, 192, 192);
    case COLOR_BTNSHADOW: return rgb_colour(128, 128, 128);
    case COLOR_BTNTEXT: return rgb_colour(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return rgb_colour(255, 255, 255);
    default: return rgb_colour(0, 0, 0);
    }
}

PlatformHandle sys_colour_brush(int32_t index) {
    // Brushes are made on first use and shared by later callers, so a caller that deletes one
    // leaves a dead handle in the cache. A creation that returns 0 is tried again on the next
    // call.
    static PlatformHandle brushes[SYSTEM_COLOUR_COUNT] = {};
    if (index < 0 || index >= SYSTEM_COLOUR_COUNT) return 0;
    if (brushes[index] == 0) brushes[index] = create_solid_brush(hws_sys_colour(index));
    return brushes[index];
}

// The device handle is ignored: every context reports the screen's values.
int32_t hws_device_caps(PlatformHandle, int32_t index) {
    switch (index) {
    case HORZSIZE: return config.screen_width_mm;
    case VERTSIZE: return config.screen_height_mm;
    case HORZRES: return config.screen_width;
    case VERTRES: return config.screen_height;
    case BITSPIXEL: return config.bits_per_pixel;
    case PLANES: return config.planes;
    case RASTERCAPS: return config.palette_capable ? RC_PALETTE : 0;
    case LOGPIXELSX: return config.dpi_x;
    case LOGPIXELSY: return config.dpi_y;
    case SIZEPALETTE: return config.palette_capable ? config.palette_size : 0;
    case NUMRESERVED: return config.palette_capable ? config.palette_reserved : 0;
    default: return 0;
    }
}

PlatformHandle create_ic(const char* driver) {
    // The null test must come first because strcmp needs a valid string. The match is exact, so
    // "display" gives 0.
    if (driver == nullptr || std::strcmp(driver, "DISPLAY") != 0) return 0;
    return create_compatible_dc(0);
}
