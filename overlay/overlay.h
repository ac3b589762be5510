// The text overlay: framed, translucent text windows drawn over the 3D scene
// with the 3D device itself. Every glyph and every panel is a textured quad of
// pre-transformed vertices.
//
// Positions and sizes are given in a virtual screen of 640 x 480 units and
// scaled to the render size when vertices are built. Font sizes: a positive
// size scales the large font, a negative size selects the small font of fixed
// size.
//
// One global context (the device, the five textures, the vertex store) lives
// from DTPrint3DInit to D3DTPrint3DFreeResources; the window table lives for the
// whole run. Everything runs on the thread that owns the device.
#pragma once

#include "platform/ddraw/d3d.h"
#include "platform/ddraw/ddraw.h"

#include <cstdint>

// --- Context, textures and font ---------------------------------------------

constexpr int MAX_QUADS = 5000; // glyph quads of one string
constexpr int OVERLAY_TEXTURE_COUNT = 5;
constexpr uint32_t OVERLAY_VERTEX_STORE_BYTES = MAX_QUADS * 4 * sizeof(D3DTLVERTEX);

// Texture slots.
enum OverlayTextureSlot : int {
    FONT_TEXTURE = 0,
    PANEL_FRAMED_BLEND = 1,
    PANEL_PLAIN_BLEND = 2,
    PANEL_FRAMED_OPAQUE = 3,
    PANEL_PLAIN_OPAQUE = 4,
};

// What UpLoad4444 reads.
enum UploadSourceKind : int {
    UPLOAD_QXLT_RECORD = 0,  // a QXLTRecord: 16-bit texels, alpha nibble stored inverted
    UPLOAD_COVERAGE_MAP = 1, // the font atlas: one coverage byte per texel
};

struct OverlayContext {
    IDirect3DDevice7* device;                             // not owned
    IDirectDraw7* directDraw;                             // not owned
    float scaleX;                                         // render width / 640
    float scaleY;                                         // render height / 480
    bool hardwareDevice;                                  // textures are managed textures
    bool zAlwaysSupported;                                // panels are alpha-blended only when set
    bool ready;                                           // drawing is refused while false
    bool released;                                        // nothing is held
    IDirectDrawSurface7* textures[OVERLAY_TEXTURE_COUNT]; // owned
    IDirectDrawSurface7* stagingSurfaces[OVERLAY_TEXTURE_COUNT]; // owned
    D3DTLVERTEX* vertexStore; // owned, OVERLAY_VERTEX_STORE_BYTES
    uint16_t quadIndices[MAX_QUADS * 6];
};

extern OverlayContext Overlay;

// A 16 x 16 panel texture compiled into the program, little-endian.
struct QXLTRecord {
    char magic[4];        // "QXLT"
    uint32_t size;        // 520: the bytes after this field
    uint32_t format;      // 0x902, not interpreted
    uint16_t width;       // 16
    uint16_t height;      // 16
    uint16_t texels[256]; // bottom row first; alpha nibble holds 15 - alpha
};
static_assert(sizeof(QXLTRecord) == 528, "QXLTRecord layout");

// Records 1 to 4: framed translucent, plain translucent, framed opaque, plain
// opaque (index 0 is record 1).
extern const QXLTRecord PanelRecords[4];

// Initialises the overlay for a device and render size; 1 on success.
int DTPrint3DInit(IDirect3DDevice7* device, IDirectDraw7* directDraw, uint32_t width,
                  uint32_t height);
// Releases everything the overlay holds; safe when nothing is held.
void D3DTPrint3DFreeResources();
// Makes texture `slot` from a QXLT record or the font atlas; 1 on success.
int UpLoad4444(int slot, const void* source, uint32_t size, int kind);
// Width of `text` at font size `size`, in virtual units.
float D3DTPrint3DMeasureString(float size, const char* text);

// --- Text windows ------------------------------------------------------------

constexpr unsigned MAX_WINDOWS = 500;
constexpr int TITLE_BUFFER_BYTES = 1000;

// Window flags.
constexpr uint32_t TW_IN_USE = 0x01;
constexpr uint32_t TW_BODY_VISIBLE = 0x02;
constexpr uint32_t TW_TITLE_VISIBLE = 0x04;
constexpr uint32_t TW_OPAQUE = 0x10;
constexpr uint32_t TW_NO_PANELS = 0x20;
constexpr uint32_t TW_AUTO_FIT = 0x40;
constexpr uint32_t TW_PLAIN_PANEL = 0x80;

// Requests of D3DTPrint3DChangeWindowFlags, applied in this order.
constexpr uint32_t TWF_SHOW_BODY = 0x01;
constexpr uint32_t TWF_HIDE_BODY = 0x02;
constexpr uint32_t TWF_SHOW_TITLE = 0x04;
constexpr uint32_t TWF_HIDE_TITLE = 0x08;
constexpr uint32_t TWF_OPAQUE = 0x10;
constexpr uint32_t TWF_NO_PANELS = 0x20;
constexpr uint32_t TWF_AUTO_FIT = 0x40;
constexpr uint32_t TWF_PLAIN_PANEL = 0x80;

struct TextWindow {
    uint32_t flags;
    char* text;          // lineCount rows of lineLength bytes, each a NUL-terminated row
    uint32_t lineLength; // characters per row + 1
    uint32_t lineCount;
    uint32_t cursor; // where the next character goes
    float titleSize;
    float titleRightMinX; // smallest x offset of the right title
    uint32_t titleLeftColour;
    uint32_t titleRightColour;
    uint32_t titleBarColour;
    char* titleLeft;  // TITLE_BUFFER_BYTES
    char* titleRight; // TITLE_BUFFER_BYTES
    float textSize;
    uint32_t textColour;
    uint32_t bodyColour;
    float x; // virtual units
    float y;
    float width;
    float height; // of the body panel
};

extern TextWindow TextWindows[MAX_WINDOWS];
// The index the next creation uses.
extern unsigned WindowCreationCounter;

unsigned D3DTPrint3DCreateWindow(uint32_t charsPerRow, uint32_t rows);
void D3DTPrint3DDestroyWindow(unsigned index);
void D3DTPrint3DDestroyAllWindows();
void D3DTPrint3DChangeWindowFlags(unsigned index, uint32_t requestBits);
void D3DTPrint3DPlaceWindow(unsigned index, uint32_t bodyColour, uint32_t textColour,
                            float textSize, float xPercent, float yPercent, float widthPercent,
                            float heightPercent);
void D3DTPrint3DWriteTitles(unsigned index, uint32_t titleBarColour, float titleSize,
                            uint32_t leftColour, const char* leftTitle, uint32_t rightColour,
                            const char* rightTitle);
void D3DTPrint3DWriteText(unsigned index, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void D3DTPrint3DFitWindow(unsigned index, int which);
int D3DTPrint3DOpenTextWindow(float xPercent, float yPercent, uint32_t charsPerRow,
                              const char* title, const char* body);

// --- Display -------------------------------------------------------------------

void D3DTPrint3DDisplayWindow(unsigned index);
int D3DTPrint3DDrawPanel(unsigned index, uint32_t colour, float z, float x, float y, float width,
                         float height);
void D3DTPrint3DDrawString(unsigned index, float z, float x, float y, float size, uint32_t colour,
                           const char* text);
void D3DTPrint3DRenderStates(int mode);
