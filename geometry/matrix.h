// 4x4 matrices and 3-component vectors on single-precision floats.
//
// Matrices are row-major and used with row vectors: a point p is transformed as
// (x, y, z, 1) * M, so the translation lives in row 3 and the product A * B
// applies A first, then B. Element (r, c) is m[r][c] (index 4r + c).
#pragma once

struct Matrix {
    float m[4][4];
};

struct Vector3 {
    float x;
    float y;
    float z;
};

// Sets m to the identity and returns it.
Matrix& MatrixIdentity(Matrix& m);

// out = a * b. out may be the same object as a or b.
void MatrixMultiply(Matrix& out, const Matrix& a, const Matrix& b);

// m = m * Rx(ax) * Ry(ay) * Rz(az): a point turns first about x, then y, then z.
void MatrixRotateXYZ(Matrix& m, float ax, float ay, float az);

// Replaces the affine matrix m by its inverse (its last column is taken as
// (0, 0, 0, 1) and not read) and returns true. A singular matrix is left
// unchanged and false is returned; the caller reports it with
// MatrixSingularMessage.
bool MatrixInverse(Matrix& m);

// The line a caller writes to the debugger output for a singular matrix.
inline constexpr char MatrixSingularMessage[] = "Matrix has no inverse : singular matrix\n";

// Left-handed view matrix: the camera at eye looks along its +z toward target,
// +x to the right, +y up. up may be null, meaning (0, 1, 0). A roll other than 0
// turns the view about its z axis by -roll.
void MatrixLookAt(Matrix& m, const Vector3& eye, const Vector3& target, const Vector3* up,
                  float roll);

float VectorDotProduct(const Vector3& a, const Vector3& b);

// out = a x b. out may be the same object as a or b. Returns out.
Vector3& VectorCrossProduct(Vector3& out, const Vector3& a, const Vector3& b);

// Scales v to unit length in place; a zero vector is left unchanged.
void VectorNormalise(Vector3& v);
