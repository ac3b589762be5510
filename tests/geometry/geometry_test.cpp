// Matrices, vectors and the software vertex pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"

namespace {

constexpr float Pi = 3.14159265358979f;
// Eye looks along +z at the origin from 100 units away, so for an unturned model the view depth of
// a point is its world z plus 100. The expected depths below rest on this.
const Vector3 Eye{0.0f, 0.0f, -100.0f};
const Vector3 Target{0.0f, 0.0f, 0.0f};
const Vector3 LightDirection{-0.1f, -1.0f, 0.5f};
// Near and Far are view depths. With Eye at z = -100 they fall on world z = -80 and world z = 100.
constexpr float Near = 20.0f;
constexpr float Far = 200.0f;
// Radians: 50 degrees across the full width, so the half angle used for the projection is 25
// degrees.
constexpr float FovH = 0.87266463f;

Matrix Identity() {
    Matrix m;
    return MatrixIdentity(m);
}

// Takes the elements row by row: i / 4 is the row and i % 4 the column, so the seventh value (i =
// 6) lands in m[1][2]. The list may hold at most 16 values; a shorter one leaves the rest zero.
Matrix FromRows(std::initializer_list<float> values) {
    Matrix m{};
    int i = 0;
    for (float v : values) {
        m.m[i / 4][i % 4] = v;
        ++i;
    }
    return m;
}

void ExpectMatrixNear(const Matrix& expected, const Matrix& actual, float tolerance) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "element " << r << c;
        }
    }
}

// Treats p as a row vector with w = 1, so the translation is taken from row 3. The fourth column
// is ignored and nothing is divided by w, which suits affine matrices but not a projection.
Vector3 TransformPoint(const Vector3& p, const Matrix& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Plain row-by-column product to check MatrixMultiply against. It sums in double and rounds once
// per element, and writes to its own matrix, so passing the same matrix twice is harmless.
Matrix ReferenceProduct(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += double(a.m[i][k]) * b.m[k][j];
            }
            out.m[i][j] = float(sum);
        }
    }
    return out;
}

const Matrix A = FromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
const Matrix B = FromRows({2, 0, 1, 0, -1, 3, 0, 1, 0.5f, 0, 2, 0, 4, -2, 1, 1});

TEST(MatrixMultiply, GivesTheTrueProductWhenTheOutputAliasesAnInput) {
    const Matrix expected = ReferenceProduct(A, B);
    Matrix separate;
    MatrixMultiply(separate, A, B);
    ExpectMatrixNear(expected, separate, 1e-4f);

    // An element written too early would be read again as an input by later sums. Each alias is
    // tried alone because a routine may buffer one operand and still spoil the other.
    Matrix left = A;
    MatrixMultiply(left, left, B);
    ExpectMatrixNear(expected, left, 1e-4f);

    Matrix right = B;
    MatrixMultiply(right, A, right);
    ExpectMatrixNear(expected, right, 1e-4f);

    Matrix both = A;
    MatrixMultiply(both, both, both);
    // The entries grow to 600 here (13*4 + 14*8 + 15*12 + 16*16 in the last corner), against at
    // most 83.5 for A times B, hence the wider tolerance.
    ExpectMatrixNear(ReferenceProduct(A, A), both, 1e-3f);
}

// The tolerance is zero: sin 0 and cos 0 are exact in float, so a turn by nothing may not disturb
// a single element.
TEST(MatrixRotateXYZ, ZeroAnglesLeaveTheIdentity) {
    Matrix m = Identity();
    MatrixRotateXYZ(m, 0.0f, 0.0f, 0.0f);
    ExpectMatrixNear(Identity(), m, 0.0f);
}

// The first three cases turn about one axis each and fix the sign of that rotation. The last two
// combine two axes and fix the order x, y, z, since swapping the turns would send the point
// elsewhere.
TEST(MatrixRotateXYZ, TurnsKnownPoints) {
    struct Case {
        float ax, ay, az;
        Vector3 point, expected;
    };
    const float theta = 0.7f;
    const Case cases[] = {
        {0, theta, 0, {1, 0, 0}, {std::cos(theta), 0, -std::sin(theta)}},
        {Pi / 2, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {0, 0, Pi / 2, {1, 0, 0}, {0, 1, 0}},
        // x first, then y: (0, 1, 0) -> (0, 0, 1) -> (1, 0, 0).
        {Pi / 2, Pi / 2, 0, {0, 1, 0}, {1, 0, 0}},
        // y first, then z: (0, 0, 1) -> (1, 0, 0) -> (0, 1, 0).
        {0, Pi / 2, Pi / 2, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Matrix m = Identity();
        MatrixRotateXYZ(m, c.ax, c.ay, c.az);
        const Vector3 p = TransformPoint(c.point, m);
        EXPECT_NEAR(c.expected.x, p.x, 1e-6f) << c.ax << " " << c.ay << " " << c.az;
        EXPECT_NEAR(c.expected.y, p.y, 1e-6f) << c.ax << " " << c.ay << " " << c.az;
        EXPECT_NEAR(c.expected.z, p.z, 1e-6f) << c.ax << " " << c.ay << " " << c.az;
    }
}

// The rotation has to be multiplied on the right of the existing matrix. The origin then moves to
// (5, 0, 0) and turns to (0, 0, -5); with the factors swapped it would stay at (5, 0, 0).
TEST(MatrixRotateXYZ, AppliesAfterWhatTheMatrixHeld) {
    Matrix m = Identity();
    m.m[3][0] = 5.0f; // translate first, then rotate about y by 90 degrees
    MatrixRotateXYZ(m, 0.0f, Pi / 2, 0.0f);
    const Vector3 p = TransformPoint({0, 0, 0}, m);
    EXPECT_NEAR(0.0f, p.x, 1e-5f);
    EXPECT_NEAR(-5.0f, p.z, 1e-5f);
}

// The rows of a rotation are orthonormal, so its inverse can be read off the matrix itself by
// swapping indices. MatrixInverse works in place, which is why a copy is inverted and m is kept
// for comparison.
TEST(MatrixInverse, OfARotationIsItsTranspose) {
    Matrix m = Identity();
    MatrixRotateXYZ(m, 0.3f, -1.1f, 2.0f);
    Matrix inverse = m;
    EXPECT_TRUE(MatrixInverse(inverse));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(m.m[c][r], inverse.m[r][c], 1e-6f);
        }
        // The translation row and the last column are compared exactly: without a translation in
        // the input, no rounding residue may show up there.
        EXPECT_EQ(0.0f, inverse.m[3][r]);
        EXPECT_EQ(0.0f, inverse.m[r][3]);
    }
    EXPECT_EQ(1.0f, inverse.m[3][3]);
}

