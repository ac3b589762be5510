// The racing-craft model built by modelgen: thirteen parts, each a set of smooth
// swept surfaces, meshed, given normals and regrouped into triangle strips.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modelgen {

struct V3 {
    double x, y, z;
};

inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(V3 a);
V3 Normalised(V3 a);

// A cross-section of a swept surface: a superellipse with half-sizes a (along the
// frame's side axis N), bTop and bBottom (along +B and -B) and exponent p (2 is
// an ellipse, larger is boxier), shifted by offB along B. The half toward -B
// may have its own exponent pBottom (below 2 it comes to a rounded V, as a
// boat's keel); 0 means the same as p.
struct Section {
    double a;
    double bTop;
    double bBottom;
    double p;
    double offB;
    double pBottom = 0.0;
};

// One closed smooth surface: a cross-section swept along a spine. An open spine
// ends in a pole at each end (the section shrinks to nothing there); a looped
// spine (a ring) has no ends. The frame at t is T = spine'(t), N = ref x T,
// B = T x N; an upright sweep (a body along z whose centre line rises and
// falls) keeps its sections across z instead, so they never tilt into one
// another.
struct Sweep {
    std::function<V3(double)> spine;
    V3 ref;
    std::function<Section(double)> section;
    bool loop;
    double weight;        // share of the part's triangles
    bool upright = false; // sections lie across z (N = x, B = y) however the spine bends
};

struct Box {
    double lo[3];
    double hi[3];
};

struct PartSpec {
    const char* name;
    Box box;
    uint32_t vertices;
    uint32_t triangles;
    uint32_t strips;
    std::vector<Sweep> pieces;
};

// A finished mesh, in the form the program compiles in.
struct Mesh {
    std::string name;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint16_t> triangles;
    std::vector<uint16_t> stripIndices;
    std::vector<uint16_t> stripLengths;
    float referencePoint[3];
};

std::vector<PartSpec> CraftParts();

// Builds one part: meshes its pieces at a resolution that meets the part's
// counts, fits it to its box, computes normals and strips it.
Mesh BuildPart(const PartSpec& spec);

// Regroups an oriented triangle list into strips (every second triangle
// reversed) of at most maxLength triangles each.
void Stripify(const std::vector<uint16_t>& triangles, uint32_t maxLength,
              std::vector<uint16_t>& stripIndices, std::vector<uint16_t>& stripLengths);

// Writes the generated sources for all meshes into dir.
bool WriteSources(const std::vector<Mesh>& meshes, const std::string& dir);

// Renders a few views of the model into BMP files in dir, with the environment
// map read from environmentPath (a BMP file).
bool WritePreview(const std::vector<Mesh>& meshes, const std::string& dir,
                  const std::string& environmentPath);

// Prints which rows and columns of the environment map (read from
// environmentPath) the model's visible pixels sample over one turn of the
// demo's motion, the mean diffuse term there, and the mean luminance shown.
bool PrintCoverage(const std::vector<Mesh>& meshes, const std::string& environmentPath);

} // namespace modelgen
