// The rules of the compiled-in model, checked on the committed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"
#include "scene/data/scene_data.h"

namespace {

// Checks the committed mesh tables against expected extents and counts, then against structural
// rules for strips, triangle lists, normals, closed surfaces and winding on screen. Rows of the
// expected table pair with MeshObjects by index, so both must keep the same order. Most of the
// geometric tests work on the oriented triples that StripTriangles decodes from the strips. That
// decoder checks no bounds, so a failure in StripsAreWellFormed should be settled before the
// results of the tests that use it are read.
struct Expected {
    float lo[3];
    float hi[3];
    uint32_t vertices, triangles, strips;
};

// The extents and load of the thirteen parts.
const Expected Parts[MeshObjectCount] = {
    {{-6.0f, -9.7f, -0.9f}, {5.0f, 0.7f, 15.0f}, 1153, 1034, 353},
    {{-4.5f, -3.6f, -26.9f}, {3.9f, -1.5f, -24.8f}, 196, 192, 36},
    {{-4.8f, -13.8f, -32.6f}, {4.2f, 9.8f, -18.2f}, 1052, 992, 288},
    {{-5.6f, -0.4f, 1.8f}, {4.6f, 6.3f, 29.6f}, 249, 440, 124},
    {{-3.8f, 4.2f, -26.9f}, {2.8f, 10.8f, -25.9f}, 192, 192, 4},
    {{-3.9f, 4.2f, -25.9f}, {3.0f, 10.8f, -19.3f}, 269, 380, 95},
    {{-12.6f, -18.6f, -17.0f}, {11.7f, 1.8f, -13.9f}, 654, 1088, 218},
    {{-7.9f, -19.0f, -24.7f}, {6.6f, -6.7f, 27.0f}, 1447, 2070, 515},
    {{-5.2f, -18.7f, -18.7f}, {4.4f, 6.9f, 29.3f}, 2181, 3578, 653},
    {{-2.8f, -13.4f, -41.1f}, {1.8f, 0.4f, -17.8f}, 244, 407, 135},
    {{-3.1f, -12.7f, 6.6f}, {2.2f, 0.8f, 35.7f}, 268, 452, 142},
    {{-5.7f, -1.4f, -16.8f}, {4.8f, 8.5f, 1.7f}, 872, 1468, 411},
    {{-5.4f, 1.4f, -23.1f}, {4.5f, 10.4f, -15.7f}, 752, 696, 158},
};

using Tri = std::array<uint32_t, 3>;

// A triangle in a canonical rotation (smallest index first), orientation kept.
Tri Canonical(uint32_t a, uint32_t b, uint32_t c) {
    // Only rotations are applied, never a swap, so winding survives: (7, 2, 5) becomes (2, 5, 7),
    // while its reverse (7, 5, 2) becomes (2, 7, 5) and stays different.
    if (b < a && b < c) {
        return {b, c, a};
    }
    if (c < a && c < b) {
        return {c, a, b};
    }
    // Also reached when the smallest index occurs twice, where the result is not unique: (3, 3, 5)
    // and (3, 5, 3) both come back unchanged.
    return {a, b, c};
}

// The triangles a mesh's strips draw, each in its drawn orientation.
std::vector<Tri> StripTriangles(const MeshObject& m) {
    std::vector<Tri> out;
    uint32_t offset = 0;
    for (uint32_t k = 0; k < m.stripCount; ++k) {
        const uint16_t* s = m.stripIndices + offset;
        for (uint32_t t = 0; t < m.stripLengths[k]; ++t) {
            // Each step along a strip reverses the winding, so odd triangles swap their first two
            // corners to undo it. A strip of length 3 gives (s0, s1, s2), (s2, s1, s3), (s2, s3,
            // s4).
            out.push_back(t % 2 == 0 ? Tri{s[t], s[t + 1], s[t + 2]}
                                     : Tri{s[t + 1], s[t], s[t + 2]});
        }
        // Lengths count triangles, not indices, and n triangles take n + 2 indices.
        offset += m.stripLengths[k] + 2u;
    }
    return out;
}

Vector3 Position(const MeshObject& m, uint32_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}
Vector3 Normal(const MeshObject& m, uint32_t i) {
    return {m.normals[3 * i], m.normals[3 * i + 1], m.normals[3 * i + 2]};
}
Vector3 Sub(Vector3 a, Vector3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// The cross product of two edges from the first corner, left unnormalised: its length is twice the
// triangle's area, and swapping two corners reverses it.
Vector3 FaceNormal(const MeshObject& m, const Tri& t) {
    Vector3 n;
    VectorCrossProduct(n, Sub(Position(m, t[1]), Position(m, t[0])),
                       Sub(Position(m, t[2]), Position(m, t[0])));
    return n;
}

TEST(SceneData, EachMeshLiesInItsBoxAndFillsIt) {
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        ASSERT_NE(nullptr, m.positions);
        // The inverted start values let the first vertex set both bounds. A mesh without vertices
        // keeps them and fails the size check below.
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (uint32_t v = 0; v < m.vertexCount; ++v) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], m.positions[3 * v + a]);
                hi[a] = std::max(hi[a], m.positions[3 * v + a]);
            }
        }
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(lo[a], Parts[i].lo[a] - 0.5f) << "mesh " << i << " axis " << a;
            EXPECT_LE(hi[a], Parts[i].hi[a] + 0.5f) << "mesh " << i << " axis " << a;
            // The bounds above would accept a mesh shrunk to a point, so each axis must also span
            // 80% of its expected size: the first part is 11 wide in x and must reach 8.8.
            EXPECT_GE(hi[a] - lo[a], 0.8f * (Parts[i].hi[a] - Parts[i].lo[a]))
                << "mesh " << i << " axis " << a;
        }
    }
}

