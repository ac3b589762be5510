// Meshing of swept surfaces: rings spaced evenly in arc length along the
// surface, segments evenly in angle, poles closing open ends, normals averaged
// from the faces around each vertex, and the part fitted to its box.
//
// A part's vertex count is matched by emitting its quad rows in bands that each
// carry their own copy of their boundary rings. Copies share position and normal
// exactly, so the surface stays closed and smooth across band seams.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/modelgen/model.h"

namespace modelgen {

double Length(V3 a) {
    return std::sqrt(Dot(a, a));
}

V3 Normalised(V3 a) {
    const double l = Length(a);
    return l > 0.0 ? a * (1.0 / l) : a;
}

namespace {

constexpr double Pi = 3.14159265358979323846;

// A meshed piece before banding: rings of nu points, poles for open spines.
struct Grid {
    int nu = 0;
    int nv = 0;
    bool loop = false;
    std::vector<V3> points; // nv * nu ring points, then pole 0 and pole 1 if open
    std::vector<V3> normals;
    bool flipped = false; // triangles reversed so that they face outward

    int Ring(int k, int j) const { return k * nu + ((j % nu) + nu) % nu; }
    int Pole(int end) const { return nv * nu + end; }
};

struct Frame {
    V3 origin, n, b;
};

Frame FrameAt(const Sweep& s, double t) {
    if (s.upright) {
        return {s.spine(t), V3{1, 0, 0}, V3{0, 1, 0}};
    }
    const double h = 1e-4;
    const double t0 = s.loop ? t - h : std::max(0.0, t - h);
    const double t1 = s.loop ? t + h : std::min(1.0, t + h);
    const V3 tangent = Normalised(s.spine(t1) - s.spine(t0));
    const V3 n = Normalised(Cross(s.ref, tangent));
    const V3 b = Cross(tangent, n);
    return {s.spine(t), n, b};
}

double SignedPower(double v, double e) {
    const double m = std::pow(std::fabs(v), e);
    return v < 0.0 ? -m : m;
}

V3 SurfacePoint(const Sweep& s, double t, double theta) {
    const Frame f = FrameAt(s, t);
    const Section c = s.section(t);
    const double ct = std::cos(theta), st = std::sin(theta);
    const double e = 2.0 / (st < 0.0 && c.pBottom > 0.0 ? c.pBottom : c.p);
    const double x = c.a * SignedPower(ct, e);
    const double y = (st >= 0.0 ? c.bTop : c.bBottom) * SignedPower(st, e) + c.offB;
    return f.origin + f.n * x + f.b * y;
}

// Places `count` samples along a finely sampled curve so that each step covers
// an equal share of a measure mixing length and turning: straight stretches get
// few samples, tight bends (rounded ends, thin edges) many. With `closed` the
// curve wraps and the samples start at its first point; otherwise they lie
// strictly between its ends. Returns the sample positions as fractions 0..1 of
// the fine sampling.
std::vector<double> EvenSpacing(const std::vector<std::vector<V3>>& curves, bool closed,
                                int count) {
    const size_t fine = curves[0].size();
    const size_t steps = closed ? fine : fine - 1;
    std::vector<double> length(steps, 0.0), turn(steps, 0.0);
    for (const std::vector<V3>& c : curves) {
        for (size_t i = 0; i < steps; ++i) {
            const V3 d = c[(i + 1) % fine] - c[i];
            length[i] += Length(d);
            const size_t prev = closed ? (i + steps - 1) % steps : (i == 0 ? 0 : i - 1);
            const V3 e = c[(prev + 1) % fine] - c[prev];
            const double cosine = Dot(Normalised(d), Normalised(e));
            turn[i] += std::acos(std::clamp(cosine, -1.0, 1.0));
        }
    }
    double totalLength = 0.0, totalTurn = 0.0;
    for (size_t i = 0; i < steps; ++i) {
        totalLength += length[i];
        totalTurn += turn[i];
    }
    const double turnWeight = 1.5;
    std::vector<double> measure(steps + 1, 0.0);
    for (size_t i = 0; i < steps; ++i) {
        measure[i + 1] = measure[i] + length[i] / std::max(1e-12, totalLength) +
                         turnWeight * turn[i] / std::max(1e-12, totalTurn);
    }
    std::vector<double> out;
    const int divisions = closed ? count : count + 1;
    for (int k = closed ? 0 : 1; k <= (closed ? count - 1 : count); ++k) {
        const double target = measure[steps] * double(k) / divisions;
        const auto it = std::lower_bound(measure.begin(), measure.end(), target);
        const size_t i = std::max<size_t>(1, size_t(it - measure.begin()));
        const double f = (target - measure[i - 1]) / std::max(1e-12, measure[i] - measure[i - 1]);
        out.push_back((double(i - 1) + f) / double(steps));
    }
    return out;
}

// Ring parameters along the spine, from the meridians at four angles.
std::vector<double> RingParameters(const Sweep& s, int nv) {
    const int fine = 4000;
    std::vector<std::vector<V3>> meridians(4);
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i <= (s.loop ? fine - 1 : fine); ++i) {
            meridians[size_t(a)].push_back(SurfacePoint(s, double(i) / fine, a * Pi / 2));
        }
    }
    return EvenSpacing(meridians, s.loop, nv);
}

