/*
 * Holds the one backend of the process, its name and the counters of presented frames. Active()
 * makes the backend on demand through Choose(), which gets its wish from ParseBackendName().
 * Present() checks a frame first, so a refused one neither creates a backend nor changes the
 * counters.
 */
#include "platform/backend/backend.h"

#include "platform/backend/gtk/gtk_backend.h"
#include "platform/backend/headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace backend {

namespace {

std::unique_ptr<Backend> g_active;
std::string g_activeName;
PresentStats g_stats;

void Choose() {
    const char* value = std::getenv("VELDRANE_BACKEND");
    std::string error;
    std::string name = ParseBackendName(value, error);
    if (!error.empty())
        std::fprintf(stderr, "%s\n", error.c_str());
    if (name == "gtk" || name.empty()) {
        std::string why;
        g_active = MakeGtkBackend(why);
        if (!g_active && name == "gtk")
            std::fprintf(stderr, "VELDRANE_BACKEND=gtk: %s; using headless\n", why.c_str());
        else if (!g_active)
            std::fprintf(stderr, "No display (%s): running headless, nothing is shown\n",
                         why.c_str());
    }
    // Still null when headless was named or gtk failed; Active() dereferences the pointer, so it
    // must be set here.
    if (!g_active)
        g_active = MakeHeadlessBackend();
    g_activeName = g_active->Name();
}

uint32_t BytesPerPixel(uint32_t bits) {
    switch (bits) {
    case 8:
        return 1;
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

} // namespace

std::string ParseBackendName(const char* value, std::string& error) {
    error.clear();
    if (value == nullptr || *value == '\0')
        return "";
    if (std::strcmp(value, "headless") == 0 || std::strcmp(value, "gtk") == 0)
        return value;
    // These 17 characters count towards the limit of 80, so at most 63 of the value follow.
    error = "VELDRANE_BACKEND=";
    // Keep the message short and printable whatever the value holds.
    for (const char* p = value; *p && error.size() < 80; ++p)
        error += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    error += " is not a backend (headless or gtk); using headless";
    return "headless";
}

Backend& Active() {
    if (!g_active)
        Choose();
    return *g_active;
}

const char* ActiveName() {
    // Called for its effect: the name is empty until Choose() has run.
    Active();
    return g_activeName.c_str();
}

bool Present(const Frame& frame) {
    uint32_t bpp = BytesPerPixel(frame.format.bitsPerPixel);
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0 || bpp == 0)
        return false;
    int64_t rowBytes = static_cast<int64_t>(frame.width) * bpp;
    // Widened before negating, so that even INT32_MIN has a magnitude. A 640-pixel row at 24 bits
    // needs 1920 bytes, which a pitch of -1920 satisfies.
    int64_t pitch = frame.pitch < 0 ? -static_cast<int64_t>(frame.pitch) : frame.pitch;
    if (pitch < rowBytes)
        return false;
    Active().Present(frame);
    // The backend reports no result, so a frame it drops for want of a window counts too.
    ++g_stats.frames;
    g_stats.lastWidth = frame.width;
    g_stats.lastHeight = frame.height;
    g_stats.lastBitsPerPixel = frame.format.bitsPerPixel;
    g_stats.lastDestination = frame.destination;
    return true;
}

const PresentStats& Stats() {
    return g_stats;
}

void Reset() {
    // Destroys the backend, so references obtained from Active() end here.
    g_active.reset();
    g_activeName.clear();
    g_stats = PresentStats{};
}

} // namespace backend
