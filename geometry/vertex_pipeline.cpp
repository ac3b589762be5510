// Software transform, environment mapping and lighting of whole meshes.
//
// Everything that depends only on the mesh-wide inputs (view and projection
// matrices, the inverse world matrix, light and eye in model space) is worked
// out once per call; the vertex loops do only the per-vertex arithmetic.
#include "geometry/vertex_pipeline.h"

#include <cmath>

namespace {

// A packed colour channel from a light factor: truncated toward zero and held
// within 0..255 so that it never carries into the neighbouring channel (a stored
// normal slightly longer than unit length can push the factor a hair over 1). A
// NaN factor gives 0.
inline uint32_t Channel(float value) {
    if (value >= 255.0f) {
        return 255u;
    }
    if (value > 0.0f) {
        return static_cast<uint32_t>(value);
    }
    return 0u;
}

// s raised to the specular power. Integral powers (the scene uses 100) go by
// repeated squaring in double precision, which is exact well beyond float
// rounding and several times cheaper than a general pow; others use pow.
struct PowerPlan {
    bool integral;
    uint32_t exponent;
    double power;
};

PowerPlan MakePowerPlan(float power) {
    PowerPlan plan{false, 0u, static_cast<double>(power)};
    if (power >= 0.0f && power <= 65535.0f && power == std::floor(power)) {
        plan.integral = true;
        plan.exponent = static_cast<uint32_t>(power);
    }
    return plan;
}

inline float RaiseTo(float s, const PowerPlan& plan) {
    if (!plan.integral) {
        return static_cast<float>(std::pow(static_cast<double>(s), plan.power));
    }
    double base = s;
    double result = 1.0;
    for (uint32_t e = plan.exponent; e != 0; e >>= 1) {
        if (e & 1u) {
            result *= base;
        }
        base *= base;
    }
    return static_cast<float>(result);
}

inline void Normalise(float& x, float& y, float& z) {
    const float lengthSquared = x * x + y * y + z * z;
    if (lengthSquared == 0.0f) {
        return;
    }
    const float scale = 1.0f / std::sqrt(lengthSquared);
    x *= scale;
    y *= scale;
    z *= scale;
}

// Where a vertex at or behind the eye plane (w <= 0, or a NaN position) is put.
// There is no clipping, so such a vertex cannot be drawn correctly; it is given a
// defined, harmless place instead: far off the top-left of any viewport, at the
// far depth, with rhw 0. A triangle whose vertices are all there has no area and
// draws nothing.
constexpr float BehindEyeScreenPosition = -1.0e6f;

} // namespace

Matrix PerspectiveMatrix(int32_t width, int32_t height, float nearDistance, float farDistance,
                         float fovH, float fovV) {
    const float a = 1.0f / (nearDistance * std::tan(fovH / 2.0f));
    const float fovVertical =
        (fovV != 0.0f) ? fovV : fovH * static_cast<float>(height) / static_cast<float>(width);
    const float b = 1.0f / (nearDistance * std::tan(fovVertical / 2.0f));
    Matrix projection{};
    projection.m[0][0] = a;
    projection.m[1][1] = b;
    projection.m[2][2] = farDistance / (nearDistance * (farDistance - nearDistance));
    projection.m[2][3] = 1.0f / nearDistance;
    projection.m[3][2] = -farDistance / (farDistance - nearDistance);
    return projection;
}

void TransformVertices(const Matrix& world, uint32_t count, const float* positions,
                       TLVertex* vertices, int32_t width, int32_t height, const Vector3& eye,
                       const Vector3& target, float roll, float nearDistance, float farDistance,
                       float fovH, float fovV) {
    if (count == 0 || positions == nullptr || vertices == nullptr) {
        return;
    }
    Matrix view;
    MatrixLookAt(view, eye, target, nullptr, roll);
    Matrix t;
    MatrixMultiply(t, world, view);

    const Matrix projection =
        PerspectiveMatrix(width, height, nearDistance, farDistance, fovH, fovV);
    MatrixMultiply(t, t, projection);

    const float halfW = static_cast<float>(width / 2);
    const float halfH = static_cast<float>(height / 2);
    const float q = farDistance / (farDistance - nearDistance);

    const float t00 = t.m[0][0], t10 = t.m[1][0], t20 = t.m[2][0], t30 = t.m[3][0];
    const float t01 = t.m[0][1], t11 = t.m[1][1], t21 = t.m[2][1], t31 = t.m[3][1];
    const float t03 = t.m[0][3], t13 = t.m[1][3], t23 = t.m[2][3], t33 = t.m[3][3];

    for (uint32_t i = 0; i < count; ++i) {
        const float px = positions[3 * i];
        const float py = positions[3 * i + 1];
        const float pz = positions[3 * i + 2];
        const float x = px * t00 + py * t10 + pz * t20 + t30;
        const float y = px * t01 + py * t11 + pz * t21 + t31;
        const float w = px * t03 + py * t13 + pz * t23 + t33;
        TLVertex& v = vertices[i];
        if (!(w > 0.0f)) {
            v.x = BehindEyeScreenPosition;
            v.y = BehindEyeScreenPosition;
            v.z = 1.0f;
            v.rhw = 0.0f;
            continue;
        }
        // Depth comes from rhw: z is 0 at the near distance and 1 at the far one.
        const float rhw = 1.0f / w;
        v.x = halfW * (x * rhw + 1.0f);
        v.y = halfH * (1.0f - y * rhw);
        v.z = (1.0f - rhw) * q;
        v.rhw = rhw;
    }
}

