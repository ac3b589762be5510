// The per-frame vertex work of the scene: each routine over the whole model and
// a whole frame (all three routines on all thirteen meshes), with the scene's
// camera and light. Reported per vertex and per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vertex_pipeline.h"
#include "scene/data/scene_data.h"

namespace {

// Measures the vertex routines in two forms: as three separate passes, alone or chained on one
// world matrix, and as a single combined pass over plain or packed meshes. Each benchmark owns one
// Frame, whose output buffers are sized to the meshes before timing starts, so the timed loop
// allocates no vertex storage. Every iteration moves the clock on by 16, builds that pose's matrix
// or pipeline, and overwrites the same buffers. The vertex total gathered by Frame then goes to
// Report, which turns the measured time into per-vertex and per-frame figures.
struct Frame {
    std::vector<TLVertex> buffers[MeshObjectCount];
    uint32_t vertices = 0;
    Frame() {
        for (int i = 0; i < MeshObjectCount; ++i) {
            buffers[i].assign(MeshObjects[i].vertexCount, TLVertex{});
            vertices += MeshObjects[i].vertexCount;
        }
    }
};

// The first angle swings as a sine of the time and the second grows linearly, so the pose depends
// on ticks alone and each benchmark sees the same sequence of poses.
Matrix WorldAt(uint32_t ticks) {
    Matrix world;
    MatrixIdentity(world);
    MatrixRotateXYZ(world, SceneRockAmplitude * std::sin(SceneRockRate * float(ticks)),
                    SceneSpinRate * float(ticks), 0.0f);
    return world;
}

void Transform(const Matrix& world, Frame& f) {
    for (int i = MeshObjectCount - 1; i >= 0; --i) {
        const MeshObject& m = MeshObjects[i];
        // The 640 by 480 size must match the one in PipelineAt, or the separate and combined
        // passes would project differently.
        TransformVertices(world, m.vertexCount, m.positions, f.buffers[i].data(), 640, 480,
                          SceneEye, SceneTarget, SceneRoll, SceneNear, SceneFar, SceneFovH,
                          SceneFovV);
    }
}

void Environment(const Matrix& world, Frame& f) {
    for (int i = MeshObjectCount - 1; i >= 0; --i) {
        const MeshObject& m = MeshObjects[i];
        EnvironmentMapVertices(world, m.vertexCount, m.normals, f.buffers[i].data(), SceneEye,
                               SceneTarget, SceneRoll);
    }
}

void Light(const Matrix& world, Frame& f) {
    for (int i = MeshObjectCount - 1; i >= 0; --i) {
        const MeshObject& m = MeshObjects[i];
        LightVertices(world, m.vertexCount, m.normals, m.positions, f.buffers[i].data(),
                      SceneLightDirection, SceneEye, SceneDiffuseColour, SceneSpecularColour,
                      SceneSpecularPower);
    }
}

// ns_per_vertex and us_per_frame are inverted rates, so the table prints them
// with an "s" suffix: read 4.1s in the ns_per_vertex column as 4.1 ns.
void Report(benchmark::State& state, uint32_t vertices) {
    // Widening the iteration count first keeps the product in 64 bits: 1,000,000 iterations of
    // 5,000 vertices is 5e9, too large for 32.
    state.SetItemsProcessed(int64_t(state.iterations()) * vertices);
    // The inverted rate is time / (iterations * value). With 1,000 vertices and 4.1 us per
    // iteration, that is 4.1e-6 / (1000 * 1e-9) = 4.1.
    state.counters["ns_per_vertex"] =
        benchmark::Counter(double(vertices) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["us_per_frame"] = benchmark::Counter(
        1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Taking the routine as a template argument gives each one its own instantiation of the same loop.
// WorldAt runs inside the loop, so building the matrix is part of the reported time.
template <void (*Routine)(const Matrix&, Frame&)> void BM_Routine(benchmark::State& state) {
    Frame frame;
    uint32_t ticks = 0;
    for (auto _ : state) {
        Routine(WorldAt(ticks += 16), frame);
        // Makes the compiler treat the buffer writes as observed, so it cannot drop them as dead
        // stores.
        benchmark::ClobberMemory();
    }
    Report(state, frame.vertices);
}

void BM_WholeFrame(benchmark::State& state) {
    Frame frame;
    uint32_t ticks = 0;
    for (auto _ : state) {
        // Built once and shared, so the three passes agree on the pose and the matrix cost is
        // counted once per frame.
        const Matrix world = WorldAt(ticks += 16);
        Environment(world, frame);
        Transform(world, frame);
        Light(world, frame);
        benchmark::ClobberMemory();
    }
    Report(state, frame.vertices);
}

// The scene's pass: the three routines in one, under one pipeline per frame,
// over the meshes' arrays or the meshes packed.
VertexPipeline PipelineAt(uint32_t ticks) {
    return MakeVertexPipeline(WorldAt(ticks), 640, 480, SceneEye, SceneTarget, SceneRoll, SceneNear,
                              SceneFar, SceneFovH, SceneFovV, SceneLightDirection,
                              SceneDiffuseColour, SceneSpecularColour, SceneSpecularPower);
}

void BM_OnePass(benchmark::State& state) {
    Frame frame;
    uint32_t ticks = 0;
    for (auto _ : state) {
        // Built inside the timed loop, so the per-frame set-up counts towards the combined pass.
        const VertexPipeline pipeline = PipelineAt(ticks += 16);
        for (int i = MeshObjectCount - 1; i >= 0; --i) {
            const MeshObject& m = MeshObjects[i];
            TransformAndLightVertices(pipeline, m.vertexCount, m.positions, m.normals,
                                      frame.buffers[i].data());
        }
        benchmark::ClobberMemory();
    }
    Report(state, frame.vertices);
}

void BM_OnePassPacked(benchmark::State& state) {
    Frame frame;
    PackedMesh packed[MeshObjectCount];
    // Packing happens before the loop and is not timed; only drawing on the packed form is
    // measured.
    for (int i = 0; i < MeshObjectCount; ++i)
        packed[i] =
            PackMesh(MeshObjects[i].vertexCount, MeshObjects[i].positions, MeshObjects[i].normals);
    uint32_t ticks = 0;
    for (auto _ : state) {
        const VertexPipeline pipeline = PipelineAt(ticks += 16);
        for (int i = MeshObjectCount - 1; i >= 0; --i)
            TransformAndLightVertices(pipeline, packed[i], frame.buffers[i].data());
        benchmark::ClobberMemory();
    }
    Report(state, frame.vertices);
}

BENCHMARK(BM_Routine<Transform>)->Name("TransformVertices/model");
BENCHMARK(BM_Routine<Environment>)->Name("EnvironmentMapVertices/model");
BENCHMARK(BM_Routine<Light>)->Name("LightVertices/model");
BENCHMARK(BM_WholeFrame)->Name("WholeFrame/13meshes");
BENCHMARK(BM_OnePass)->Name("OnePass/13meshes");
BENCHMARK(BM_OnePassPacked)->Name("OnePassPacked/13meshes");

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