TEST(MatrixInverse, UndoesAnAffineMatrixWithTranslationAndScale) {
    // The last column of the input is not read.
    const Matrix m = FromRows({2, 1, 0, 9, 0, 3, 1, 9, 1, 0, 4, 9, 5, -6, 7, 9});
    Matrix inverse = m;
    EXPECT_TRUE(MatrixInverse(inverse));
    // MatrixMultiply does read the last column, so the 9s must give way to 0, 0, 0, 1 before the
    // product can come out as the identity. This is the matrix that MatrixInverse took the input
    // to be.
    Matrix affine = m;
    affine.m[0][3] = affine.m[1][3] = affine.m[2][3] = 0.0f;
    affine.m[3][3] = 1.0f;
    Matrix product;
    MatrixMultiply(product, affine, inverse);
    ExpectMatrixNear(Identity(), product, 1e-5f);
}

TEST(MatrixInverse, TinyButWellConditionedMatrixIsNotSingular) {
    // Singularity is judged relative to the size of the determinant's terms.
    Matrix m = Identity();
    // The determinant is 1e-18, yet its one nonzero term is 1e-18 too, so the ratio is 1. A fixed
    // threshold such as 1e-15 on the determinant itself would wrongly reject this matrix.
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1e-6f;
    EXPECT_TRUE(MatrixInverse(m));
    EXPECT_NEAR(1e6f, m.m[0][0], 1.0f);
    EXPECT_NEAR(1e6f, m.m[2][2], 1.0f);
}

// In the second case the positive terms of the determinant, 45 + 84 + 96, and the negative ones,
// 105 + 72 + 48, both come to 225 and cancel.
TEST(MatrixInverse, SingularMatrixIsReportedAndLeftUnchanged) {
    const Matrix cases[] = {
        FromRows({1, 2, 3, 0, 0, 0, 0, 0, 7, 8, 9, 0, 1, 2, 3, 1}), // zero row in the 3x3 block
        FromRows({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}), // rows linearly dependent
        Matrix{},                                                   // all zero
        // Terms of 1e16 cancelling to a remainder far below 1e-15 of them.
        FromRows({1e8f, 0, 0, 0, 0, 1e8f, 1e8f, 0, 0, 1e8f, 1e8f, 0, 0, 0, 0, 1}),
    };
    for (const Matrix& original : cases) {
        Matrix m = original;
        EXPECT_FALSE(MatrixInverse(m));
        // Zero tolerance: on failure the caller keeps exactly the matrix it passed in. The
        // lighting test with a singular world matrix depends on this.
        ExpectMatrixNear(original, m, 0.0f);
    }
}

// From this eye the view axes coincide with the world axes, leaving just a shift of +100 along z.
// The null up vector selects the default, which this result shows to be world +y.
TEST(MatrixLookAt, CameraOnTheNegativeZAxisIsATranslation) {
    Matrix m;
    MatrixLookAt(m, Eye, Target, nullptr, 0.0f);
    Matrix expected = Identity();
    expected.m[3][2] = 100.0f;
    ExpectMatrixNear(expected, m, 0.0f);
}

TEST(MatrixLookAt, MapsPointsIntoLeftHandedViewSpace) {
    struct Case {
        const char* name;
        Vector3 eye;
        const Vector3* up;
        float roll;
        Vector3 point;
        Vector3 expected;
    };
    // The cases hold a pointer to the up vector, so it needs storage that lasts through the loop;
    // a null pointer in that column asks for the default.
    static const Vector3 upZ{0, 0, 1};
    // Each expected z of 100 is the distance from eye to target, as every point lies in the plane
    // through the target across the view direction. In the "given up" case the screen axes become
    // world x and world z, so (1, 0, 1) shows as (1, 1).
    const Case cases[] = {
        // From +x looking toward the origin, world +z is to the right.
        {"from +x", {100, 0, 0}, nullptr, 0.0f, {0, 0, 1}, {1, 0, 100}},
        {"from +x, up", {100, 0, 0}, nullptr, 0.0f, {0, 1, 0}, {0, 1, 100}},
        // Up parallel to the view direction: x falls back to (0, 0, 1).
        {"from above", {0, 100, 0}, nullptr, 0.0f, {0, 0, 1}, {1, 0, 100}},
        {"given up", {0, 100, 0}, &upZ, 0.0f, {1, 0, 1}, {1, 1, 100}},
        // A roll turns the view about its z axis by -roll.
        {"roll", {0, 0, -100}, nullptr, Pi / 2, {1, 0, 0}, {0, -1, 100}},
    };
    for (const Case& c : cases) {
        Matrix m;
        MatrixLookAt(m, c.eye, Target, c.up, c.roll);
        const Vector3 p = TransformPoint(c.point, m);
        EXPECT_NEAR(c.expected.x, p.x, 1e-4f) << c.name;
        EXPECT_NEAR(c.expected.y, p.y, 1e-4f) << c.name;
        EXPECT_NEAR(c.expected.z, p.z, 1e-4f) << c.name;
    }
}