TEST(SceneData, CountsMatchTheLoadOfTheModel) {
    uint32_t vertices = 0, triangles = 0, strips = 0;
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        const Expected& e = Parts[i];
        // A fifth either way is allowed: 196 expected vertices accept 157 to 235.
        EXPECT_NEAR(double(m.vertexCount), e.vertices, 0.2 * e.vertices) << "mesh " << i;
        EXPECT_NEAR(double(m.triangleCount), e.triangles, 0.2 * e.triangles) << "mesh " << i;
        // Strip counts depend on how triangles are grouped, so they get a looser range, from half
        // to double: 4 expected strips accept 2 to 8.
        EXPECT_GE(m.stripCount * 2, e.strips) << "mesh " << i;
        EXPECT_LE(m.stripCount, e.strips * 2) << "mesh " << i;
        // Indices are stored in 16 bits, so every vertex must be reachable by one.
        EXPECT_LT(m.vertexCount, 65536u);
        vertices += m.vertexCount;
        triangles += m.triangleCount;
        strips += m.stripCount;
    }
    // These totals are the column sums of the expected table and must change with its rows. The
    // tighter 10% on vertices and triangles stops all meshes from drifting the same way within
    // their own 20%.
    EXPECT_NEAR(double(vertices), 9529.0, 0.1 * 9529);
    EXPECT_NEAR(double(triangles), 12989.0, 0.1 * 12989);
    EXPECT_NEAR(double(strips), 3132.0, 0.2 * 3132);
}

TEST(SceneData, StripsAreWellFormed) {
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        uint32_t offset = 0, sum = 0;
        for (uint32_t k = 0; k < m.stripCount; ++k) {
            // An empty strip would draw nothing yet still use up two indices in the running
            // offset.
            ASSERT_GE(m.stripLengths[k], 1u) << "mesh " << i << " strip " << k;
            sum += m.stripLengths[k];
            offset += m.stripLengths[k] + 2u;
        }
        EXPECT_EQ(m.triangleCount, sum) << "mesh " << i;
        // Strips lie back to back with no gaps or leftover indices, which is what lets the decoder
        // find each start by adding up lengths.
        EXPECT_EQ(m.stripIndexCount, offset) << "mesh " << i;
        for (uint32_t k = 0; k < m.stripIndexCount; ++k) {
            ASSERT_LT(m.stripIndices[k], m.vertexCount) << "mesh " << i;
        }
    }
}