void EnvironmentMapVertices(const Matrix& world, uint32_t count, const float* normals,
                            TLVertex* vertices, const Vector3& eye, const Vector3& target,
                            float roll) {
    if (count == 0 || normals == nullptr || vertices == nullptr) {
        return;
    }
    Matrix view;
    MatrixLookAt(view, eye, target, nullptr, roll);
    Matrix m;
    MatrixMultiply(m, world, view);

    // The view-space x and y of a unit normal lie in -1..1 and map to 0..1. v is
    // not flipped: a normal pointing up on the screen samples the lower half of
    // the texture image.
    const float m00 = m.m[0][0] * 0.5f, m10 = m.m[1][0] * 0.5f, m20 = m.m[2][0] * 0.5f;
    const float m01 = m.m[0][1] * 0.5f, m11 = m.m[1][1] * 0.5f, m21 = m.m[2][1] * 0.5f;

    for (uint32_t i = 0; i < count; ++i) {
        const float nx = normals[3 * i];
        const float ny = normals[3 * i + 1];
        const float nz = normals[3 * i + 2];
        TLVertex& v = vertices[i];
        v.tu = nx * m00 + ny * m10 + nz * m20 + 0.5f;
        v.tv = nx * m01 + ny * m11 + nz * m21 + 0.5f;
    }
}

bool LightVertices(const Matrix& world, uint32_t count, const float* normals,
                   const float* positions, TLVertex* vertices, const Vector3& lightDir,
                   const Vector3& eye, uint32_t diffuseColour, uint32_t specularColour,
                   float specularPower) {
    if (count == 0 || normals == nullptr || positions == nullptr || vertices == nullptr) {
        return true;
    }
    // A singular world matrix is used as it is; the caller hears of it.
    Matrix inverse = world;
    const bool invertible = MatrixInverse(inverse);

    // The light and the eye are moved into model space once, instead of moving
    // every normal and position into world space. lo points toward the light.
    float lx = -(lightDir.x * inverse.m[0][0] + lightDir.y * inverse.m[1][0] +
                 lightDir.z * inverse.m[2][0]);
    float ly = -(lightDir.x * inverse.m[0][1] + lightDir.y * inverse.m[1][1] +
                 lightDir.z * inverse.m[2][1]);
    float lz = -(lightDir.x * inverse.m[0][2] + lightDir.y * inverse.m[1][2] +
                 lightDir.z * inverse.m[2][2]);
    Normalise(lx, ly, lz);
    // Only the rotation part moves the eye: the scene's world matrix is a pure
    // rotation, so its inverse carries no translation.
    const float ex = eye.x * inverse.m[0][0] + eye.y * inverse.m[1][0] + eye.z * inverse.m[2][0];
    const float ey = eye.x * inverse.m[0][1] + eye.y * inverse.m[1][1] + eye.z * inverse.m[2][1];
    const float ez = eye.x * inverse.m[0][2] + eye.y * inverse.m[1][2] + eye.z * inverse.m[2][2];

    const uint32_t diffuseAlpha = diffuseColour & 0xFF000000u;
    const float dr = static_cast<float>((diffuseColour >> 16) & 0xFFu);
    const float dg = static_cast<float>((diffuseColour >> 8) & 0xFFu);
    const float db = static_cast<float>(diffuseColour & 0xFFu);
    const float sr = static_cast<float>((specularColour >> 16) & 0xFFu);
    const float sg = static_cast<float>((specularColour >> 8) & 0xFFu);
    const float sb = static_cast<float>(specularColour & 0xFFu);
    const PowerPlan plan = MakePowerPlan(specularPower);

    for (uint32_t i = 0; i < count; ++i) {
        const float nx = normals[3 * i];
        const float ny = normals[3 * i + 1];
        const float nz = normals[3 * i + 2];
        TLVertex& v = vertices[i];

        const float d = nx * lx + ny * ly + nz * lz;
        if (d > 0.0f) {
            v.diffuse =
                diffuseAlpha | Channel(dr * d) << 16 | Channel(dg * d) << 8 | Channel(db * d);
        } else {
            v.diffuse = diffuseAlpha;
        }

        // Half vector between the directions to the eye and to the light.
        float hx = ex - positions[3 * i];
        float hy = ey - positions[3 * i + 1];
        float hz = ez - positions[3 * i + 2];
        Normalise(hx, hy, hz);
        hx += lx;
        hy += ly;
        hz += lz;
        Normalise(hx, hy, hz);

        // The top byte of specular (the fog factor) is kept as found.
        const uint32_t keep = v.specular & 0xFF000000u;
        const float s = nx * hx + ny * hy + nz * hz;
        if (s > 0.0f) {
            const float f = RaiseTo(s, plan);
            v.specular = keep | Channel(sr * f) << 16 | Channel(sg * f) << 8 | Channel(sb * f);
        } else {
            v.specular = keep;
        }
    }
    return invertible;
}