// With no view direction the matrix must still hold defined numbers and no NaN. The axes are
// stored in columns: m[i][0] is X, m[i][1] is Y and m[i][2] is Z.
TEST(MatrixLookAt, EyeAtTargetGivesADegenerateMatrix) {
    Matrix m;
    MatrixLookAt(m, {1, 2, 3}, {1, 2, 3}, nullptr, 0.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0.0f, m.m[i][2]); // Z stays zero
        EXPECT_EQ(0.0f, m.m[i][1]); // and so does Y = Z x X
    }
    EXPECT_EQ(1.0f, m.m[2][0]); // X fell back to (0, 0, 1)
    EXPECT_EQ(1.0f, m.m[3][3]);
}

TEST(Vectors, NormaliseCrossAndDot) {
    // A zero vector has no direction; it has to come back as zero, since dividing by its length
    // would give NaN. Lighting and mapping of zero normals expect finite results as well.
    Vector3 zero{0, 0, 0};
    VectorNormalise(zero);
    EXPECT_EQ(0.0f, zero.x);
    EXPECT_EQ(0.0f, zero.y);
    EXPECT_EQ(0.0f, zero.z);

    Vector3 v{3, 0, 4};
    VectorNormalise(v);
    EXPECT_NEAR(0.6f, v.x, 1e-7f);
    EXPECT_EQ(0.0f, v.y);
    EXPECT_NEAR(0.8f, v.z, 1e-7f);

    Vector3 a{1, 2, 3};
    const Vector3 b{4, 5, 6};
    EXPECT_EQ(32.0f, VectorDotProduct(a, b));
    // The components must be worked out before any is stored. If x were overwritten with -3 first,
    // y would become 3*4 - (-3)*6 = 30 where 6 is right.
    Vector3& result = VectorCrossProduct(a, a, b); // out aliases a
    EXPECT_EQ(&a, &result);
    EXPECT_EQ(-3.0f, a.x);
    EXPECT_EQ(6.0f, a.y);
    EXPECT_EQ(-3.0f, a.z);
}

// ---------------------------------------------------------------------------
// Vertex pipeline

const TLVertex Sentinel{-7.0f, -7.0f, -7.0f, -7.0f, 0x5A5A5A5Au, 0xAB123456u, -7.0f, -7.0f};

// Positions are packed x, y, z, so the vector's size must be a multiple of three. Earlier contents
// of out are dropped and replaced by Sentinel. A fovV of 0 makes the pipeline derive the vertical
// angle from the viewport.
void Transform(const Matrix& world, const std::vector<float>& positions, std::vector<TLVertex>& out,
               int32_t width = 640, int32_t height = 480, float fovV = 0.0f) {
    out.assign(positions.size() / 3, Sentinel);
    TransformVertices(world, uint32_t(out.size()), positions.data(), out.data(), width, height, Eye,
                      Target, 0.0f, Near, Far, FovH, fovV);
}

// The vertex count comes from normals, so positions must hold at least as many entries. The light
// vector is the way the light travels; tests that need the direction towards it use the negated
// vector. The result is false when the world matrix has no inverse.
bool Light(const Matrix& world, const std::vector<float>& normals,
           const std::vector<float>& positions, std::vector<TLVertex>& out,
           const Vector3& light = LightDirection, uint32_t diffuse = 0x00FFFFFFu,
           uint32_t specular = 0x00FFFFFFu, float power = 100.0f) {
    out.assign(normals.size() / 3, Sentinel);
    return LightVertices(world, uint32_t(out.size()), normals.data(), positions.data(), out.data(),
                         light, Eye, diffuse, specular, power);
}

TEST(TransformVertices, ScreenPositionDepthAndRhw) {
    struct Case {
        const char* name;
        Vector3 p;
        int32_t width, height;
        float x, y, z, rhw;
    };
    // Tangents of the half angles: 25 degrees across, and 0.75 * 25 = 18.75 degrees up and down.
    const float t25 = std::tan(FovH / 2);
    const float t19 = std::tan(0.75f * FovH / 2);
    // The origin has depth 100: rhw is Near / depth = 0.2 and z is 200 / 180 * (1 - 0.2) = 0.8889.
    // At depth 20 this gives z = 0, at depth 200 z = 1. The "right" case lands at x = 320 * (1 +
    // 0.1 / 0.4663), about 388.6. The odd viewport shows that the centre is halved in integers:
    // 641 / 2 is 320, not 320.5.
    const Case cases[] = {
        {"model origin", {0, 0, 0}, 640, 480, 320.0f, 240.0f, 0.8888889f, 0.2f},
        {"near distance", {0, 0, -80}, 640, 480, 320.0f, 240.0f, 0.0f, 1.0f},
        {"far distance", {0, 0, 100}, 640, 480, 320.0f, 240.0f, 1.0f, 0.1f},
        {"odd viewport", {0, 0, 0}, 641, 481, 320.0f, 240.0f, 0.8888889f, 0.2f},
        {"right", {10, 0, 0}, 640, 480, 320.0f * (1 + 0.1f / t25), 240.0f, 0.8888889f, 0.2f},
        // Up in the world is up on the screen (smaller y); the vertical angle is
        // 0.75 times the horizontal one at 640 x 480.
        {"up", {0, 10, 0}, 640, 480, 320.0f, 240.0f * (1 - 0.1f / t19), 0.8888889f, 0.2f},
    };
    for (const Case& c : cases) {
        std::vector<TLVertex> out;
        Transform(Identity(), {c.p.x, c.p.y, c.p.z}, out, c.width, c.height);
        EXPECT_NEAR(c.x, out[0].x, 1e-3f) << c.name;
        EXPECT_NEAR(c.y, out[0].y, 1e-3f) << c.name;
        EXPECT_NEAR(c.z, out[0].z, 1e-6f) << c.name;
        EXPECT_NEAR(c.rhw, out[0].rhw, 1e-7f) << c.name;
    }
}