// Segment angles round the section, from the section half-way along.
std::vector<double> SegmentAngles(const Sweep& s, int nu) {
    const int fine = 4000;
    std::vector<std::vector<V3>> section(1);
    for (int i = 0; i < fine; ++i) {
        section[0].push_back(SurfacePoint(s, 0.5, 2 * Pi * i / fine));
    }
    std::vector<double> angles = EvenSpacing(section, true, nu);
    for (double& a : angles) {
        a *= 2 * Pi;
    }
    return angles;
}

// Mean circumference over mean length of a piece, to choose square-ish quads.
double Aspect(const Sweep& s) {
    double circumference = 0.0;
    const int samples = 16;
    for (int i = 1; i < samples; ++i) {
        const double t = double(i) / samples;
        V3 prev = SurfacePoint(s, t, 0.0);
        for (int j = 1; j <= 64; ++j) {
            const V3 p = SurfacePoint(s, t, 2 * Pi * j / 64);
            circumference += Length(p - prev);
            prev = p;
        }
    }
    circumference /= (samples - 1);
    double length = 0.0;
    V3 prev = SurfacePoint(s, 0.0, 0.0);
    for (int i = 1; i <= 400; ++i) {
        const V3 p = SurfacePoint(s, double(i) / 400, 0.0);
        length += Length(p - prev);
        prev = p;
    }
    V3 prevOpposite = SurfacePoint(s, 0.0, Pi);
    double opposite = 0.0;
    for (int i = 1; i <= 400; ++i) {
        const V3 p = SurfacePoint(s, double(i) / 400, Pi);
        opposite += Length(p - prevOpposite);
        prevOpposite = p;
    }
    return circumference / std::max(1e-9, 0.5 * (length + opposite));
}

Grid MeshPiece(const Sweep& s, int nu, int nv) {
    Grid g;
    g.nu = nu;
    g.nv = nv;
    g.loop = s.loop;
    const std::vector<double> ts = RingParameters(s, nv);
    const std::vector<double> angles = SegmentAngles(s, nu);
    for (int k = 0; k < nv; ++k) {
        for (int j = 0; j < nu; ++j) {
            g.points.push_back(SurfacePoint(s, ts[size_t(k)], angles[size_t(j)]));
        }
    }
    if (!s.loop) {
        g.points.push_back(FrameAt(s, 0.0).origin + FrameAt(s, 0.0).b * s.section(0.0).offB);
        g.points.push_back(FrameAt(s, 1.0).origin + FrameAt(s, 1.0).b * s.section(1.0).offB);
        return g;
    }
    // A ring wraps both ways; its rows are laid along the spine instead, so that
    // its strips run the whole way round.
    Grid t;
    t.nu = nv;
    t.nv = nu;
    t.loop = true;
    for (int j = 0; j < nu; ++j) {
        for (int k = 0; k < nv; ++k) {
            t.points.push_back(g.points[size_t(k * nu + j)]);
        }
    }
    return t;
}

