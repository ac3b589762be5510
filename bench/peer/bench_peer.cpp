// The demo's frame drawn by Mesa's llvmpipe through OSMesa, for comparison
// with our own devices on this machine (scripts/bench.sh runs it in turn with
// the program and prints the ratios).
//
//   bench_peer --variant=V [--width=W --height=H] [--frames=N] [--out=FILE.ppm]
//
// Variants, all drawing the demo's thirteen meshes as one draw per strip with
// the environment bitmap (R5G6B5, bilinear), diffuse modulate plus specular
// add, a 16-bit Z-buffer and back-face culling into a 32-bit buffer, cleared
// each frame, animated as the demo with a 16 ms step per frame:
//  - gl:        GL transforms: the positions and normals stay in buffer
//               objects, a directional light with a specular highlight and
//               sphere-map texture generation stand in for the demo's own
//               lighting and environment mapping;
//  - gl-tl:     GL is given the demo's own transformed and lit vertices
//               (x, y, z, rhw through an orthographic projection, so that
//               texturing stays perspective-correct), uploaded each frame:
//               the rasterisers alone are compared;
//  - ours:      our fast rasteriser draws the same transformed vertices
//               into the same kind of buffers, without the device around it
//               (on two threads as the device by default).
// Prints "ms_per_frame <mean>" and "median_ms <median>" (wall time per frame,
// over the frames after a warm-up) and "cpu_ms_per_frame <mean>" (processor
// time of all the process's threads per frame).
#include "bench/peer/demo_input.h"
#include "platform/raster/raster.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef VELDRANE_SOURCE_DIR
#define VELDRANE_SOURCE_DIR "."
#endif

namespace {

constexpr uint32_t kTickStep = 16; // ms per frame, as VELDRANE_CLOCK=step:16
constexpr int kPoses = 64;         // pre-transformed frames kept for gl-tl and ours

struct Options {
    std::string variant = "gl";
    int32_t width = 640, height = 480;
    int frames = 300, warmup = 30;
    std::string out;
    std::string environment = std::string(VELDRANE_SOURCE_DIR) + "/resources/tex_env.bmp";
};

bool ParseInt(const char* text, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi)
        return false;
    out = int(v);
    return true;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            const size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        int w = 0;
        if (const char* v = value("--variant="))
            o.variant = v;
        else if (const char* v = value("--width="); v && ParseInt(v, 16, 4096, w))
            o.width = w;
        else if (const char* v = value("--height="); v && ParseInt(v, 16, 4096, w))
            o.height = w;
        else if (const char* v = value("--frames="); v && ParseInt(v, 1, 1000000, w))
            o.frames = w;
        else if (const char* v = value("--warmup="); v && ParseInt(v, 0, 1000000, w))
            o.warmup = w;
        else if (const char* v = value("--out="))
            o.out = v;
        else if (const char* v = value("--environment="))
            o.environment = v;
        else {
            std::fprintf(stderr, "bench_peer: unknown or bad argument \"%s\"\n", argv[i]);
            return false;
        }
    }
    if (o.variant != "gl" && o.variant != "gl-tl" && o.variant != "ours") {
        std::fprintf(stderr, "bench_peer: the variant is gl, gl-tl or ours\n");
        return false;
    }
    return true;
}