// At 640 by 480 an angle of 0 has to stand for FovH * 480 / 640. The points lie off centre in both
// directions, since a point on the axis would project to the centre under any angle.
TEST(TransformVertices, DerivedVerticalAngleEqualsTheExplicitOne) {
    const std::vector<float> points = {3, 7, -5, -12, 4, 9, 0, -11, 30};
    std::vector<TLVertex> derived, given;
    Transform(Identity(), points, derived, 640, 480, 0.0f);
    Transform(Identity(), points, given, 640, 480, FovH * 0.75f);
    for (size_t i = 0; i < derived.size(); ++i) {
        EXPECT_FLOAT_EQ(given[i].x, derived[i].x);
        EXPECT_FLOAT_EQ(given[i].y, derived[i].y);
    }
}

TEST(TransformVertices, AppliesTheWorldMatrixFirst) {
    Matrix world = Identity();
    MatrixRotateXYZ(world, 0.0f, Pi / 2, 0.0f); // (10, 0, 0) turns to (0, 0, -10)
    std::vector<TLVertex> out;
    Transform(world, {10, 0, 0}, out);
    EXPECT_NEAR(320.0f, out[0].x, 1e-3f);
    EXPECT_NEAR(240.0f, out[0].y, 1e-3f);
    // After the turn the depth is 100 - 10 = 90. Were the world matrix skipped, the point would
    // sit right of the centre with an rhw of 0.2.
    EXPECT_NEAR(20.0f / 90.0f, out[0].rhw, 1e-6f);
}

// The depths are 0, -50 and NaN. A NaN fails every ordered comparison, so a check written as depth
// <= 0 would let it through to the division. All three must share one place far off the screen,
// and EXPECT_EQ would also fail if a NaN reached the output.
TEST(TransformVertices, VerticesAtOrBehindTheEyeGetADefinedHarmlessPlace) {
    std::vector<TLVertex> out;
    Transform(Identity(), {0, 0, -100, 5, 5, -150, 0, 0, NAN}, out);
    for (const TLVertex& v : out) {
        EXPECT_EQ(0.0f, v.rhw);
        EXPECT_EQ(1.0f, v.z);
        EXPECT_LT(v.x, -1000.0f);
        EXPECT_LT(v.y, -1000.0f);
        EXPECT_EQ(out[0].x, v.x);
        EXPECT_EQ(out[0].y, v.y);
    }
}

// Position and rhw belong to TransformVertices, tu and tv to EnvironmentMapVertices, diffuse and
// the low three bytes of specular to LightVertices. This split lets the routines run on the same
// vertices without undoing each other's work.
TEST(VertexPipeline, EachRoutineWritesOnlyItsOwnFields) {
    const std::vector<float> positions = {1, 2, 3, -4, 5, -6};
    const std::vector<float> normals = {0, 1, 0, 0.6f, 0, -0.8f};
    std::vector<TLVertex> out;

    Transform(Identity(), positions, out);
    for (const TLVertex& v : out) {
        EXPECT_EQ(Sentinel.diffuse, v.diffuse);
        EXPECT_EQ(Sentinel.specular, v.specular);
        EXPECT_EQ(Sentinel.tu, v.tu);
        EXPECT_EQ(Sentinel.tv, v.tv);
    }

    // The transform has overwritten the positions, so the vertices are reset before the next
    // routine is checked; Light does this itself.
    out.assign(2, Sentinel);
    EnvironmentMapVertices(Identity(), 2, normals.data(), out.data(), Eye, Target, 0.0f);
    for (const TLVertex& v : out) {
        EXPECT_EQ(Sentinel.x, v.x);
        EXPECT_EQ(Sentinel.rhw, v.rhw);
        EXPECT_EQ(Sentinel.diffuse, v.diffuse);
        EXPECT_EQ(Sentinel.specular, v.specular);
    }

    Light(Identity(), normals, positions, out);
    for (const TLVertex& v : out) {
        EXPECT_EQ(Sentinel.x, v.x);
        EXPECT_EQ(Sentinel.y, v.y);
        EXPECT_EQ(Sentinel.z, v.z);
        EXPECT_EQ(Sentinel.rhw, v.rhw);
        EXPECT_EQ(Sentinel.tu, v.tu);
        EXPECT_EQ(Sentinel.tv, v.tv);
        EXPECT_EQ(Sentinel.specular & 0xFF000000u, v.specular & 0xFF000000u);
    }
}

TEST(VertexPipeline, ZeroCountWritesNothing) {
    TLVertex v = Sentinel;
    const float data[3] = {1, 2, 3};
    TransformVertices(Identity(), 0, data, &v, 640, 480, Eye, Target, 0, Near, Far, FovH, 0);
    EnvironmentMapVertices(Identity(), 0, data, &v, Eye, Target, 0);
    LightVertices(Identity(), 0, data, data, &v, LightDirection, Eye, 0xFFFFFF, 0xFFFFFF, 100);
    // Comparing the whole vertex as bytes catches a write to any field, even one that stores an
    // equal-looking value such as -0 for 0.
    EXPECT_EQ(0, std::memcmp(&v, &Sentinel, sizeof v));
}

// The figures fit tu = 0.5 + 0.5 * nx and tv = 0.5 + 0.5 * ny in view space, which has the
// directions of world space for this eye. A zero normal thus falls on the centre of the texture,
// as does one pointing at the eye.
TEST(EnvironmentMapVertices, TextureCoordinatesOfAxisNormals) {
    struct Case {
        Vector3 n;
        float tu, tv;
        float rotateY;
    };
    const Case cases[] = {
        {{1, 0, 0}, 1.0f, 0.5f, 0.0f},    {{0, 1, 0}, 0.5f, 1.0f, 0.0f},
        {{0, 0, -1}, 0.5f, 0.5f, 0.0f},   {{0, 0, 0}, 0.5f, 0.5f, 0.0f},
        {{-1, 0, 0}, 0.0f, 0.5f, 0.0f},   {{0, -1, 0}, 0.5f, 0.0f, 0.0f},
        {{0, 0, -1}, 0.0f, 0.5f, Pi / 2}, // the world turn takes (0,0,-1) to (-1,0,0)
    };
    for (const Case& c : cases) {
        Matrix world = Identity();
        MatrixRotateXYZ(world, 0.0f, c.rotateY, 0.0f);
        TLVertex v = Sentinel;
        const float n[3] = {c.n.x, c.n.y, c.n.z};
        EnvironmentMapVertices(world, 1, n, &v, Eye, Target, 0.0f);
        EXPECT_NEAR(c.tu, v.tu, 1e-6f) << c.n.x << " " << c.n.y << " " << c.n.z;
        EXPECT_NEAR(c.tv, v.tv, 1e-6f) << c.n.x << " " << c.n.y << " " << c.n.z;
    }
}