// The triangles of a piece in logical (grid) indices, oriented consistently:
// quads split along their shorter diagonal, fans at the poles.
std::vector<int> GridTriangles(const Grid& g) {
    std::vector<int> tris;
    auto add = [&](int a, int b, int c) {
        if (g.flipped) {
            tris.insert(tris.end(), {a, c, b});
        } else {
            tris.insert(tris.end(), {a, b, c});
        }
    };
    // Every quad of a row is split along the same diagonal (the one shorter over
    // the row), so that strips can run along the row.
    const int rows = g.loop ? g.nv : g.nv - 1;
    for (int k = 0; k < rows; ++k) {
        const int k1 = (k + 1) % g.nv;
        double ac = 0.0, bd = 0.0;
        for (int j = 0; j < g.nu; ++j) {
            ac += Length(g.points[g.Ring(k, j)] - g.points[g.Ring(k1, j + 1)]);
            bd += Length(g.points[g.Ring(k, j + 1)] - g.points[g.Ring(k1, j)]);
        }
        for (int j = 0; j < g.nu; ++j) {
            const int a = g.Ring(k, j), b = g.Ring(k, j + 1), c = g.Ring(k1, j + 1),
                      d = g.Ring(k1, j);
            if (ac <= bd) {
                add(a, b, c);
                add(a, c, d);
            } else {
                add(a, b, d);
                add(b, c, d);
            }
        }
    }
    if (!g.loop) {
        for (int j = 0; j < g.nu; ++j) {
            add(g.Pole(0), g.Ring(0, j + 1), g.Ring(0, j));
            add(g.Ring(g.nv - 1, j), g.Ring(g.nv - 1, j + 1), g.Pole(1));
        }
    }
    return tris;
}

void OrientAndComputeNormals(Grid& g) {
    g.flipped = false;
    std::vector<int> tris = GridTriangles(g);
    double volume = 0.0;
    for (size_t i = 0; i < tris.size(); i += 3) {
        volume += Dot(g.points[tris[i]], Cross(g.points[tris[i + 1]], g.points[tris[i + 2]]));
    }
    // Outward faces have a positive signed volume: with the camera's left-handed
    // view and y down on screen, (b - a) x (c - a) pointing at the viewer is a
    // clockwise triangle on screen.
    if (volume < 0.0) {
        g.flipped = true;
        tris = GridTriangles(g);
    }
    g.normals.assign(g.points.size(), V3{0, 0, 0});
    for (size_t i = 0; i < tris.size(); i += 3) {
        const V3 a = g.points[tris[i]], b = g.points[tris[i + 1]], c = g.points[tris[i + 2]];
        const V3 faceNormal = Cross(b - a, c - a); // length is twice the area
        for (int k = 0; k < 3; ++k) {
            g.normals[tris[i + k]] = g.normals[tris[i + k]] + faceNormal;
        }
    }
    for (V3& n : g.normals) {
        n = Normalised(n);
    }
}

// Rows of quads grouped in bands of `band` rows; each band its own ring copies.
uint32_t BandedVertexCount(const Grid& g, int band) {
    const int rows = g.loop ? g.nv : g.nv - 1;
    const int bands = (rows + band - 1) / band;
    return uint32_t(g.nu * (rows + bands) + (g.loop ? 0 : 2));
}

void EmitBanded(const Grid& g, int band, Mesh& mesh) {
    const std::vector<int> logical = GridTriangles(g);
    const int rows = g.loop ? g.nv : g.nv - 1;
    // Which band each triangle belongs to: quads by row, fans to the end bands.
    std::vector<int> triBand;
    for (int k = 0; k < rows; ++k) {
        for (int j = 0; j < 2 * g.nu; ++j) {
            triBand.push_back(k / band);
        }
    }
    const int lastBand = (rows - 1) / band;
    if (!g.loop) {
        for (int j = 0; j < g.nu; ++j) {
            triBand.push_back(0);
            triBand.push_back(lastBand);
        }
    }
    // Vertex copies per (band, logical vertex).
    std::vector<std::vector<int>> copy(size_t(lastBand + 1), std::vector<int>(g.points.size(), -1));
    auto emit = [&](int b, int logicalIndex) {
        int& slot = copy[size_t(b)][size_t(logicalIndex)];
        if (slot < 0) {
            slot = int(mesh.positions.size() / 3);
            const V3 p = g.points[size_t(logicalIndex)];
            const V3 n = g.normals[size_t(logicalIndex)];
            mesh.positions.insert(mesh.positions.end(), {float(p.x), float(p.y), float(p.z)});
            mesh.normals.insert(mesh.normals.end(), {float(n.x), float(n.y), float(n.z)});
        }
        return slot;
    };
    // Emit band by band so each band's vertices are contiguous.
    for (int b = 0; b <= lastBand; ++b) {
        for (size_t t = 0; t < triBand.size(); ++t) {
            if (triBand[t] != b) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                mesh.triangles.push_back(uint16_t(emit(b, logical[3 * t + k])));
            }
        }
    }
}

