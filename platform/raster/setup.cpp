// Triangle setup shared by both rasterisers (see setup.h).
#include "platform/raster/setup.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace raster::detail {

namespace {

// Turns the vertices of a draw call into Triangle records holding the pixel box, edge functions,
// depth plane and texture planes that a rasteriser scans. MakeSetupContext gathers the values that
// stay fixed for a call, and SetupTriangle then fills one record per triangle from them. A
// triangle reaching past the guard band comes back as NeedClip; ClipTriangle cuts it into a
// polygon whose fan pieces go through SetupTriangle again with the facing test switched off.
// Results pass only through the arguments, so the context must be made first and the DrawCall it
// points to must outlive it.
bool Finite(float f) {
    return std::isfinite(f);
}

// Clamping comes before the conversion because turning an out-of-range double into an integer is
// undefined behaviour. The negated comparison is what catches NaN, which ends up as -limit.
int64_t ClampRound(double v, double limit) {
    if (!(v > -limit)) // NaN as well
        v = -limit;
    if (v > limit)
        v = limit;
    return RoundToInt(v);
}

// Filter value -> bilinear? Cubic and anisotropic filters draw as linear.
bool IsLinear(uint32_t f) {
    return f >= filter::Linear;
}

// Number of stages that take part: stages up to (not including) the first
// whose colour operation is DISABLE.
unsigned ActiveStages(const DrawCall& c) {
    // An enabled stage behind a disabled one does not count: operations enabled, DISABLE, enabled
    // give 1. The index is tested before the array is read, so a call with every stage enabled
    // stops at kStages.
    unsigned n = 0;
    while (n < kStages && c.stages[n].colorOp != top::Disable)
        ++n;
    return n;
}

// Plane through three values at the snapped positions (in pixels).
Plane MakePlane(const double xs[3], const double ys[3], double invDet, float a0, float a1,
                float a2) {
    // Solves the two equations d = dx*ex + dy*ey for the gradients by Cramer's rule; invDet is the
    // reciprocal of ex1*ey2 - ex2*ey1. For corners (0,0), (4,0), (0,4) with values 0, 8, 4 the
    // determinant is 16, so dx = 8*4/16 = 2 and dy = 4*4/16 = 1.
    const double ex1 = xs[1] - xs[0], ey1 = ys[1] - ys[0];
    const double ex2 = xs[2] - xs[0], ey2 = ys[2] - ys[0];
    const double d1 = double(a1) - double(a0), d2 = double(a2) - double(a0);
    Plane p;
    p.a0 = a0;
    p.dx = float((d1 * ey2 - d2 * ey1) * invDet);
    p.dy = float((d2 * ex1 - d1 * ex2) * invDet);
    // Exact in single precision: snapped positions are multiples of 1/16 no larger than 16384.
    p.x0 = float(xs[0]);
    p.y0 = float(ys[0]);
    return p;
}

// Chooses between the magnification and the minification filter of a stage
// for the whole triangle: the texel footprint of one pixel step, measured at
// the triangle's centroid, above one texel means minification.
bool ChooseLinear(const Triangle& tri, const StageStates& st, const TextureImage& img,
                  const double xs[3], const double ys[3]) {
    const bool magLinear = IsLinear(st.magFilter), minLinear = IsLinear(st.minFilter);
    if (magLinear == minLinear)
        return magLinear;
    const double cx = (xs[0] + xs[1] + xs[2]) / 3.0, cy = (ys[0] + ys[1] + ys[2]) / 3.0;
    auto at = [&](const Plane& p) { return p.a0 + p.dx * (cx - p.x0) + p.dy * (cy - p.y0); };
    const double w = at(tri.w), s = at(tri.s), t = at(tri.t);
    // Written so that NaN fails too; the divisions below need a positive, finite w.
    if (!(w > 0) || !std::isfinite(w))
        return minLinear;
    const double u = s / w, v = t / w;
    // Quotient rule for u = s/w, scaled from texture units to texels. With w constant at 1, s.dx =
    // 1/128 and a width of 256, one pixel step covers 2 texels.
    const double dudx = (tri.s.dx - u * tri.w.dx) / w * img.Width();
    const double dvdx = (tri.t.dx - v * tri.w.dx) / w * img.Height();
    const double dudy = (tri.s.dy - u * tri.w.dy) / w * img.Width();
    const double dvdy = (tri.t.dy - v * tri.w.dy) / w * img.Height();
    // Squared lengths are compared, which saves the square root; the larger of the x and y steps
    // decides. A footprint of exactly one texel still counts as magnification.
    const double rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    if (!std::isfinite(rho2))
        return minLinear;
    return rho2 <= 1.0 ? magLinear : minLinear;
}

} // namespace