// Writes BGRA pixels (top row first) as a binary PPM.
bool WritePpm(const std::string& path, const uint8_t* bgra, int32_t w, int32_t h, size_t pitch) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = bgra + size_t(y) * pitch;
        for (int32_t x = 0; x < w; ++x) {
            row[3 * size_t(x)] = p[4 * x + 2];
            row[3 * size_t(x) + 1] = p[4 * x + 1];
            row[3 * size_t(x) + 2] = p[4 * x];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// A renderer of the frame: Prepare once, then Frame(k) draws frame k and
// returns only when its pixels are finished.
class Renderer {
  public:
    virtual ~Renderer() = default;
    virtual bool Prepare(const Options& o, const std::vector<uint16_t>& env, uint32_t envW,
                         uint32_t envH) = 0;
    virtual void Frame(int k) = 0;
    virtual const uint8_t* Pixels(size_t& pitch) const = 0;
};

// The demo's vertices for kPoses consecutive frames.
std::vector<peer::Pose> MakePoses(const Options& o) {
    std::vector<peer::Pose> poses(kPoses);
    for (int k = 0; k < kPoses; ++k)
        peer::MakePose(peer::WorldAt(uint32_t(k) * kTickStep), o.width, o.height, poses[size_t(k)]);
    return poses;
}

// ---------------------------------------------------------------------------
// llvmpipe through OSMesa.

class GlRenderer final : public Renderer {
  public:
    explicit GlRenderer(bool pretransformed) : pretransformed_(pretransformed) {}
    ~GlRenderer() override {
        if (ctx_)
            OSMesaDestroyContext(ctx_);
    }

    bool Prepare(const Options& o, const std::vector<uint16_t>& env, uint32_t envW,
                 uint32_t envH) override {
        w_ = o.width;
        h_ = o.height;
        pixels_.assign(size_t(w_) * size_t(h_) * 4, 0);
        ctx_ = OSMesaCreateContextExt(OSMESA_BGRA, 16, 0, 0, nullptr);
        if (!ctx_ || !OSMesaMakeCurrent(ctx_, pixels_.data(), GL_UNSIGNED_BYTE, w_, h_)) {
            std::fprintf(stderr, "bench_peer: OSMesa context not made\n");
            return false;
        }
        OSMesaPixelStore(OSMESA_Y_UP, 0); // row 0 of the buffer is the top
        glViewport(0, 0, w_, h_);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        // With the top row first in memory, OSMesa draws the picture upside
        // down, which turns the winding round: the demo's front faces arrive
        // clockwise in GL's window.
        glCullFace(GL_FRONT);
        glEnable(GL_DITHER);

        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, GLsizei(envW), GLsizei(envH), 0, GL_RGB,
                     GL_UNSIGNED_SHORT_5_6_5, env.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);

        indexBuffers_.resize(MeshObjectCount);
        vertexBuffers_.resize(MeshObjectCount);
        glGenBuffers(MeshObjectCount, indexBuffers_.data());
        glGenBuffers(MeshObjectCount, vertexBuffers_.data());
        for (int i = 0; i < MeshObjectCount; ++i) {
            const MeshObject& m = MeshObjects[i];
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffers_[size_t(i)]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m.stripIndexCount * 2), m.stripIndices,
                         GL_STATIC_DRAW);
        }
        return pretransformed_ ? PreparePretransformed(o) : PrepareFixedFunction();
    }

    void Frame(int k) override {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (pretransformed_) {
            const std::vector<GlVertex>* pose = &poses_[size_t(k % kPoses) * MeshObjectCount];
            for (int i = MeshObjectCount - 1; i >= 0; --i) {
                glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers_[size_t(i)]);
                glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(pose[i].size() * sizeof(GlVertex)),
                                pose[i].data());
                DrawMesh(i);
            }
        } else {
            Matrix mv;
            const Matrix world = peer::WorldAt(uint32_t(k) * kTickStep);
            MatrixMultiply(mv, world, view_);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(&mv.m[0][0]);
            for (int i = MeshObjectCount - 1; i >= 0; --i) {
                glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers_[size_t(i)]);
                DrawMesh(i);
            }
        }
        glFinish();
    }

    const uint8_t* Pixels(size_t& pitch) const override {
        pitch = size_t(w_) * 4;
        return pixels_.data();
    }

  private:
    struct GlVertex {
        float x, y, z, w;
        uint32_t diffuse, specular;
        float tu, tv;
    };

    bool PrepareFixedFunction() {
        // Our matrices are for row vectors: in memory they are GL's column-
        // major matrices for column vectors. GL's depth runs -1..1 after the
        // division: z' = 2z - w.
        Matrix p = peer::Projection(w_, h_);
        for (int r = 0; r < 4; ++r)
            p.m[r][2] = 2.0f * p.m[r][2] - p.m[r][3];
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(&p.m[0][0]);
        view_ = peer::View();

        // The light in view space (set with an identity model-view): toward
        // the light, white diffuse and specular, no ambient; the highlight
        // from a local viewer, added after the texture.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const Vector3 d = SceneLightDirection;
        float lv[3];
        for (int c = 0; c < 3; ++c)
            lv[c] = -(d.x * view_.m[0][c] + d.y * view_.m[1][c] + d.z * view_.m[2][c]);
        const GLfloat position[4] = {lv[0], lv[1], lv[2], 0.0f};
        const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_SPECULAR, white);
        glLightfv(GL_LIGHT0, GL_AMBIENT, black);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, SceneSpecularPower);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);

        // Positions and normals, interleaved, in buffer objects.
        for (int i = 0; i < MeshObjectCount; ++i) {
            const MeshObject& m = MeshObjects[i];
            std::vector<float> data(size_t(m.vertexCount) * 6);
            for (uint32_t v = 0; v < m.vertexCount; ++v)
                for (int c = 0; c < 3; ++c) {
                    data[6 * v + c] = m.positions[3 * v + c];
                    data[6 * v + 3 + c] = m.normals[3 * v + c];
                }
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers_[size_t(i)]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(),
                         GL_STATIC_DRAW);
        }
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        return glGetError() == GL_NO_ERROR;
    }

    bool PreparePretransformed(const Options& o) {
        // Pixel centres at integer positions, y down, z 0..1 as given.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.5, w_ - 0.5, h_ - 0.5, -0.5, 0.0, -1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_COLOR_SUM); // the secondary colour is added after the texture

        // Each pose as GL vertices: (x, y, z, 1) * w with w = 1 / rhw, so
        // that GL's division gives back x, y, z and interpolates like ours.
        const std::vector<peer::Pose> poses = MakePoses(o);
        poses_.clear();
        for (const peer::Pose& pose : poses)
            for (int i = 0; i < MeshObjectCount; ++i) {
                std::vector<GlVertex> g;
                for (const TLVertex& t : pose[size_t(i)]) {
                    const float w = t.rhw > 0 ? 1.0f / t.rhw : 1.0f;
                    g.push_back(
                        GlVertex{t.x * w, t.y * w, t.z * w, w, t.diffuse, t.specular, t.tu, t.tv});
                }
                poses_.push_back(std::move(g));
            }
        for (int i = 0; i < MeshObjectCount; ++i) {
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffers_[size_t(i)]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(MeshObjects[i].vertexCount * sizeof(GlVertex)),
                         nullptr, GL_STREAM_DRAW);
        }
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        return glGetError() == GL_NO_ERROR;
    }

    void DrawMesh(int i) {
        const MeshObject& m = MeshObjects[i];
        if (pretransformed_) {
            const GLsizei s = sizeof(GlVertex);
            glVertexPointer(4, GL_FLOAT, s, reinterpret_cast<void*>(offsetof(GlVertex, x)));
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, s,
                           reinterpret_cast<void*>(offsetof(GlVertex, diffuse)));
            glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, s,
                                    reinterpret_cast<void*>(offsetof(GlVertex, specular)));
            glTexCoordPointer(2, GL_FLOAT, s, reinterpret_cast<void*>(offsetof(GlVertex, tu)));
        } else {
            glVertexPointer(3, GL_FLOAT, 24, nullptr);
            glNormalPointer(GL_FLOAT, 24, reinterpret_cast<void*>(12));
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffers_[size_t(i)]);
        size_t offset = 0;
        for (uint32_t k = 0; k < m.stripCount; ++k) {
            const GLsizei n = GLsizei(m.stripLengths[k]) + 2;
            glDrawElements(GL_TRIANGLE_STRIP, n, GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>(offset * 2));
            offset += size_t(n);
        }
    }

    const bool pretransformed_;
    OSMesaContext ctx_ = nullptr;
    int32_t w_ = 0, h_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<GLuint> indexBuffers_, vertexBuffers_;
    std::vector<std::vector<GlVertex>> poses_; // kPoses x MeshObjectCount
    Matrix view_{};
};