// The direction towards the light is (0.1, 1, -0.5) divided by its length 1.1225. A normal along
// +y gets 255 * 0.8909 = 227.2, or 0xE3. The second gets 113.6, stored as 0x71 = 113: channels are
// truncated, not rounded.
TEST(LightVertices, DiffuseFiguresOfTheScene) {
    struct Case {
        Vector3 n;
        uint32_t diffuse;
    };
    const Case cases[] = {
        {{0, 1, 0}, 0x00E3E3E3u},  // d = 0.8909
        {{0, 0, -1}, 0x00717171u}, // d = 0.4454
        {{0, -1, 0}, 0x00000000u}, // turned away from the light
        {{0, 0, 0}, 0x00000000u},  // zero normal
    };
    for (const Case& c : cases) {
        std::vector<TLVertex> out;
        Light(Identity(), {c.n.x, c.n.y, c.n.z}, {0, 0, 0}, out);
        EXPECT_EQ(c.diffuse, out[0].diffuse) << c.n.x << " " << c.n.y << " " << c.n.z;
    }
}

// The alpha passed with the diffuse colour goes through unlit, even for the zero normal. The 0x7F
// on top of the specular colour is ignored; the byte already in the vertex, 0xAB, stays.
TEST(LightVertices, AlphaOfDiffuseAndTopByteOfSpecularAreKept) {
    std::vector<TLVertex> out;
    Light(Identity(), {0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, out, LightDirection, 0x80FFFFFFu,
          0x7FFFFFFFu);
    EXPECT_EQ(0x80E3E3E3u, out[0].diffuse);
    EXPECT_EQ(0x80000000u, out[1].diffuse);
    EXPECT_EQ(Sentinel.specular & 0xFF000000u, out[0].specular & 0xFF000000u);
    EXPECT_EQ(Sentinel.specular & 0xFF000000u, out[1].specular); // zero normal: no highlight
}

TEST(LightVertices, HighlightFacingTheHalfVector) {
    // The normal along the half vector between eye and light gets the full
    // highlight; a normal turned away from the light still gets a highlight.
    const Vector3 toEye{0, 0, -1};
    // LightDirection negated: lighting works with the direction towards the light. The vertex is
    // at the origin, so the direction to the eye is plainly (0, 0, -1).
    Vector3 toLight{0.1f, 1.0f, -0.5f};
    VectorNormalise(toLight);
    Vector3 half{toEye.x + toLight.x, toEye.y + toLight.y, toEye.z + toLight.z};
    VectorNormalise(half);
    std::vector<TLVertex> out;
    Light(Identity(), {half.x, half.y, half.z}, {0, 0, 0}, out);
    EXPECT_EQ(0x00FFFFFFu, out[0].specular & 0x00FFFFFFu);

    // Light travelling along +x: d < 0 for this normal, but it faces the half
    // vector enough for a visible highlight at power 1.
    Light(Identity(), {0.0995037f, 0, -0.9950372f}, {0, 0, 0}, out, {1, 0, 0}, 0x00FFFFFFu,
          0x00FFFFFFu, 1.0f);
    EXPECT_EQ(0u, out[0].diffuse);
    EXPECT_EQ(0x00A1A1A1u, out[0].specular & 0x00FFFFFFu); // 255 * 0.6333 = 161
}

TEST(LightVertices, ChannelsNeverCarryIntoTheirNeighbour) {
    // Normals longer than unit length push the factors past 1; each channel
    // stops at 255. Vertex 0 faces the light, vertex 1 the half vector.
    Vector3 toLight{0.1f, 1.0f, -0.5f};
    VectorNormalise(toLight);
    Vector3 half{toLight.x, toLight.y, toLight.z - 1.0f};
    VectorNormalise(half);
    const float k = 1.05f;
    std::vector<TLVertex> out;
    // A factor of 1.05 gives 267 = 0x10B, one bit too many for a channel. Unclamped, blue would
    // spill into the empty green of 0x00FF00FF and the green highlight into red, so the zero
    // channels reveal a carry.
    Light(Identity(),
          {toLight.x * k, toLight.y * k, toLight.z * k, half.x * k, half.y * k, half.z * k},
          {0, 0, 0, 0, 0, 0}, out, LightDirection, 0x00FF00FFu, 0x0000FF00u, 1.0f);
    EXPECT_EQ(0x00FF00FFu, out[0].diffuse);
    EXPECT_EQ(0x0000FF00u, out[1].specular & 0x00FFFFFFu);
}

TEST(LightVertices, MatchesAWorldSpaceComputationUnderRotation) {
    // Lighting in model space with the inverse world matrix must agree with
    // turning the normal into world space and lighting it there.
    Matrix world = Identity();
    MatrixRotateXYZ(world, 0.4f, 2.1f, 0.0f);
    Vector3 toLight{0.1f, 1.0f, -0.5f};
    VectorNormalise(toLight);
    std::vector<float> normals;
    for (int i = 0; i < 24; ++i) {
        Vector3 n{std::sin(i * 0.7f), std::cos(i * 1.3f), std::sin(i * 0.4f + 1.0f)};
        VectorNormalise(n);
        normals.insert(normals.end(), {n.x, n.y, n.z});
    }
    std::vector<float> positions(normals.size(), 0.0f);
    std::vector<TLVertex> out;
    Light(world, normals, positions, out);
    for (size_t i = 0; i < out.size(); ++i) {
        Matrix rotation = world;
        // The world matrix has no translation, so transforming the normal as a point just rotates
        // it. With a translation the result would no longer be a direction.
        const Vector3 n =
            TransformPoint({normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]}, rotation);
        const float d = VectorDotProduct(n, toLight);
        const int expected = d > 0 ? int(255 * d) : 0;
        const int actual = int(out[i].diffuse & 0xFF);
        // Both sides truncate, so a rounding difference around a whole number, such as 113.9999
        // against 114.0001, can move the result by one step.
        EXPECT_NEAR(expected, actual, 1) << i;
    }
}