TEST(SceneData, StripsRegroupTheTriangleListEachTriangleOnce) {
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        std::vector<Tri> list;
        for (uint32_t t = 0; t < m.triangleCount; ++t) {
            const uint16_t* p = m.triangleIndices + 3 * t;
            ASSERT_LT(std::max({p[0], p[1], p[2]}), m.vertexCount);
            list.push_back(Canonical(p[0], p[1], p[2]));
        }
        std::vector<Tri> strips;
        for (const Tri& t : StripTriangles(m)) {
            strips.push_back(Canonical(t[0], t[1], t[2]));
        }
        // The strips visit triangles in another order than the list, so both are sorted before
        // they are compared as a whole.
        std::sort(list.begin(), list.end());
        std::sort(strips.begin(), strips.end());
        // Two equal sequences could share the same repeat, so the list is checked for repeats by
        // itself; the comparison that follows extends this to the strips.
        EXPECT_TRUE(std::adjacent_find(list.begin(), list.end()) == list.end())
            << "mesh " << i << " lists a triangle twice";
        // Same triangles in the same orientation (a reversed one would differ).
        EXPECT_EQ(list, strips) << "mesh " << i;
    }
}

TEST(SceneData, NoDegenerateTriangles) {
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        for (const Tri& t : StripTriangles(m)) {
            ASSERT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << "mesh " << i;
            const Vector3 n = FaceNormal(m, t);
            // Three different indices can still name coinciding or collinear points, so the area
            // is tested too. The squared length limit of 1e-12 means an area above 5e-7.
            ASSERT_GT(VectorDotProduct(n, n), 1e-12f) << "mesh " << i;
        }
    }
}

TEST(SceneData, NormalsAreUnitAndSmooth) {
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        for (uint32_t v = 0; v < m.vertexCount; ++v) {
            const Vector3 n = Normal(m, v);
            ASSERT_NEAR(1.0f, std::sqrt(VectorDotProduct(n, n)), 1e-4f) << "mesh " << i;
        }
        // Copies of a vertex (where a part is cut into bands) carry the same
        // normal, so shading runs on across the cut.
        std::map<std::tuple<float, float, float>, Vector3> byPosition;
        for (uint32_t v = 0; v < m.vertexCount; ++v) {
            const Vector3 p = Position(m, v);
            // Emplace keeps the first normal seen at a position, and each later copy is compared
            // with that one. Positions match only when exactly equal, so copies must not differ
            // even by rounding.
            const auto [it, fresh] =
                byPosition.emplace(std::make_tuple(p.x, p.y, p.z), Normal(m, v));
            if (!fresh) {
                // A cosine of 0.9999 allows about 0.8 degrees between the two.
                ASSERT_GT(VectorDotProduct(it->second, Normal(m, v)), 0.9999f) << "mesh " << i;
            }
        }
        // Along each triangle the normals lie on the side the triangle faces and
        // turn without folding (the tightest turns are at the tips of the thin
        // fins and the rounded ends of the stabiliser bar).
        for (const Tri& t : StripTriangles(m)) {
            Vector3 face = FaceNormal(m, t);
            VectorNormalise(face);
            for (int a = 0; a < 3; ++a) {
                const Vector3 na = Normal(m, t[a]);
                // A vertex normal may lean up to about 72 degrees from the face, and two normals
                // along an edge may differ by up to about 75.
                EXPECT_GT(VectorDotProduct(na, face), 0.3f) << "mesh " << i;
                EXPECT_GT(VectorDotProduct(na, Normal(m, t[(a + 1) % 3])), 0.25f) << "mesh " << i;
            }
        }
    }
}

TEST(SceneData, SurfacesAreClosedAndConsistentlyOriented) {
    // Welded by position, every edge is met by exactly two triangles running it
    // in opposite directions: no cracks, no holes, no part turned inside out
    // against its neighbours.
    for (int i = 0; i < MeshObjectCount; ++i) {
        const MeshObject& m = MeshObjects[i];
        std::map<std::tuple<float, float, float>, uint32_t> weld;
        std::vector<uint32_t> id(m.vertexCount);
        for (uint32_t v = 0; v < m.vertexCount; ++v) {
            const Vector3 p = Position(m, v);
            // The map's size is read before insertion, so a new position takes the next free
            // number while a repeated one returns the number it already has.
            id[v] =
                weld.emplace(std::make_tuple(p.x, p.y, p.z), uint32_t(weld.size())).first->second;
        }
        std::map<std::pair<uint32_t, uint32_t>, int> directed;
        for (const Tri& t : StripTriangles(m)) {
            for (int a = 0; a < 3; ++a) {
                // Edges are counted with their direction. Triangles (0, 1, 2) and (2, 1, 3) share
                // an edge, entered once as 1 to 2 and once as 2 to 1.
                ++directed[{id[t[a]], id[t[(a + 1) % 3]]}];
            }
        }
        int bad = 0;
        for (const auto& [edge, count] : directed) {
            const auto back = directed.find({edge.second, edge.first});
            // A missing reverse edge means a hole or crack; a count above one means a neighbour
            // wound the other way or more than two triangles on the edge.
            if (count != 1 || back == directed.end() || back->second != 1) {
                ++bad;
            }
        }
        EXPECT_EQ(0, bad) << "mesh " << i;
    }
}