// ---------------------------------------------------------------------------
// Our fast rasteriser on the same vertices.

class OurRenderer final : public Renderer {
  public:
    bool Prepare(const Options& o, const std::vector<uint16_t>& env, uint32_t envW,
                 uint32_t envH) override {
        w_ = o.width;
        h_ = o.height;
        colour_.assign(size_t(w_) * size_t(h_) * 4, 0);
        depth_.assign(size_t(w_) * size_t(h_) * 2, 0);
        raster::TextureSource src;
        src.bits = env.data();
        src.pitch = int32_t(envW * 2);
        src.width = envW;
        src.height = envH;
        src.format = raster::TexelFormat::R5G6B5;
        if (!texture_.Decode(src))
            return false;
        call_.target = {colour_.data(), w_ * 4, uint32_t(w_), uint32_t(h_),
                        raster::TargetFormat::X8R8G8B8};
        call_.depth = {depth_.data(), w_ * 2, uint32_t(w_), uint32_t(h_), 2, 0xffff};
        call_.viewport = {0, 0, uint32_t(w_), uint32_t(h_)};
        // The states the demo sets on the device.
        call_.states.zEnable = 1;
        call_.states.ditherEnable = 1;
        call_.states.specularEnable = 1;
        call_.stages[0].magFilter = raster::filter::Linear;
        call_.stages[0].minFilter = raster::filter::Linear;
        call_.textures[0] = &texture_;
        call_.primitive = raster::Primitive::TriangleStrip;
        poses_ = MakePoses(o);
        // Threads as the program's device has them by default.
        rasteriser_ = raster::CreateFastRasteriser(
            {.workAhead = std::thread::hardware_concurrency() >= 2, .adaptive = true});
        return true;
    }