Scissor ComputeScissor(const DrawCall& c) {
    Scissor s;
    // Added in 64 bits so that a large offset plus a large size does not wrap around to a small
    // right or bottom edge.
    const uint64_t vx1 = uint64_t(c.viewport.x) + c.viewport.width;
    const uint64_t vy1 = uint64_t(c.viewport.y) + c.viewport.height;
    uint64_t x1 = std::min<uint64_t>(vx1, c.target.width);
    uint64_t y1 = std::min<uint64_t>(vy1, c.target.height);
    // Depth is read at the same pixel position as colour, so a smaller Z-buffer shrinks the area
    // as well.
    if (UsesDepth(c)) {
        x1 = std::min<uint64_t>(x1, c.depth.width);
        y1 = std::min<uint64_t>(y1, c.depth.height);
    }
    // Limited before the cast so that a huge offset cannot turn negative. The target's size does
    // not limit these two, so a viewport starting beyond it can give x0 >= x1, which SetupTriangle
    // skips as an empty box.
    s.x0 = int32_t(std::min<uint64_t>(c.viewport.x, kMaxTargetSide));
    s.y0 = int32_t(std::min<uint64_t>(c.viewport.y, kMaxTargetSide));
    s.x1 = int32_t(x1);
    s.y1 = int32_t(y1);
    return s;
}

DrawResult Validate(const DrawCall& c) {
    const DrawResult r = ValidateSurfaces(c);
    return r != DrawResult::Ok ? r : ValidateRanges(c);
}

DrawResult ValidateSurfaces(const DrawCall& c) {
    if (!IsValid(c.target))
        return DrawResult::InvalidTarget;
    // A Z-buffer description is looked at only when depth is in use, so whatever it holds is
    // ignored while Z is off.
    if (UsesDepth(c) && !IsValid(c.depth))
        return DrawResult::InvalidTarget;
    return DrawResult::Ok;
}

SetupContext MakeSetupContext(const DrawCall& c) {
    SetupContext ctx;
    // Only the address is kept. Scissor, perspective, depth and stage count are copied out here,
    // so changing those states calls for a new context, while cull mode, textures and stage states
    // are read through the pointer for each triangle.
    ctx.call = &c;
    ctx.scissor = ComputeScissor(c);
    ctx.perspective = c.states.texturePerspective != 0;
    ctx.depth = UsesDepth(c);
    if (ctx.depth)
        ctx.depthScale = ScaleFor(std::popcount(c.depth.zMask));
    ctx.stages = ActiveStages(c);
    return ctx;
}

DepthLayout LayoutOf(const DepthBuffer& z) {
    DepthLayout l;
    l.bytes = z.bytesPerPixel;
    l.mask = z.zMask;
    // countr_zero of 0 is 32, which would be an invalid shift for a 32-bit word, hence the
    // separate case. A mask of 0xffffff00 gives shift 8 and 24 bits.
    l.shift = z.zMask ? std::countr_zero(z.zMask) : 0;
    l.bits = std::popcount(z.zMask);
    return l;
}

