// Drawing a text window over the scene: the title bar and the body as
// nine-slice panels cut from the 16 x 16 panel textures, and every string as
// one indexed draw of glyph quads from the font atlas, clipped at the window's
// right and bottom edges. The device's states are saved before and put back
// after, so the scene around the window is not disturbed.
//
// Layout of a window, in virtual units: the title bar is b high (0 when the
// title is hidden, else 24 for the small font or titleSize x 23.5 + 16), the
// titles' pens start 7 below its top, 6 in from the left (the right title
// ends 6 in from the right edge, but never starts left of titleRightMinX), the
// body panel follows below the title bar, and body row k starts at
// y + b + 6 + k x (12 for the small font, else textSize x 29).
#include "overlay/font.h"
#include "overlay/overlay.h"
#include "platform/win32/win32.h"

namespace {

constexpr DWORD kVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Nine-slice panel: the offset of each vertex from the panel's top-left
// corner, as (fraction of the size + units), and its texel in the 16 x 16
// panel texture. Corners are 6 units square.
struct PanelVertex {
    float xOfWidth, xUnits, yOfHeight, yUnits;
    float s, t;
};
constexpr PanelVertex kPanelVertices[16] = {
    {0, 0, 0, 0, 0, 0},     {0, 0, 0, 6, 0, 6},    {0, 6, 0, 0, 6, 0},    {0, 6, 0, 6, 6, 6},
    {1, -6, 0, 0, 10, 0},   {1, -6, 0, 6, 10, 6},  {1, 0, 0, 0, 16, 0},   {1, 0, 0, 6, 16, 6},
    {1, -6, 1, -6, 10, 10}, {1, 0, 1, -6, 16, 10}, {1, -6, 1, 0, 10, 16}, {1, 0, 1, 0, 16, 16},
    {0, 6, 1, 0, 6, 16},    {0, 6, 1, -6, 6, 10},  {0, 0, 1, 0, 0, 16},   {0, 0, 1, -6, 0, 10},
};
// Not const: DrawIndexedPrimitive takes a writable pointer. Never written.
WORD kPanelIndices[54] = {0,  2,  1,  2,  3,  1,  2,  4,  3,  4, 5,  3,  4, 6,  5,  6, 7,  5,
                          5,  7,  8,  7,  9,  8,  8,  9,  10, 9, 11, 10, 8, 10, 12, 8, 12, 13,
                          13, 12, 14, 13, 14, 15, 13, 15, 3,  1, 3,  15, 3, 5,  13, 5, 8,  13};

// The states the overlay changes, saved by D3DTPrint3DRenderStates(0).
struct SavedStates {
    IDirectDrawSurface7* texture;
    DWORD texCoordIndex;
    DWORD colorOp[2];
    DWORD alphaOp[2];
    DWORD colorArg1, colorArg2, alphaArg1, alphaArg2;
    DWORD magFilter, minFilter;
    DWORD fogEnable, zEnable, zFunc, specularEnable, alphaBlendEnable, srcBlend, destBlend,
        shadeMode;
};
SavedStates Saved;

D3DTLVERTEX Vertex(float x, float y, float z, uint32_t colour, float tu, float tv) {
    return D3DTLVERTEX{x, y, z, 1.0f - z, colour, 0, tu, tv};
}

// Title bar height in virtual units.
float TitleBarHeight(const TextWindow& w) {
    if (!(w.flags & TW_TITLE_VISIBLE))
        return 0.0f;
    return w.titleSize < 0.0f ? 24.0f : w.titleSize * 23.5f + 16.0f;
}

} // namespace