struct Resolution {
    int nu, nv;
};

Resolution ChooseResolution(const Sweep& s, double triangles) {
    // Triangles = 2 nu nv for both open (with fans) and looped pieces.
    const double aspect = Aspect(s);
    if (s.loop) {
        // A thin ring: few segments round its section, many along it.
        const int nu = 8;
        return {nu, std::max(3, int(std::lround(triangles / (2.0 * nu))))};
    }
    // At least 12 segments round a section, more round a flat one, so that
    // thin parts and the edges of blades stay round.
    const Section mid = s.section(0.5);
    const double flatness = std::max({mid.a, mid.bTop, mid.bBottom}) /
                            std::max(1e-9, std::min({mid.a, mid.bTop, mid.bBottom}));
    const int fewest = int(std::lround(12.0 * std::sqrt(std::max(1.0, flatness))));
    int nu = std::max(fewest, int(std::lround(std::sqrt(triangles * aspect / 2.0))));
    int nv = std::max(s.loop ? 3 : 2, int(std::lround(triangles / (2.0 * nu))));
    return {nu, nv};
}

// Maps every point of the part linearly, per axis, onto the box (minus a small
// margin), so the part fills its box exactly.
void FitToBox(std::vector<Grid>& grids, const Box& box) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const Grid& g : grids) {
        for (const V3& p : g.points) {
            const double c[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
        }
    }
    const double margin = 0.02;
    for (Grid& g : grids) {
        for (V3& p : g.points) {
            double c[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                const double tlo = box.lo[i] + margin, thi = box.hi[i] - margin;
                c[i] = tlo + (c[i] - lo[i]) * (thi - tlo) / std::max(1e-9, hi[i] - lo[i]);
            }
            p = {c[0], c[1], c[2]};
        }
    }
}

} // namespace

Mesh BuildPart(const PartSpec& spec) {
    double totalWeight = 0.0;
    for (const Sweep& s : spec.pieces) {
        totalWeight += s.weight;
    }
    std::vector<Grid> grids;
    for (const Sweep& s : spec.pieces) {
        const Resolution r = ChooseResolution(s, spec.triangles * s.weight / totalWeight);
        grids.push_back(MeshPiece(s, r.nu, r.nv));
    }
    FitToBox(grids, spec.box);
    for (Grid& g : grids) {
        OrientAndComputeNormals(g);
    }

    // The band height whose vertex count is closest to the part's.
    int bestBand = 1;
    double bestError = std::numeric_limits<double>::max();
    for (int band = 1; band <= 400; ++band) {
        uint32_t v = 0;
        for (const Grid& g : grids) {
            v += BandedVertexCount(g, band);
        }
        const double error = std::fabs(double(v) - spec.vertices);
        if (error < bestError) {
            bestError = error;
            bestBand = band;
        }
    }

    Mesh mesh;
    mesh.name = spec.name;
    for (const Grid& g : grids) {
        const uint16_t base = uint16_t(mesh.positions.size() / 3);
        Mesh piece;
        EmitBanded(g, bestBand, piece);
        mesh.positions.insert(mesh.positions.end(), piece.positions.begin(), piece.positions.end());
        mesh.normals.insert(mesh.normals.end(), piece.normals.begin(), piece.normals.end());
        for (uint16_t i : piece.triangles) {
            mesh.triangles.push_back(uint16_t(base + i));
        }
    }

    // The longest-strip limit whose strip count is closest to the part's.
    size_t bestStrips = std::numeric_limits<size_t>::max();
    uint32_t bestLimit = 1;
    for (uint32_t limit = 1; limit <= 200; ++limit) {
        std::vector<uint16_t> indices, lengths;
        Stripify(mesh.triangles, limit, indices, lengths);
        const size_t diff = size_t(std::labs(long(lengths.size()) - long(spec.strips)));
        if (diff < bestStrips) {
            bestStrips = diff;
            bestLimit = limit;
        }
        if (lengths.size() < spec.strips) {
            break; // longer limits only give fewer strips
        }
    }
    Stripify(mesh.triangles, bestLimit, mesh.stripIndices, mesh.stripLengths);

    for (int i = 0; i < 3; ++i) {
        mesh.referencePoint[i] = float(0.5 * (spec.box.lo[i] + spec.box.hi[i]));
    }
    return mesh;
}

} // namespace modelgen