SetupResult SetupTriangle(const SetupContext& ctx, const Vertex* a, const Vertex* b,
                          const Vertex* c, const Vertex* provoking, bool cullDecided,
                          Triangle& tri) {
    const DrawCall& call = *ctx.call;
    const Vertex* v[3] = {a, b, c};
    // Unusable values make the triangle draw nothing: a position that is NaN
    // or infinite, and (where they are used) a NaN depth or an rhw that is
    // not a positive number.
    auto unusable = [&](const Vertex* p) {
        // NaN must be refused because std::clamp would pass it through; an infinite z is let by,
        // as the clamp to 0..1 deals with it.
        return (ctx.depth && std::isnan(p->z)) ||
               (ctx.perspective && !(Finite(p->rhw) && p->rhw > 0.0f));
    };
    // Inside the guard band (which rules out NaN and infinities too)? The six
    // tests are combined bitwise, without branches.
    const bool inGuard = (int{InGuard(a->x)} & int{InGuard(a->y)} & int{InGuard(b->x)} &
                          int{InGuard(b->y)} & int{InGuard(c->x)} & int{InGuard(c->y)}) != 0;
    // Slow path: values are checked before NeedClip is returned, so ClipTriangle receives finite
    // positions and, with perspective, positive rhw. Triangles inside the band have the same check
    // later, after the cheaper rejections.
    if (!inGuard) {
        for (const Vertex* p : v)
            if (!Finite(p->x) || !Finite(p->y) || unusable(p))
                return SetupResult::Skip;
        return SetupResult::NeedClip;
    }

    int32_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = Snap(v[i]->x);
        Y[i] = Snap(v[i]->y);
    }
    // Twice the area in units of 1/256 square pixel, exact in integers, so the zero test is
    // reliable. Differences reach 2^19 and products 2^38, which is why the multiplication is done
    // in 64 bits.
    int64_t area2 = int64_t(X[1] - X[0]) * (Y[2] - Y[0]) - int64_t(X[2] - X[0]) * (Y[1] - Y[0]);
    if (area2 == 0)
        return SetupResult::Skip;
    // Positive area: clockwise on screen (y grows downward), a front face.
    if (!cullDecided) {
        // Skipped for clipped pieces: ClipTriangle has judged the whole triangle, and snapping may
        // flip the sign of a thin piece.
        if (call.states.cullMode == cull::CCW && area2 < 0)
            return SetupResult::Skip;
        if (call.states.cullMode == cull::CW && area2 > 0)
            return SetupResult::Skip;
    }
    // Swapping two corners makes the winding clockwise, which the edge functions rely on for a
    // positive inside. The provoking vertex is a separate pointer and is not affected.
    if (area2 < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area2 = -area2;
    }

    // Pixels whose centres may be inside: ceil(min) .. floor(max).
    const int32_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int32_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    // Pixel centres lie on whole coordinates. With minX = 17 and maxX = 48 this gives (17 + 15) >>
    // 4 = 2 and 3 + 1 = 4, so columns 2 and 3 are scanned. The shift rounds down for negative
    // values too.
    tri.x0 = std::max((minX + kSub - 1) >> kSubBits, ctx.scissor.x0);
    tri.x1 = std::min((maxX >> kSubBits) + 1, ctx.scissor.x1);
    tri.y0 = std::max((minY + kSub - 1) >> kSubBits, ctx.scissor.y0);
    tri.y1 = std::min((maxY >> kSubBits) + 1, ctx.scissor.y1);
    if (tri.x0 >= tri.x1 || tri.y0 >= tri.y1)
        return SetupResult::Skip;
    if (unusable(v[0]) || unusable(v[1]) || unusable(v[2]))
        return SetupResult::Skip;

    for (int i = 0; i < 3; ++i) {
        tri.v[i] = v[i];
        tri.X[i] = X[i];
        tri.Y[i] = Y[i];
    }
    tri.flat = provoking;
    tri.area2 = area2;
    for (int k = 0; k < 3; ++k) {
        const int k1 = (k + 1) % 3;
        const int64_t dx = X[k1] - X[k], dy = Y[k1] - Y[k];
        Edge& e = tri.edge[k];
        // A pixel position is multiplied by kSub to reach sub-pixel units, so a and b carry that
        // factor and c does not. An edge from (0,0) to (4,0) pixels has dx = 64, giving b = 1024:
        // E is positive below it, which is the inside.
        e.a = -dy * kSub;
        e.b = dx * kSub;
        e.c = -dx * Y[k] + dy * X[k];
        // Top edge: horizontal with the inside below (runs left to right when
        // clockwise). Left edge: the inside to its right (runs upward).
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        // E is an integer, so taking away 1 rejects exactly the centres with E = 0. A neighbour
        // runs the shared edge the other way and gets the opposite bias, so such a pixel is drawn
        // once.
        e.bias = topLeft ? 0 : 1;
    }

    double xs[3], ys[3];
    // The planes are built from the snapped positions, not the original floats, so that they fit
    // the same triangle as the edges.
    for (int i = 0; i < 3; ++i) {
        xs[i] = double(X[i]) / kSub;
        ys[i] = double(Y[i]) / kSub;
    }
    // area2 is at least 1 here, so det is at least 1/256 and the reciprocal at most 256.
    const double det = double(area2) / double(kSub * kSub);
    const double invDet = 1.0 / det;

    if (ctx.depth) {
        double d[3];
        for (int i = 0; i < 3; ++i) {
            const float z = std::clamp(v[i]->z, 0.0f, 1.0f);
            d[i] = double(z) * double(ctx.depthScale.max);
        }
        const double ex1 = xs[1] - xs[0], ey1 = ys[1] - ys[0];
        const double ex2 = xs[2] - xs[0], ey2 = ys[2] - ys[0];
        const double d1 = d[1] - d[0], d2 = d[2] - d[0];
        double gx = (d1 * ey2 - d2 * ey1) * invDet;
        double gy = (d2 * ex1 - d1 * ex2) * invDet;
        const double lim = double(kMaxDepthGradient);
        // Bounds the 64-bit sums in DepthPlane::Raw: a box inside the guard band spans at most
        // 2^15 steps, so each product stays within 2^55.
        gx = std::clamp(gx, -lim, lim);
        gy = std::clamp(gy, -lim, lim);
        DepthPlane& dp = tri.depth;
        dp.x0 = tri.x0;
        dp.y0 = tri.y0;
        dp.max = ctx.depthScale.max;
        dp.dx = RoundToInt(gx);
        dp.dy = RoundToInt(gy);
        // The plane is anchored at the corner of the pixel box, which may lie outside the
        // triangle, so ref can fall outside 0..max; DepthPlane::At clamps per pixel.
        dp.ref = ClampRound(d[0] + gx * (tri.x0 - xs[0]) + gy * (tri.y0 - ys[0]), 0x1p52);
    }

    bool needCoords = false;
    for (unsigned k = 0; k < kStages; ++k) {
        StageSampling& st = tri.stage[k];
        // The caller reuses one Triangle for the whole call, so each stage is reset, including
        // those that take no part.
        st = StageSampling{};
        if (k >= ctx.stages)
            continue;
        const TextureImage* img = call.textures[k];
        st.textured = img && !img->Empty();
        st.image = st.textured ? img : nullptr;
        // Only the low 16 bits select the coordinate set; the upper half is ignored.
        st.coords = (call.stages[k].texCoordIndex & 0xffff) == 0;
        st.addressU = call.stages[k].addressU;
        st.addressV = call.stages[k].addressV;
        needCoords |= st.textured && st.coords;
    }
    // When no stage needs them, w, s and t keep whatever an earlier triangle left, so they may be
    // read only for a stage with both textured and coords set.
    if (needCoords) {
        float w[3], s[3], t[3];
        for (int i = 0; i < 3; ++i) {
            if (ctx.perspective) {
                w[i] = v[i]->rhw;
                s[i] = v[i]->tu * v[i]->rhw;
                t[i] = v[i]->tv * v[i]->rhw;
            } else {
                w[i] = 1.0f;
                s[i] = v[i]->tu;
                t[i] = v[i]->tv;
            }
        }
        tri.w = MakePlane(xs, ys, invDet, w[0], w[1], w[2]);
        tri.s = MakePlane(xs, ys, invDet, s[0], s[1], s[2]);
        tri.t = MakePlane(xs, ys, invDet, t[0], t[1], t[2]);
    }
    // A second pass, because ChooseLinear reads the w, s and t planes made just above.
    for (unsigned k = 0; k < kStages; ++k) {
        StageSampling& st = tri.stage[k];
        if (!st.textured)
            continue;
        const StageStates& ss = call.stages[k];
        // Constant coordinates have no footprint, so the magnification filter applies.
        if (!st.coords)
            st.linear = IsLinear(ss.magFilter);
        else
            st.linear = ChooseLinear(tri, ss, *st.image, xs, ys);
    }
    return SetupResult::Draw;
}

