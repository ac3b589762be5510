// Matrix and vector operations. None allocates; all run in constant time.
#include "geometry/matrix.h"

#include <cmath>

Matrix& MatrixIdentity(Matrix& m) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m.m[r][c] = (r == c) ? 1.0f : 0.0f;
        }
    }
    return m;
}

void MatrixMultiply(Matrix& out, const Matrix& a, const Matrix& b) {
    // Built in a temporary and copied at the end so that out may alias a or b.
    Matrix t;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            t.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
        }
    }
    out = t;
}

void MatrixRotateXYZ(Matrix& m, float ax, float ay, float az) {
    // All three rotations are always applied; an angle of 0 multiplies by an
    // identity rotation.
    Matrix r;
    float c = std::cos(ax);
    float s = std::sin(ax);
    MatrixIdentity(r);
    // With row vectors, row 1 is where the y axis goes: at a quarter turn it becomes (0, 0, 1), so
    // positive angles turn y toward z.
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    MatrixMultiply(m, m, r);

    c = std::cos(ay);
    s = std::sin(ay);
    // The identity is set again because r still holds the entries of the x rotation, which the
    // four assignments below would not all overwrite.
    MatrixIdentity(r);
    // Here positive angles turn z toward x, which is why the minus sign sits in row 0.
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    MatrixMultiply(m, m, r);

    c = std::cos(az);
    s = std::sin(az);
    MatrixIdentity(r);
    // Positive angles turn x toward y.
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    MatrixMultiply(m, m, r);
}

// Inverts the upper 3x3 part as its cofactors divided by the determinant, then derives the
// translation from that result. The arithmetic on the 3x3 part is in double to limit rounding loss
// before the results are stored as floats.
bool MatrixInverse(Matrix& m) {
    const double a00 = m.m[0][0], a01 = m.m[0][1], a02 = m.m[0][2];
    const double a10 = m.m[1][0], a11 = m.m[1][1], a12 = m.m[1][2];
    const double a20 = m.m[2][0], a21 = m.m[2][1], a22 = m.m[2][2];

    // The determinant's six terms are summed by sign so that the relative size
    // of the result against the terms (cancellation) can be judged.
    const double terms[6] = {a00 * a11 * a22,  a01 * a12 * a20,  a02 * a10 * a21,
                             -a02 * a11 * a20, -a01 * a10 * a22, -a00 * a12 * a21};
    double pos = 0.0;
    double neg = 0.0;
    for (double t : terms) {
        if (t >= 0.0) {
            pos += t;
        } else {
            neg += t;
        }
    }
    const double det = pos + neg;
    // pos - neg is the sum of the terms' magnitudes, so the ratio does not depend on scale: a
    // uniform scaling by 0.001 has a determinant near 1e-9 but a ratio of 1 and is accepted.
    // Testing for 0 first avoids 0 / 0 when all terms vanish.
    if (det == 0.0 || std::fabs(det / (pos - neg)) < 1e-15) {
        return false;
    }

    const double f = 1.0 / det;
    Matrix r;
    r.m[0][0] = static_cast<float>((a11 * a22 - a12 * a21) * f);
    r.m[0][1] = static_cast<float>(-(a01 * a22 - a02 * a21) * f);
    r.m[0][2] = static_cast<float>((a01 * a12 - a02 * a11) * f);
    r.m[1][0] = static_cast<float>(-(a10 * a22 - a12 * a20) * f);
    r.m[1][1] = static_cast<float>((a00 * a22 - a02 * a20) * f);
    r.m[1][2] = static_cast<float>(-(a00 * a12 - a02 * a10) * f);
    r.m[2][0] = static_cast<float>((a10 * a21 - a11 * a20) * f);
    r.m[2][1] = static_cast<float>(-(a00 * a21 - a01 * a20) * f);
    r.m[2][2] = static_cast<float>((a00 * a11 - a01 * a10) * f);
    for (int j = 0; j < 3; ++j) {
        // The old translation is taken through the inverted 3x3 part and negated. For a scaling by
        // 2 with an x translation of 4, the inverse scales by 0.5 and translates by -2, so 1 goes
        // to 6 and back to 1.
        r.m[3][j] = -(m.m[3][0] * r.m[0][j] + m.m[3][1] * r.m[1][j] + m.m[3][2] * r.m[2][j]);
    }
    r.m[0][3] = 0.0f;
    r.m[1][3] = 0.0f;
    r.m[2][3] = 0.0f;
    r.m[3][3] = 1.0f;
    m = r;
    return true;
}

void MatrixLookAt(Matrix& m, const Vector3& eye, const Vector3& target, const Vector3* up,
                  float roll) {
    MatrixIdentity(m);

    Vector3 zAxis{target.x - eye.x, target.y - eye.y, target.z - eye.z};
    VectorNormalise(zAxis);

    const Vector3 upVector = up ? *up : Vector3{0.0f, 1.0f, 0.0f};
    Vector3 xAxis;
    // For an eye at (0, 0, -5) looking at the origin, z is (0, 0, 1) and up x z gives (1, 0, 0).
    // The product shortens as up nears the view direction, hence the normalising further down.
    VectorCrossProduct(xAxis, upVector, zAxis);
    if (xAxis.x == 0.0f && xAxis.y == 0.0f && xAxis.z == 0.0f) {
        // Up parallel to the view direction (or a degenerate view): pick any x.
        xAxis = Vector3{0.0f, 0.0f, 1.0f};
    }
    Vector3 yAxis;
    VectorCrossProduct(yAxis, zAxis, xAxis);
    VectorNormalise(xAxis);
    VectorNormalise(yAxis);

    // The axes fill columns, not rows, so that multiplying a row vector by m yields its dot
    // product with each axis.
    m.m[0][0] = xAxis.x;
    m.m[1][0] = xAxis.y;
    m.m[2][0] = xAxis.z;
    m.m[0][1] = yAxis.x;
    m.m[1][1] = yAxis.y;
    m.m[2][1] = yAxis.z;
    m.m[0][2] = zAxis.x;
    m.m[1][2] = zAxis.y;
    m.m[2][2] = zAxis.z;
    // These offsets bring the eye to the origin: with the eye at (0, 0, -5) and z at (0, 0, 1) the
    // last one is 5, which puts the target at depth 5.
    m.m[3][0] = -VectorDotProduct(xAxis, eye);
    m.m[3][1] = -VectorDotProduct(yAxis, eye);
    m.m[3][2] = -VectorDotProduct(zAxis, eye);

    if (roll != 0.0f) {
        Matrix r;
        MatrixIdentity(r);
        MatrixRotateXYZ(r, 0.0f, 0.0f, -roll);
        // Multiplying on the right applies the roll after the view transform, so it turns about
        // the camera's z axis and not the world's.
        MatrixMultiply(m, m, r);
    }
}

float VectorDotProduct(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector3& VectorCrossProduct(Vector3& out, const Vector3& a, const Vector3& b) {
    // All three components are computed before any is stored, because out may be one of the
    // operands.
    const float x = a.y * b.z - a.z * b.y;
    const float y = a.z * b.x - a.x * b.z;
    const float z = a.x * b.y - a.y * b.x;
    out.x = x;
    out.y = y;
    out.z = z;
    return out;
}

void VectorNormalise(Vector3& v) {
    const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Avoids dividing by zero; MatrixLookAt reaches this case when eye and target coincide.
    if (lengthSquared == 0.0f) {
        return;
    }
    const float scale = 1.0f / std::sqrt(lengthSquared);
    v.x *= scale;
    v.y *= scale;
    v.z *= scale;
}