TEST(LightVertices, SpecularPowerMatchesPowToFloatRounding) {
    // The fast integral power and the general one against pow in double.
    const float powers[] = {100.0f, 7.5f, 1.0f, 0.0f, 250.0f};
    for (float power : powers) {
        std::vector<float> normals;
        std::vector<float> expected;
        for (int i = 0; i <= 400; ++i) {
            // Normals around the half vector of eye (0,0,-1) and light (0,0,-1):
            // the half vector is (0,0,-1), so s = -nz.
            const float angle = 0.5f * float(i) / 400.0f;
            normals.insert(normals.end(), {std::sin(angle), 0.0f, -std::cos(angle)});
            // The cosine is rounded to float before it is widened, so the reference raises the
            // same s that the routine receives through the normal. At high powers even a small
            // difference in s would be magnified.
            const double s = double(std::cos(angle));
            expected.push_back(float(std::pow(s, double(power))));
        }
        std::vector<float> positions(normals.size(), 0.0f);
        std::vector<TLVertex> out;
        Light(Identity(), normals, positions, out, {0, 0, 1}, 0x00FFFFFFu, 0x00FFFFFFu, power);
        for (size_t i = 0; i < out.size(); ++i) {
            const int channel = int(out[i].specular & 0xFF);
            const float value = 255.0f * expected[i];
            const int reference = value >= 255.0f ? 255 : int(value);
            EXPECT_NEAR(reference, channel, 1) << "power " << power << " vertex " << i;
        }
    }
}

TEST(LightVertices, EveryVertexOfABatchGetsTheBitsItGetsAlone) {
    // Batches go eight and four vertices at a time where the processor
    // allows; one vertex goes alone. 37 vertices take every width. Among
    // them: normals longer than unit length, facing away, zero; a position
    // at the eye (no direction to it, under the identity).
    Matrix turned = Identity();
    MatrixRotateXYZ(turned, 0.3f, -1.2f, 0.7f);
    std::vector<float> normals, positions;
    for (int i = 0; i < 37; ++i) {
        const float k = i % 5 == 0 ? 1.07f : 1.0f;
        Vector3 n{std::sin(i * 0.9f), std::cos(i * 0.35f), std::sin(i * 0.6f - 0.4f)};
        VectorNormalise(n);
        if (i == 11)
            n = {0.0f, 0.0f, 0.0f};
        normals.insert(normals.end(), {n.x * k, n.y * k, n.z * k});
        positions.insert(positions.end(), {0.3f * std::cos(i * 1.1f), 0.2f * std::sin(i * 0.5f),
                                           0.25f * std::cos(i * 0.8f)});
    }
    positions[3 * 20] = Eye.x;
    positions[3 * 20 + 1] = Eye.y;
    positions[3 * 20 + 2] = Eye.z;
    for (const Matrix& world : {Identity(), turned}) {
        for (const float power : {100.0f, 1.0f}) {
            std::vector<TLVertex> batch;
            Light(world, normals, positions, batch, LightDirection, 0x80C08040u, 0x0040FF80u,
                  power);
            for (size_t i = 0; i < batch.size(); ++i) {
                std::vector<TLVertex> alone;
                Light(world, {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]},
                      {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}, alone,
                      LightDirection, 0x80C08040u, 0x0040FF80u, power);
                EXPECT_EQ(alone[0].diffuse, batch[i].diffuse) << power << " " << i;
                EXPECT_EQ(alone[0].specular, batch[i].specular) << power << " " << i;
            }
        }
    }
}

TEST(LightVertices, HighlightsAtTheirFaintestGetTheBitsTheyGetAlone) {
    // Highlight factors s around the level where 255 s^power first reaches
    // 1, in three passes of 64: rising from far below the level to 1, rising
    // in small steps across the level (groups of eight wholly too faint, and
    // groups whose brightest lane just reaches it), and the first pass
    // shuffled (faint and bright lanes in every group). Each pass starts
    // with eight facing away (s below 0). Eye (0,0,-100) and light (0,0,-1)
    // from the origin make the half vector (0,0,-1), so s = -nz.
    for (const float power : {100.0f, 1.0f, 2.0f, 0.0f, 250.0f}) {
        const double level = power > 0.0f ? std::pow(1.0 / 255.0, 1.0 / double(power)) : 1e-3;
        constexpr int kSteps = 64;
        std::vector<float> normals;
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < kSteps; ++i) {
                const int step = pass == 2 ? (i * 37) % kSteps : i;
                const double x = double(step) / (kSteps - 1);
                double s = pass == 1 ? level * std::pow(1.0004, step - 40)
                                     : std::pow(level, 4.0 * (1.0 - x));
                if (step < 8)
                    s = -s;
                const double angle = std::acos(std::clamp(s, -1.0, 1.0));
                normals.insert(normals.end(), {float(std::sin(angle)), 0.0f, -float(s)});
            }
        }
        const std::vector<float> positions(normals.size(), 0.0f);
        std::vector<TLVertex> batch;
        Light(Identity(), normals, positions, batch, {0, 0, 1}, 0x00FFFFFFu, 0x00FFFFFFu, power);
        int bright = 0, dark = 0;
        for (size_t i = 0; i < batch.size(); ++i) {
            std::vector<TLVertex> alone;
            Light(Identity(), {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]}, {0, 0, 0},
                  alone, {0, 0, 1}, 0x00FFFFFFu, 0x00FFFFFFu, power);
            EXPECT_EQ(alone[0].specular, batch[i].specular) << power << " " << i;
            ++((batch[i].specular & 0xFFFFFFu) != 0 ? bright : dark);
        }
        // The passes cross the level.
        EXPECT_GT(bright, 0) << power;
        EXPECT_GT(dark, 0) << power;
    }
}