namespace {

// A vertex during clipping: position and every interpolated value.
struct ClipVertex {
    // With perspective, s and t hold the coordinates times rhw, which vary linearly across the
    // screen and so may be interpolated along an edge.
    double x, y, z, w, s, t;
    double col[8]; // diffuse a r g b, specular a r g b (0..255)
};

ClipVertex ToClip(const Vertex& v, bool perspective) {
    ClipVertex c;
    c.x = v.x;
    c.y = v.y;
    c.z = v.z;
    if (perspective) {
        c.w = v.rhw;
        c.s = double(v.tu) * v.rhw;
        c.t = double(v.tv) * v.rhw;
    } else {
        c.w = v.rhw;
        c.s = v.tu;
        c.t = v.tv;
    }
    for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the top down: 0x80ff0000 becomes 128, 255, 0, 0.
        c.col[i] = double((v.diffuse >> (24 - 8 * i)) & 0xff);
        c.col[4 + i] = double((v.specular >> (24 - 8 * i)) & 0xff);
    }
    return c;
}

uint32_t PackColour(const double* ch) {
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
        const double c = std::clamp(std::nearbyint(ch[i]), 0.0, 255.0);
        r |= uint32_t(c) << (24 - 8 * i);
    }
    return r;
}

Vertex FromClip(const ClipVertex& c, bool perspective) {
    Vertex v;
    v.x = float(c.x);
    v.y = float(c.y);
    v.z = float(c.z);
    v.rhw = float(c.w);
    if (perspective) {
        // Undoes the multiplication in ToClip. w is positive here, since it is interpolated
        // between rhw values that SetupTriangle has found positive.
        v.tu = float(c.s / c.w);
        v.tv = float(c.t / c.w);
    } else {
        v.tu = float(c.s);
        v.tv = float(c.t);
    }
    v.diffuse = PackColour(c.col);
    v.specular = PackColour(c.col + 4);
    return v;
}