void D3DTPrint3DRenderStates(int mode) {
    IDirect3DDevice7* d = Overlay.device;
    if (d == nullptr)
        return;
    if (mode == 0) {
        // The reference GetTexture adds is let go at once; the pointer only
        // serves to put the texture back.
        Saved.texture = nullptr;
        d->GetTexture(0, &Saved.texture);
        if (Saved.texture != nullptr)
            Saved.texture->Release();
        d->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX, &Saved.texCoordIndex);
        d->GetTextureStageState(0, D3DTSS_COLOROP, &Saved.colorOp[0]);
        d->GetTextureStageState(1, D3DTSS_COLOROP, &Saved.colorOp[1]);
        d->GetTextureStageState(0, D3DTSS_ALPHAOP, &Saved.alphaOp[0]);
        d->GetTextureStageState(1, D3DTSS_ALPHAOP, &Saved.alphaOp[1]);
        d->GetTextureStageState(0, D3DTSS_COLORARG1, &Saved.colorArg1);
        d->GetTextureStageState(0, D3DTSS_COLORARG2, &Saved.colorArg2);
        d->GetTextureStageState(0, D3DTSS_ALPHAARG1, &Saved.alphaArg1);
        d->GetTextureStageState(0, D3DTSS_ALPHAARG2, &Saved.alphaArg2);
        d->GetTextureStageState(0, D3DTSS_MAGFILTER, &Saved.magFilter);
        d->GetTextureStageState(0, D3DTSS_MINFILTER, &Saved.minFilter);
        d->GetRenderState(D3DRENDERSTATE_FOGENABLE, &Saved.fogEnable);
        d->GetRenderState(D3DRENDERSTATE_ZENABLE, &Saved.zEnable);
        d->GetRenderState(D3DRENDERSTATE_ZFUNC, &Saved.zFunc);
        d->GetRenderState(D3DRENDERSTATE_SPECULARENABLE, &Saved.specularEnable);
        d->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &Saved.alphaBlendEnable);
        d->GetRenderState(D3DRENDERSTATE_SRCBLEND, &Saved.srcBlend);
        d->GetRenderState(D3DRENDERSTATE_DESTBLEND, &Saved.destBlend);
        d->GetRenderState(D3DRENDERSTATE_SHADEMODE, &Saved.shadeMode);

        // Texture times diffuse for colour and alpha, filtered; blended over
        // the scene, always passing the depth test.
        d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        d->SetRenderState(D3DRENDERSTATE_FOGENABLE, FALSE);
        d->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, FALSE);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
    } else if (mode == 1) {
        d->SetRenderState(D3DRENDERSTATE_ZENABLE, Saved.zEnable);
        d->SetRenderState(D3DRENDERSTATE_ZFUNC, Saved.zFunc);
        d->SetRenderState(D3DRENDERSTATE_FOGENABLE, Saved.fogEnable);
        d->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, Saved.specularEnable);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, Saved.alphaBlendEnable);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, Saved.srcBlend);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, Saved.destBlend);
        d->SetRenderState(D3DRENDERSTATE_SHADEMODE, Saved.shadeMode);
        d->SetTexture(0, Saved.texture);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, Saved.texCoordIndex);
        d->SetTextureStageState(0, D3DTSS_COLOROP, Saved.colorOp[0]);
        d->SetTextureStageState(1, D3DTSS_COLOROP, Saved.colorOp[1]);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, Saved.alphaOp[0]);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, Saved.alphaOp[1]);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, Saved.colorArg1);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, Saved.colorArg2);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, Saved.alphaArg1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, Saved.alphaArg2);
        d->SetTextureStageState(0, D3DTSS_MINFILTER, Saved.minFilter);
        d->SetTextureStageState(0, D3DTSS_MAGFILTER, Saved.magFilter);
    }
}

int D3DTPrint3DDrawPanel(unsigned index, uint32_t colour, float z, float x, float y, float width,
                         float height) {
    if (!Overlay.ready || (colour & 0xFF000000) == 0 || index >= MAX_WINDOWS)
        return 0;
    D3DTLVERTEX vertices[16];
    for (int i = 0; i < 16; ++i) {
        const PanelVertex& p = kPanelVertices[i];
        vertices[i] = Vertex((x + p.xOfWidth * width + p.xUnits) * Overlay.scaleX,
                             (y + p.yOfHeight * height + p.yUnits) * Overlay.scaleY, z, colour,
                             p.s / 16.0f, 1.0f - p.t / 16.0f);
    }
    const uint32_t flags = TextWindows[index].flags;
    const int opaque = (flags & TW_OPAQUE) || !Overlay.zAlwaysSupported ? 1 : 0;
    IDirect3DDevice7* d = Overlay.device;
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, opaque ? FALSE : TRUE);
    const int slot = 1 + 2 * opaque + ((flags & TW_PLAIN_PANEL) ? 1 : 0);
    d->SetTexture(0, Overlay.textures[slot]);
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kVertexFormat, vertices, 16, kPanelIndices, 54, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    return 1;
}