// Inputs for the batch tests below: 37 vertices, ordinary ones with hostile ones
// among them. Every count from 1 to 37 is run, so each width (eight, four,
// one at a time) meets each input and every remainder of a count.
struct HostileInput {
    int index;
    Vector3 value;
};

const HostileInput HostilePositions[] = {
    {2, {0.0f, 0.0f, -100.0f}},           // at the eye plane: w == 0
    {5, {5.0f, 5.0f, -150.0f}},           // behind the eye: w < 0
    {9, {NAN, 0.0f, 0.0f}},               // NaN in x makes w NaN too
    {12, {0.0f, 0.0f, NAN}},              // NaN only through w
    {14, {INFINITY, 0.0f, 0.0f}},         // inf * 0 in w: NaN
    {17, {0.0f, 0.0f, -99.99999f}},       // w just above 0: huge rhw
    {21, {3.0e38f, -3.0e38f, 10.0f}},     // x and y overflow, w finite
    {26, {0.0f, 0.0f, -1.0e-6f}},         // ordinary, near the middle
    {30, {-1.0e-40f, 1.0e-40f, -100.0f}}, // subnormals, w == 0
    {36, {0.0f, 0.0f, -INFINITY}},        // w -inf
};

const HostileInput HostileNormals[] = {
    {1, {0.0f, 0.0f, 0.0f}},           // zero
    {4, {NAN, 0.0f, 1.0f}},            // NaN
    {7, {0.0f, -1.0f, 0.0f}},          // facing away from the light
    {10, {1.07f, 0.0f, 0.0f}},         // longer than unit length
    {13, {INFINITY, 0.0f, 0.0f}},      // infinite
    {18, {-INFINITY, 1.0f, 0.0f}},     // infinite the other way
    {23, {0.0f, 0.0f, -3.0f}},         // far too long: factors above 1
    {31, {-0.0f, -0.0f, -0.0f}},       // negative zero
    {35, {1.0e30f, 1.0e30f, 1.0e30f}}, // length squared overflows
};

template <size_t N>
std::vector<float> WithHostile(const std::vector<float>& ordinary,
                               const HostileInput (&hostile)[N]) {
    std::vector<float> out = ordinary;
    for (const HostileInput& h : hostile) {
        out[3 * h.index] = h.value.x;
        out[3 * h.index + 1] = h.value.y;
        out[3 * h.index + 2] = h.value.z;
    }
    return out;
}

struct BatchInputs {
    std::vector<float> positions, normals;
    BatchInputs() {
        std::vector<float> p, n;
        for (int i = 0; i < 37; ++i) {
            p.insert(p.end(), {30.0f * std::cos(i * 1.1f), 20.0f * std::sin(i * 0.5f),
                               25.0f * std::cos(i * 0.8f)});
            Vector3 v{std::sin(i * 0.9f), std::cos(i * 0.35f), std::sin(i * 0.6f - 0.4f)};
            VectorNormalise(v);
            n.insert(n.end(), {v.x, v.y, v.z});
        }
        positions = WithHostile(p, HostilePositions);
        normals = WithHostile(n, HostileNormals);
    }
};

// A record as found before a routine writes it: a distinct specular top byte
// per vertex, so that one vertex's kept byte cannot land in another.
TLVertex Before(size_t i) {
    TLVertex v = Sentinel;
    v.specular = uint32_t(i * 37 + 5) << 24 | 0x00A5C3E1u;
    return v;
}

// Runs write over every count from 1 to 37 and checks that each vertex's
// whole record is, bit for bit, what the same routine makes of it alone.
template <typename Write> void ExpectBatchesMatchSingles(const char* what, Write write) {
    std::vector<TLVertex> alone(37);
    for (size_t i = 0; i < alone.size(); ++i) {
        alone[i] = Before(i);
        write(i, 1, &alone[i]);
    }
    for (size_t count = 1; count <= alone.size(); ++count) {
        std::vector<TLVertex> batch(count);
        for (size_t i = 0; i < count; ++i)
            batch[i] = Before(i);
        write(0, count, batch.data());
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(0, std::memcmp(&alone[i], &batch[i], sizeof(TLVertex)))
                << what << ": vertex " << i << " of " << count;
        }
    }
}

TEST(VertexPipeline, EveryVertexOfABatchGetsTheBitsItGetsAloneOnHostileInputs) {
    const BatchInputs in;
    Matrix turned = Identity();
    MatrixRotateXYZ(turned, 0.3f, -1.2f, 0.7f);
    for (const Matrix& world : {Identity(), turned}) {
        ExpectBatchesMatchSingles("transform", [&](size_t first, size_t n, TLVertex* out) {
            TransformVertices(world, uint32_t(n), &in.positions[3 * first], out, 640, 480, Eye,
                              Target, 0.0f, Near, Far, FovH, 0.0f);
        });
        ExpectBatchesMatchSingles("environment map", [&](size_t first, size_t n, TLVertex* out) {
            EnvironmentMapVertices(world, uint32_t(n), &in.normals[3 * first], out, Eye, Target,
                                   0.0f);
        });
        // Integral powers, even and odd, go by the batch paths; 7.5 by pow.
        for (const float power : {100.0f, 2.0f, 1.0f, 0.0f, 7.5f}) {
            ExpectBatchesMatchSingles("light", [&](size_t first, size_t n, TLVertex* out) {
                LightVertices(world, uint32_t(n), &in.normals[3 * first], &in.positions[3 * first],
                              out, LightDirection, Eye, 0x80C08040u, 0x0040FF80u, power);
            });
        }
    }
}