TEST(SceneData, TrianglesFacingTheCameraAreClockwiseOnScreen) {
    // Projected exactly as the scene projects them, under several turns of the
    // model: triangles whose outside faces the eye run clockwise on screen (kept
    // by the device's default culling), those facing away counter-clockwise.
    const float turns[][2] = {{0.0f, 0.0f}, {0.0f, 1.6f}, {0.5f, 3.1f}, {-0.5f, 4.4f}};
    for (const auto& turn : turns) {
        Matrix world;
        // Every turn starts afresh from the identity, so the turns do not add up.
        MatrixIdentity(world);
        MatrixRotateXYZ(world, turn[0], turn[1], 0.0f);
        for (int i = 0; i < MeshObjectCount; ++i) {
            const MeshObject& m = MeshObjects[i];
            std::vector<TLVertex> screen(m.vertexCount);
            TransformVertices(world, m.vertexCount, m.positions, screen.data(), 640, 480, SceneEye,
                              SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH, SceneFovV);
            int wrong = 0, checked = 0;
            for (const Tri& t : StripTriangles(m)) {
                // The triangle's own facing from its corners, taken outward by
                // the stored normals and turned into the world.
                Vector3 n{0, 0, 0};
                for (int a = 0; a < 3; ++a) {
                    const Vector3 na = Normal(m, t[a]);
                    n = {n.x + na.x, n.y + na.y, n.z + na.z};
                }
                Vector3 face = FaceNormal(m, t);
                // The flip takes corner order out of the facing. Without it a reversed triangle
                // would change the sign of both facing and screen area, and the two would still
                // agree.
                if (VectorDotProduct(face, n) < 0.0f) {
                    face = {-face.x, -face.y, -face.z};
                }
                const Vector3 c = Position(m, t[0]);
                auto turnVector = [&](Vector3 v, float w) {
                    // Vectors are rows multiplied from the left, with the translation in row 3: w
                    // = 0 turns a direction only, w = 1 also moves a point.
                    return Vector3{v.x * world.m[0][0] + v.y * world.m[1][0] + v.z * world.m[2][0] +
                                       w * world.m[3][0],
                                   v.x * world.m[0][1] + v.y * world.m[1][1] + v.z * world.m[2][1] +
                                       w * world.m[3][1],
                                   v.x * world.m[0][2] + v.y * world.m[1][2] + v.z * world.m[2][2] +
                                       w * world.m[3][2]};
                };
                Vector3 nw = turnVector(face, 0.0f);
                VectorNormalise(nw);
                // One corner is enough, as every point in the triangle's plane gives the same
                // sign.
                Vector3 toEye = Sub(SceneEye, turnVector(c, 1.0f));
                VectorNormalise(toEye);
                const float facing = VectorDotProduct(nw, toEye);
                // Within about 3 degrees of edge-on the projected area is so thin that rounding
                // could decide its sign.
                if (std::fabs(facing) < 0.05f) {
                    continue; // nearly edge-on
                }
                const TLVertex &a = screen[t[0]], &b = screen[t[1]], &d = screen[t[2]];
                // Twice the signed area. Screen y grows downward, so positive is clockwise: (0,
                // 0), (10, 0), (0, 10) gives 100.
                const float area = (b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y);
                ++checked;
                if ((facing > 0) != (area > 0)) {
                    ++wrong;
                }
            }
            // Guards against a pass in which every triangle was skipped as edge-on.
            EXPECT_GT(checked, 0) << "mesh " << i;
            EXPECT_EQ(0, wrong) << "mesh " << i << " of " << checked;
        }
    }
}

} // namespace