// Intersection of segment p-q with the line coord(axis) == value. The end
// points are taken in a fixed order so that the same segment gives the same
// point whichever triangle it belongs to.
ClipVertex Intersect(const ClipVertex& a, const ClipVertex& b, int axis, double value) {
    const bool swap = (a.x > b.x) || (a.x == b.x && a.y > b.y);
    const ClipVertex& p = swap ? b : a;
    const ClipVertex& q = swap ? a : b;
    const double pc = axis == 0 ? p.x : p.y, qc = axis == 0 ? q.x : q.y;
    // The divisor is not zero, because ClipTriangle calls this only for an edge with one end
    // inside the bound and the other outside.
    const double f = (value - pc) / (qc - pc);
    auto lerp = [f](double u, double v) { return u + f * (v - u); };
    ClipVertex r;
    // The clipped coordinate is set to the bound itself. An interpolated one could round to just
    // outside, and SetupTriangle would then answer NeedClip again and the piece would be lost.
    r.x = axis == 0 ? value : lerp(p.x, q.x);
    r.y = axis == 1 ? value : lerp(p.y, q.y);
    r.z = lerp(p.z, q.z);
    r.w = lerp(p.w, q.w);
    r.s = lerp(p.s, q.s);
    r.t = lerp(p.t, q.t);
    for (int i = 0; i < 8; ++i)
        r.col[i] = lerp(p.col[i], q.col[i]);
    return r;
}

} // namespace

int ClipTriangle(const SetupContext& ctx, const Vertex* a, const Vertex* b, const Vertex* c,
                 Vertex out[kMaxClipVertices]) {
    const DrawCall& call = *ctx.call;
    // Computed from the unsnapped positions in double precision, as Snap holds only inside the
    // guard band. The sign has the same meaning as in SetupTriangle.
    const double area = (double(b->x) - a->x) * (double(c->y) - a->y) -
                        (double(c->x) - a->x) * (double(b->y) - a->y);
    if (!(area != 0.0) || !std::isfinite(area))
        return 0;
    if (call.states.cullMode == cull::CCW && area < 0)
        return 0;
    if (call.states.cullMode == cull::CW && area > 0)
        return 0;

    // Each pass reads one buffer and writes the other. A convex polygon gains at most one corner
    // per plane, so 3 + 4 = 7 corners fit.
    ClipVertex buf[2][kMaxClipVertices];
    int n = 3;
    buf[0][0] = ToClip(*a, ctx.perspective);
    buf[0][1] = ToClip(*b, ctx.perspective);
    buf[0][2] = ToClip(*c, ctx.perspective);
    int cur = 0;
    const double g = kGuard;
    // Planes: x >= -g, x <= g, y >= -g, y <= g.
    for (int plane = 0; plane < 4 && n > 0; ++plane) {
        // Planes 0 and 1 bound x, 2 and 3 bound y; even ones are the lower bound. Plane 2 gives
        // axis 1, sign 1 and bound -g, that is y >= -g.
        const int axis = plane / 2;
        const double sign = (plane % 2) ? -1.0 : 1.0;
        const double bound = -sign * g;
        auto inside = [&](const ClipVertex& p) {
            const double v = axis == 0 ? p.x : p.y;
            // Points on the bound count as inside, in agreement with InGuard.
            return sign > 0 ? v >= bound : v <= bound;
        };
        const ClipVertex* in = buf[cur];
        ClipVertex* o = buf[cur ^ 1];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& p = in[i];
            // Walks the edges p to q, the last one closing the polygon, and emits the end point q
            // if it is inside, preceded by the crossing when the edge enters. With one of three
            // corners outside, the result has 4 corners in the original winding order.
            const ClipVertex& q = in[(i + 1) % n];
            const bool pin = inside(p), qin = inside(q);
            if (pin && qin) {
                o[m++] = q;
            } else if (pin && !qin) {
                o[m++] = Intersect(p, q, axis, bound);
            } else if (!pin && qin) {
                o[m++] = Intersect(p, q, axis, bound);
                o[m++] = q;
            }
        }
        n = m;
        cur ^= 1;
    }
    if (n < 3)
        return 0;
    // cur was flipped after the last plane, so it names the buffer with the final polygon. The
    // corner order is kept, which lets the caller draw it as a fan around out[0].
    for (int i = 0; i < n; ++i)
        out[i] = FromClip(buf[cur][i], ctx.perspective);
    return n;
}

} // namespace raster::detail