// The one pass over a mesh leaves every record, bit for bit, as the three
// routines run one after the other do, and returns what LightVertices does:
// every count (so every remainder of the eight-at-a-time pass), hostile
// inputs, the scene's power and others (7.5 goes by pow), and a singular
// world matrix. So does the pass under one VertexPipeline made for all the
// counts (a mesh after another), and its pass over the mesh packed.
TEST(VertexPipeline, TheOnePassWritesWhatTheThreeRoutinesWrite) {
    const BatchInputs in;
    Matrix turned = Identity();
    MatrixRotateXYZ(turned, 0.3f, -1.2f, 0.7f);
    const Matrix singular{};
    for (const Matrix& world : {Identity(), turned, singular})
        for (const float power : {100.0f, 2.0f, 1.0f, 0.0f, 7.5f}) {
            const VertexPipeline pipeline =
                MakeVertexPipeline(world, 640, 480, Eye, Target, 0.0f, Near, Far, FovH, 0.0f,
                                   LightDirection, 0x80C08040u, 0x0040FF80u, power);
            for (size_t count = 0; count <= 37; ++count) {
                std::vector<TLVertex> three(count), one(count), shared(count), packed(count);
                for (size_t i = 0; i < count; ++i)
                    three[i] = one[i] = shared[i] = packed[i] = Before(i);
                const uint32_t n = uint32_t(count);
                TransformVertices(world, n, in.positions.data(), three.data(), 640, 480, Eye,
                                  Target, 0.0f, Near, Far, FovH, 0.0f);
                EnvironmentMapVertices(world, n, in.normals.data(), three.data(), Eye, Target,
                                       0.0f);
                const bool lit =
                    LightVertices(world, n, in.normals.data(), in.positions.data(), three.data(),
                                  LightDirection, Eye, 0x80C08040u, 0x0040FF80u, power);
                EXPECT_EQ(TransformAndLightVertices(
                              world, n, in.positions.data(), in.normals.data(), one.data(), 640,
                              480, Eye, Target, 0.0f, Near, Far, FovH, 0.0f, LightDirection,
                              0x80C08040u, 0x0040FF80u, power),
                          lit);
                EXPECT_EQ(TransformAndLightVertices(pipeline, n, in.positions.data(),
                                                    in.normals.data(), shared.data()),
                          lit);
                EXPECT_EQ(TransformAndLightVertices(
                              pipeline, PackMesh(n, in.positions.data(), in.normals.data()),
                              packed.data()),
                          lit);
                for (size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(0, std::memcmp(&three[i], &one[i], sizeof(TLVertex)))
                        << "vertex " << i << " of " << count << ", power " << power;
                    EXPECT_EQ(0, std::memcmp(&three[i], &shared[i], sizeof(TLVertex)))
                        << "vertex " << i << " of " << count << ", power " << power
                        << " (one pipeline)";
                    EXPECT_EQ(0, std::memcmp(&three[i], &packed[i], sizeof(TLVertex)))
                        << "vertex " << i << " of " << count << ", power " << power << " (packed)";
                }
            }
        }
}

// With an array missing, each routine does what it does alone (writes its
// fields when its own arrays are there), and the pass returns true, as
// LightVertices does then, even for a singular matrix; the same for the mesh
// packed without it.
TEST(VertexPipeline, TheOnePassWithAnArrayMissingDoesWhatTheThreeRoutinesDo) {
    const BatchInputs in;
    const Matrix singular{};
    const VertexPipeline pipeline =
        MakeVertexPipeline(singular, 640, 480, Eye, Target, 0.0f, Near, Far, FovH, 0.0f,
                           LightDirection, 0x80C08040u, 0x0040FF80u, 100.0f);
    const uint32_t n = 13;
    const struct {
        const char* missing;
        const float* positions;
        const float* normals;
    } kCases[] = {
        {"positions", nullptr, in.normals.data()},
        {"normals", in.positions.data(), nullptr},
        {"both", nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        std::vector<TLVertex> three(n), one(n), packed(n);
        for (size_t i = 0; i < n; ++i)
            three[i] = one[i] = packed[i] = Before(i);
        TransformVertices(singular, n, c.positions, three.data(), 640, 480, Eye, Target, 0.0f, Near,
                          Far, FovH, 0.0f);
        EnvironmentMapVertices(singular, n, c.normals, three.data(), Eye, Target, 0.0f);
        EXPECT_TRUE(LightVertices(singular, n, c.normals, c.positions, three.data(), LightDirection,
                                  Eye, 0x80C08040u, 0x0040FF80u, 100.0f));
        EXPECT_TRUE(TransformAndLightVertices(pipeline, n, c.positions, c.normals, one.data()))
            << c.missing;
        EXPECT_TRUE(
            TransformAndLightVertices(pipeline, PackMesh(n, c.positions, c.normals), packed.data()))
            << c.missing;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(0, std::memcmp(&three[i], &one[i], sizeof(TLVertex)))
                << "vertex " << i << ", " << c.missing << " missing";
            EXPECT_EQ(0, std::memcmp(&three[i], &packed[i], sizeof(TLVertex)))
                << "vertex " << i << ", " << c.missing << " missing (packed)";
        }
    }
    EXPECT_TRUE(
        TransformAndLightVertices(pipeline, n, in.positions.data(), in.normals.data(), nullptr));
}

TEST(LightVertices, SingularWorldMatrixReportsAndCarriesOn) {
    const Matrix world{}; // all zero
    std::vector<TLVertex> out;
    // The inversion fails and leaves the matrix as it was. The call reports false, yet it still
    // writes the vertices, so callers that ignore the result find defined colours and not stale
    // ones.
    EXPECT_FALSE(Light(world, {0, 1, 0}, {0, 0, 0}, out));
    // With the uninverted (zero) matrix the light vector is zero: no light.
    EXPECT_EQ(0u, out[0].diffuse);
}

} // namespace