    void Frame(int k) override {
        const raster::Rect all{0, 0, w_, h_};
        raster::ClearTarget(call_.target, all, 0xff000000u);
        raster::ClearDepth(call_.depth, all, 1.0f);
        const peer::Pose& pose = poses_[size_t(k % kPoses)];
        raster::DrawCall c = call_;
        for (int i = MeshObjectCount - 1; i >= 0; --i) {
            const MeshObject& m = MeshObjects[i];
            c.vertices = reinterpret_cast<const raster::Vertex*>(pose[size_t(i)].data());
            c.vertexCount = m.vertexCount;
            size_t offset = 0;
            for (uint32_t s = 0; s < m.stripCount; ++s) {
                c.indices = m.stripIndices + offset;
                c.indexCount = m.stripLengths[s] + 2u;
                rasteriser_->Draw(c);
                offset += c.indexCount;
            }
        }
        rasteriser_->Flush();
    }

    const uint8_t* Pixels(size_t& pitch) const override {
        pitch = size_t(w_) * 4;
        return colour_.data();
    }

  private:
    int32_t w_ = 0, h_ = 0;
    std::vector<uint8_t> colour_, depth_;
    raster::TextureImage texture_;
    raster::DrawCall call_;
    std::vector<peer::Pose> poses_;
    std::unique_ptr<raster::Rasteriser> rasteriser_;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o))
        return 2;
    std::vector<uint16_t> env;
    uint32_t envW = 0, envH = 0;
    std::string error;
    if (!peer::LoadEnvironment(o.environment, env, envW, envH, error)) {
        std::fprintf(stderr, "bench_peer: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<Renderer> r;
    if (o.variant == "ours")
        r = std::make_unique<OurRenderer>();
    else
        r = std::make_unique<GlRenderer>(o.variant == "gl-tl");
    if (!r->Prepare(o, env, envW, envH))
        return 1;

    int k = 0;
    for (; k < o.warmup; ++k)
        r->Frame(k);
    using Clock = std::chrono::steady_clock;
    std::vector<double> times(size_t(o.frames));
    const std::clock_t cpuStart = std::clock();
    const auto start = Clock::now();
    auto last = start;
    for (int n = 0; n < o.frames; ++n, ++k) {
        r->Frame(k);
        const auto now = Clock::now();
        times[size_t(n)] = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
    }
    const double ms = std::chrono::duration<double, std::milli>(last - start).count();
    const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::sort(times.begin(), times.end());
    std::printf("ms_per_frame %.4f\nmedian_ms %.4f\ncpu_ms_per_frame %.4f\n", ms / o.frames,
                times[times.size() / 2], cpuMs / o.frames);

    if (!o.out.empty()) {
        size_t pitch = 0;
        const uint8_t* px = r->Pixels(pitch);
        if (!WritePpm(o.out, px, o.width, o.height, pitch)) {
            std::fprintf(stderr, "bench_peer: cannot write %s\n", o.out.c_str());
            return 1;
        }
    }
    return 0;
}