void D3DTPrint3DDrawString(unsigned index, float z, float x, float y, float size, uint32_t colour,
                           const char* text) {
    if (!Overlay.ready || text == nullptr)
        return;

    // Metrics: a positive size scales the large font; 0 takes the large
    // font's glyphs at the small font's scale; a negative size is the small
    // font.
    const bool large = size >= 0.0f;
    const GlyphTables& g = OverlayFont.GlyphTable;
    const float* tableU = large ? g.LargeU : g.SmallU;
    const float* tableV = large ? g.LargeV : g.SmallV;
    const float* tableW = large ? g.LargeW : g.SmallW;
    const float kx =
        large && size > 0.0f ? Overlay.scaleX * size * 255.0f : Overlay.scaleX * 255.0f;
    const float ky = large && size > 0.0f ? Overlay.scaleY * size * 27.0f : Overlay.scaleY * 12.0f;
    const float spaceAdvance =
        large && size > 0.0f ? Overlay.scaleX * size * 10.0f : Overlay.scaleX * 5.0f;
    const float vTopOffset = large ? 0.004347826f : 0.0001f;
    const float vHeight = large ? 29.0f / 255.0f : 12.0f / 255.0f;
    const float vCutHeight = large ? 28.0f / 255.0f : 12.0f / 255.0f;

    float penX = x * Overlay.scaleX, penY = y * Overlay.scaleY;
    const float lineStart = penX;

    if (index >= MAX_WINDOWS)
        return;
    const TextWindow& w = TextWindows[index];
    if (index != 0 && !(w.flags & TW_IN_USE))
        return;

    float clipRight = 0.0f, clipBottom = 0.0f;
    const bool clip = index != 0;
    if (clip) {
        clipRight = Overlay.scaleX * (w.x + w.width - 6.0f);
        clipBottom = Overlay.scaleY * (w.y + w.height + 9.0f);
        if (w.flags & TW_TITLE_VISIBLE)
            clipBottom +=
                w.titleSize > 0.0f ? Overlay.scaleY * w.titleSize * 25.0f : Overlay.scaleY * 8.0f;
    }

    D3DTLVERTEX* quad = Overlay.vertexStore;
    int quads = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (int walked = 0; *p != '\0' && walked < MAX_QUADS; ++p, ++walked) {
        const unsigned char c = *p;
        if (c == ' ') {
            penX += spaceAdvance;
            continue;
        }
        if (c == '\n') {
            penX = lineStart;
            penY += ky;
            continue;
        }
        const float u = tableU[c], vTop = tableV[c] - vTopOffset, tw = tableW[c];
        const float glyphWidth = kx * tw;
        float drawnWidth = glyphWidth, texWidth = tw, drawnHeight = ky, texHeight = vHeight;
        bool skip = false;
        if (clip) {
            if (penX > clipRight || penY > clipBottom) {
                skip = true;
            } else {
                if (penX < clipRight && clipRight < penX + glyphWidth) {
                    drawnWidth = clipRight - penX;
                    texWidth = tw * drawnWidth / glyphWidth;
                }
                if (penY < clipBottom && clipBottom < penY + ky) {
                    drawnHeight = clipBottom - penY;
                    texHeight = drawnHeight / ky * vCutHeight;
                }
            }
        }
        if (!skip) {
            quad[0] = Vertex(penX, penY, z, colour, u, vTop);
            quad[1] = Vertex(penX + drawnWidth, penY, z, colour, u + texWidth, vTop);
            quad[2] = Vertex(penX, penY + drawnHeight, z, colour, u, vTop - texHeight);
            quad[3] = Vertex(penX + drawnWidth, penY + drawnHeight, z, colour, u + texWidth,
                             vTop - texHeight);
            quad += 4;
            ++quads;
        }
        // Digits all advance by the width of '0'.
        penX += (c >= '0' && c <= '9') ? kx * tableW[unsigned{'0'}] : glyphWidth;
    }

    Overlay.device->SetTexture(0, Overlay.textures[FONT_TEXTURE]);
    if (quads >= 1)
        Overlay.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kVertexFormat, Overlay.vertexStore,
                                             4 * quads, Overlay.quadIndices, 6 * quads, 0);
}

void D3DTPrint3DDisplayWindow(unsigned index) {
    if (!Overlay.ready) {
        OutputDebugStringA("D3DTPrint3DDisplayWindow : You must call D3DTPrint3DSetTextures() at "
                           "least ONCE\nbefore using this function!!!\n");
        return;
    }
    if (index >= MAX_WINDOWS)
        return;
    const TextWindow& w = TextWindows[index];

    D3DTPrint3DRenderStates(0);
    float b = 0.0f;
    if (w.flags & TW_TITLE_VISIBLE) {
        b = TitleBarHeight(w);
        if (!(w.flags & TW_NO_PANELS))
            D3DTPrint3DDrawPanel(index, w.titleBarColour, 0.0f, w.x, w.y, w.width, b);
        D3DTPrint3DDrawString(index, 0.0f, w.x + 6.0f, w.y + 7.0f, w.titleSize, w.titleLeftColour,
                              w.titleLeft);
        float r = w.width - D3DTPrint3DMeasureString(w.titleSize, w.titleRight) - 6.0f;
        if (r < w.titleRightMinX)
            r = w.titleRightMinX;
        D3DTPrint3DDrawString(index, 0.0f, w.x + r, w.y + 7.0f, w.titleSize, w.titleRightColour,
                              w.titleRight);
    }
    if (w.flags & TW_BODY_VISIBLE) {
        if (!(w.flags & TW_NO_PANELS))
            D3DTPrint3DDrawPanel(index, w.bodyColour, 0.0f, w.x, w.y + b, w.width, w.height);
        const float pitch = w.textSize < 0.0f ? 12.0f : w.textSize * 29.0f;
        for (uint32_t k = 0; k < w.lineCount; ++k) {
            D3DTPrint3DDrawString(index, 0.0f, w.x + 6.0f, w.y + b + 6.0f + k * pitch, w.textSize,
                                  w.textColour, w.text + k * w.lineLength);
        }
    }
    D3DTPrint3DRenderStates(1);
}
