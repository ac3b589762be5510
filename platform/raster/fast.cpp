// The fast rasteriser: shared setup, then per triangle a fixed-point form
// stepped by a pixel function chosen for the draw's state combination. The
// pipeline is rebuilt only when the state differs from the previous draw.
// Each draw is finished before Draw returns, unless the rasteriser works
// ahead (see FastOptions).
//
// The pixel functions are the AVX2 ones where the processor has AVX2, else
// portable ones doing the same arithmetic one pixel at a time. Triangles the
// fixed-point form cannot hold (slivers whose gradients are beyond 2^40 per
// pixel) are drawn by the reference's per-pixel routine.
#include "platform/raster/fast.h"
#include "platform/raster/reference.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <vector>

namespace raster::detail {

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

bool HaveAvx512() {
    // The checks include the operating system's saving of the registers.
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    }();
    return have;
}

} // namespace raster::detail

namespace raster {

namespace detail {

void SetupEach(const Pipeline& p, const SetupContext& ctx, TriangleSink& sink) {
    // Triangles are handed over kSinkBatch at a time; one that goes to the
    // reference's routine first hands over those before it.
    FastTriangle* slots = nullptr;
    unsigned filled = 0;
    ForEachSetupTriangle(ctx, [&](const Triangle& tri) {
        if (!slots)
            slots = sink.Slots(kSinkBatch);
        if (p.prepare(p, tri, slots[filled])) {
            if (++filled < kSinkBatch)
                return;
            sink.Commit(filled);
        } else {
            sink.Commit(filled);
            sink.Reference(tri);
        }
        slots = nullptr;
        filled = 0;
    });
    if (slots)
        sink.Commit(filled);
}

} // namespace detail

const char* FastPath() {
    return detail::HaveAvx512() ? "avx512" : detail::HaveAvx2() ? "avx2" : "portable";
}

namespace {

using namespace detail;

// The masks of a comparison: which of less, equal, greater pass.
void CompareMasks(uint32_t func, int32_t& less, int32_t& equal, int32_t& greater) {
    less = Compare(func, 0, 1) ? -1 : 0;
    equal = Compare(func, 1, 1) ? -1 : 0;
    greater = Compare(func, 1, 0) ? -1 : 0;
}

bool IsTexture(uint32_t arg) {
    return arg == ta::Texture;
}
bool IsDiffuse(uint32_t arg) {
    return arg == ta::Diffuse || arg == ta::Current;
}

// Whether the stages are "stage 0 modulates texture and diffuse, stage 1 off",
// and which alphas that stage uses.
bool IsModulate(const DrawCall& c, bool& texAlpha, bool& diffAlpha) {
    const StageStates& s = c.stages[0];
    if (s.colorOp != top::Modulate || c.stages[1].colorOp != top::Disable)
        return false;
    if (!((IsTexture(s.colorArg1) && IsDiffuse(s.colorArg2)) ||
          (IsDiffuse(s.colorArg1) && IsTexture(s.colorArg2))))
        return false;
    if ((s.texCoordIndex & 0xffff) != 0)
        return false;
    texAlpha = diffAlpha = false;
    switch (s.alphaOp) {
    case top::SelectArg1:
    case top::SelectArg2: {
        const uint32_t a = s.alphaOp == top::SelectArg1 ? s.alphaArg1 : s.alphaArg2;
        if (IsTexture(a))
            texAlpha = true;
        else if (IsDiffuse(a))
            diffAlpha = true;
        else
            return false;
        return true;
    }
    case top::Modulate:
        if ((IsTexture(s.alphaArg1) && IsDiffuse(s.alphaArg2)) ||
            (IsDiffuse(s.alphaArg1) && IsTexture(s.alphaArg2))) {
            texAlpha = diffAlpha = true;
            return true;
        }
        return false;
    case top::Disable:
        diffAlpha = true;
        return true;
    default:
        return false;
    }
}

bool UsesSpecularArg(const DrawCall& c, unsigned stages) {
    for (unsigned k = 0; k < stages; ++k) {
        const StageStates& s = c.stages[k];
        for (uint32_t a : {s.colorArg1, s.colorArg2, s.alphaArg1, s.alphaArg2})
            if ((a & ta::SelectMask) == ta::Specular)
                return true;
    }
    return false;
}

// Texture addressing of a stage (see StageTexture).
void SetAddressing(StageTexture& t, const StageStates& st) {
    auto axis = [&](uint32_t mode, int32_t n, int32_t& mask, int32_t& hi) {
        const bool pow2 = (n & (n - 1)) == 0;
        hi = n - 1;
        if (mode == address::Clamp || mode == address::Border) {
            mask = -1; // all bits: clamping alone decides
            return true;
        }
        mask = n - 1;
        return pow2 && mode != address::Mirror;
    };
    const bool u = axis(st.addressU, t.width, t.maskU, t.hiU);
    const bool v = axis(st.addressV, t.height, t.maskV, t.hiV);
    t.scalar = !(u && v);
    t.wrapOnly = !t.scalar && t.maskU == t.hiU && t.maskV == t.hiV;
    t.modeU = st.addressU;
    t.modeV = st.addressV;
}

void Set16BitConstants(Pipeline& p, TargetFormat f, bool dither) {
    const bool g6 = f == TargetFormat::R5G6B5;
    p.green6 = g6;
    // A unorm16 value times levelMul / 65536 gives the channel's level in
    // the top bits of the 16-bit result (5-bit channels at 2048 per level,
    // 6-bit ones at 1024) with the fraction below; levelKeep keeps the
    // level, levelDown (again a high multiply) brings it to bit 0, and a
    // multiply-add by `place` puts blue, green, red where the pixel has them.
    const uint16_t mul[4] = {31 << 11, uint16_t(g6 ? 63 << 10 : 31 << 11), 31 << 11, 0};
    const uint16_t keep[4] = {0xf800, uint16_t(g6 ? 0xfc00 : 0xf800), 0xf800, 0};
    const uint16_t down[4] = {32, uint16_t(g6 ? 64 : 32), 32, 0};
    const int16_t place[4] = {1, 32, int16_t(g6 ? 2048 : 1024), 0};
    for (int i = 0; i < 16; ++i) {
        p.levelMul[i] = mul[i & 3];
        p.levelKeep[i] = keep[i & 3];
        p.levelDown[i] = down[i & 3];
        p.place[i] = place[i & 3];
    }
    p.fixedBits = g6 ? 0 : 0x8000;
    // Threshold t of floor(level + t) per pixel, in the units of each
    // channel, plus 4 units for what the truncating steps before lost.
    auto threshold = [&](int y, int x, int c) -> uint16_t {
        const int d = kDither[y & 3][x & 3];
        const bool six = c == 1 && g6;
        if (c == 3)
            return 0;
        if (six)
            return uint16_t((dither ? d * 64 + 32 : 512) + 4);
        return uint16_t((dither ? d * 128 + 64 : 1024) + 4);
    };
    // A block is 4 pixels by 2 rows; lo holds its pixels 0, 1, 4, 5 (columns
    // 0 and 1 of both rows) and hi pixels 2, 3, 6, 7 (columns 2 and 3).
    const int loColumn[4] = {0, 1, 0, 1}, hiColumn[4] = {2, 3, 2, 3}, row[4] = {0, 0, 1, 1};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < 4; ++c) {
                    p.thresholdLo[y][x][4 * k + c] = threshold(y + row[k], x + loColumn[k], c);
                    p.thresholdHi[y][x][4 * k + c] = threshold(y + row[k], x + hiColumn[k], c);
                }
}

// What the pipeline depends on, to tell whether the previous one still holds.
struct StateKey {
    Target target;
    DepthBuffer depth;
    Viewport viewport;
    RenderStates states;
    StageStates stages[kStages];
    const uint32_t* texels[kStages];
    uint32_t texW[kStages], texH[kStages];

    void From(const DrawCall& c) {
        target = c.target;
        depth = c.depth;
        viewport = c.viewport;
        states = c.states;
        for (unsigned k = 0; k < kStages; ++k) {
            stages[k] = c.stages[k];
            const TextureImage* t = c.textures[k];
            texels[k] = t && !t->Empty() ? t->Texels() : nullptr;
            texW[k] = t ? t->Width() : 0;
            texH[k] = t ? t->Height() : 0;
        }
    }
};

bool Same(const Target& a, const Target& b) {
    return a.bits == b.bits && a.pitch == b.pitch && a.width == b.width && a.height == b.height &&
           a.format == b.format;
}
bool Same(const DepthBuffer& a, const DepthBuffer& b) {
    return a.bits == b.bits && a.pitch == b.pitch && a.width == b.width && a.height == b.height &&
           a.bytesPerPixel == b.bytesPerPixel && a.zMask == b.zMask;
}
bool Same(const RenderStates& a, const RenderStates& b) {
    return std::memcmp(&a, &b, sizeof a) == 0; // all 32-bit fields, no padding
}
static_assert(sizeof(StageStates) == 11 * 4 && sizeof(RenderStates) == 16 * 4);

// Whether a call's state is the one a key was made from (compared in place:
// most draws keep the state of the one before).
bool Matches(const StateKey& k, const DrawCall& c) {
    if (!Same(k.states, c.states) || !Same(k.target, c.target) || !Same(k.depth, c.depth))
        return false;
    if (k.viewport.x != c.viewport.x || k.viewport.y != c.viewport.y ||
        k.viewport.width != c.viewport.width || k.viewport.height != c.viewport.height)
        return false;
    // The stages' states are all 32-bit fields, without padding.
    if (std::memcmp(k.stages, c.stages, sizeof k.stages) != 0)
        return false;
    for (unsigned s = 0; s < kStages; ++s) {
        const TextureImage* t = c.textures[s];
        if (k.texels[s] != (t && !t->Empty() ? t->Texels() : nullptr) ||
            k.texW[s] != (t ? t->Width() : 0) || k.texH[s] != (t ? t->Height() : 0))
            return false;
    }
    return true;
}

// Work-ahead mode. The target's rows are cut into bands of kBandRows rows
// (the last band takes every row below it too). Each queued triangle is
// binned to the bands it touches; a band's triangles are drawn in the order
// they were queued, by one thread at a time (whichever claims the band), so
// no pixel is written by both threads and every pixel sees the draws in the
// calls' order. The worker draws what is binned while the calling thread
// sets up the rest; Flush has the calling thread claim bands too until every
// band is done. Nothing is owned in advance, so a worker that gets no
// processor time delays nothing but the band it is drawing.
//
// Until the flush the worker leaves the top bands, [0, split_), alone: the
// calling thread draws them when it flushes (their clear included), and the
// worker the rest. A band's pixels then stay in the cache of the processor
// that drew them the frame before, instead of moving to the other one for
// the clear and back for the triangles drawn at the flush. Each flush moves
// the split by a band towards the one that leaves the two threads equal
// work at the flush.
//
// A triangle that crosses into another band is started again there, so
// bands are a few times as tall as a typical triangle of the model (about
// ten rows at 1024 x 768) while still giving both threads many to share.
constexpr int32_t kBandRows = 32;
constexpr int32_t kBands = 256; // rows beyond 8192 all go to the last band
// Triangles queued at most before a flush is forced (bins hold 16-bit
// indices), and queued before a sleeping worker is woken.
constexpr size_t kQueueCapacity = 16384;
constexpr size_t kWakeBatch = 128;
// Clears queued at most before a flush is forced.
constexpr size_t kQueuedClears = 8;
// How long a worker without work spins before it sleeps: longer than the
// gap between two frames' batches (the present and the next frame's first
// transform and lighting), so that the frame's first job finds the worker
// awake instead of waiting for it to be woken and scheduled.
constexpr std::chrono::microseconds kIdleSpin{50};
static_assert(kQueueCapacity <= 65536);
// Adaptive mode: batches judged together, the share of the worker's
// processor time that must come on top of the calling thread's for the two to
// count as running side by side, and how long one thread then draws before
// two are tried again.
constexpr int kJudgedBatches = 16;
constexpr double kOverlapNeeded = 0.5;
constexpr std::chrono::seconds kAloneTime{2};

// Processor time of a thread's clock, in seconds (0 if it cannot be read).
double CpuSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The triangles binned to one band and how far they are drawn. The bin and
// `count` are written by the calling thread only, `done` by the thread
// holding `busy`: the two pairs on cache lines of their own, so that neither
// thread's writes make the other fetch the line it reads.
struct alignas(64) Band {
    std::atomic<uint32_t> count{0};  // entries of bin the worker may draw
    std::unique_ptr<uint16_t[]> bin; // made on the band's first use, kept
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<bool> busy{false};
};

class FastRasteriser final : public Rasteriser {
  public:
    explicit FastRasteriser(const FastOptions& o)
        : workAhead_(o.workAhead), adaptive_(o.adaptive), portable_(o.portable || !HaveAvx2()),
          avx2_(o.avx2) {}
    ~FastRasteriser() override;
    DrawResult Draw(const DrawCall& call) override;
    void Flush() override;
    void Clear(const ClearCall& c) override;
    const char* Name() const override { return "fast"; }
    RasterStats Stats() const override { return stats_; }

  private:
    // Draws each handed-over triangle at once; one that may make a quad with
    // the next waits for it (Finish draws the last). Its slots are the
    // rasteriser's, so that a draw does not initialise them afresh: two sets,
    // so that a triangle left waiting by one hand-over stays in place while
    // the next is filled in the other set.
    class DirectSink final : public TriangleSink {
      public:
        DirectSink(RasterStats& stats, const SetupContext& ctx,
                   FastTriangle (&slots)[2][kSinkBatch])
            : stats_(stats), ctx_(ctx), sets_(slots) {
            slots_ = sets_[0];
            room_ = kSinkBatch;
        }
        void Commit(unsigned k) override {
            stats_.triangles += k;
            const FastTriangle* t = slots_;
            const FastTriangle* const end = t + k;
            if (waiting_) [[unlikely]] {
                CommitPaired(t, end);
                return;
            }
            for (; t != end; ++t) {
                if (t->pair) [[unlikely]] {
                    CommitPaired(t, end);
                    return;
                }
                t->rows(*t, t->y0, t->y1);
            }
        }
        void Reference(const Triangle& t) override {
            ++stats_.triangles;
            ++stats_.fallbackTriangles;
            Finish();
            ReferenceTriangle(ctx_, t);
        }
        void Finish() {
            if (!waiting_)
                return;
            const FastTriangle& w = *waiting_;
            waiting_ = nullptr;
            w.rows(w, w.y0, w.y1);
        }

      private:
        // Room is always kSinkBatch slots: the set in use.
        void MakeRoom(unsigned) override { room_ = kSinkBatch; }
        // The triangles [t, end) of a hand-over from one that may make a
        // quad with the next, or that follows one waiting for it. A triangle
        // left waiting is in the set in use: the next hand-over takes the
        // other.
        [[gnu::noinline]] void CommitPaired(const FastTriangle* t, const FastTriangle* end) {
            // One waiting from before meets the first triangle: once any is
            // handed over, one still waiting is of this hand-over.
            const bool any = t != end;
            for (; t != end; ++t) {
                if (waiting_) {
                    const FastTriangle& w = *waiting_;
                    waiting_ = nullptr;
                    if (MayPair(w, *t) && w.pair(w, *t, w.y0, w.y1))
                        continue;
                    w.rows(w, w.y0, w.y1);
                }
                if (t->pair)
                    waiting_ = t;
                else
                    t->rows(*t, t->y0, t->y1);
            }
            if (any && waiting_) {
                set_ ^= 1;
                slots_ = sets_[set_];
            }
        }

        RasterStats& stats_;
        const SetupContext& ctx_;
        FastTriangle (&sets_)[2][kSinkBatch];
        unsigned set_ = 0;                      // the set slots_ points to
        const FastTriangle* waiting_ = nullptr; // set up but not drawn
    };
    // Draws each handed-over triangle at once, for pipelines without a pair
    // function: with no quad to wait for, a hand-over is a loop of rows
    // calls. (A triangle that had one would still be drawn right, on its
    // own.) Its slots are the first set of DirectSink's, free whenever a draw
    // begins: every draw leaves DirectSink with no triangle waiting.
    class PlainSink final : public TriangleSink {
      public:
        PlainSink(RasterStats& stats, const SetupContext& ctx, FastTriangle (&slots)[kSinkBatch])
            : stats_(stats), ctx_(ctx) {
            slots_ = slots;
            room_ = kSinkBatch;
        }
        void Commit(unsigned k) override {
            stats_.triangles += k;
            for (const FastTriangle *t = slots_, *const end = t + k; t != end; ++t)
                t->rows(*t, t->y0, t->y1);
        }
        void Reference(const Triangle& t) override {
            ++stats_.triangles;
            ++stats_.fallbackTriangles;
            ReferenceTriangle(ctx_, t);
        }

      private:
        // Room is always kSinkBatch slots.
        void MakeRoom(unsigned) override { room_ = kSinkBatch; }

        RasterStats& stats_;
        const SetupContext& ctx_;
    };
    // Queues each triangle for the bands.
    class QueueSink final : public TriangleSink {
      public:
        QueueSink(FastRasteriser& r, const SetupContext& ctx) : r_(r), ctx_(ctx) { Rest(); }
        void Commit(unsigned k) override {
            r_.stats_.triangles += k;
            const size_t first = r_.queued_;
            r_.queued_ += k;
            slots_ += k;
            room_ -= k;
            r_.Bin(first, k);
        }
        void Reference(const Triangle& t) override {
            // Drawn in order: everything queued first, then this one.
            ++r_.stats_.triangles;
            ++r_.stats_.fallbackTriangles;
            r_.Flush();
            Rest();
            ReferenceTriangle(ctx_, t);
        }

      private:
        // Too few slots left: draw what the queue holds.
        void MakeRoom(unsigned) override {
            r_.Flush();
            Rest();
        }
        // The slots after the queued jobs.
        void Rest() {
            slots_ = r_.jobs_.data() + r_.queued_;
            room_ = unsigned(r_.jobs_.size() - r_.queued_);
        }

        FastRasteriser& r_;
        const SetupContext& ctx_;
    };

    void Build(const DrawCall& c, Pipeline& p);
    void NewPipeline(const DrawCall& call);
    // For a call whose state may differ from the key's: checks the call and
    // brings the key, the setup constants and the pipeline to its state.
    // False when the call draws nothing, with the result to return.
    [[gnu::noinline]] bool Prepare(const DrawCall& call, DrawResult& result);
    // Draw of a call whose state mark is not the key's or whose ranges are
    // not checked.
    [[gnu::noinline]] DrawResult DrawOther(const DrawCall& call);
    // DrawAgain's functions (see again_) for the current pipeline: drawn at
    // once into plainSink_ or directSink_, or handed to DrawOnWorker; and
    // for a state that draws nothing.
    static DrawResult AgainPlain(Rasteriser& r, const DrawCall& call);
    static DrawResult AgainPaired(Rasteriser& r, const DrawCall& call);
    static DrawResult AgainOnWorker(Rasteriser& r, const DrawCall& call);
    static DrawResult AgainNothing(Rasteriser&, const DrawCall&) { return DrawResult::Ok; }
    // The draw of a call under `pipe` (ctx_ made for it) on a rasteriser
    // that may work ahead: queued for the bands, or drawn at once while
    // the worker is not used.
    [[gnu::noinline]] DrawResult DrawOnWorker(const Pipeline& pipe);
    bool StartWorker();
    // Whether work is queued for the worker now (starting it if need be),
    // rather than drawn on the calling thread at once.
    bool WorkingAhead() { return workAhead_ && useWorker_ && StartWorker(); }
    void WorkerLoop();
    // Adds the queued triangles [first, first + count) to the bins of their
    // bands (queued_ already counts them).
    void Bin(size_t first, size_t count);
    void Bin(size_t index) { Bin(index, 1); }
    // Wakes the worker if it sleeps.
    void Wake();
    // Claims band b and draws its triangles not drawn yet. False when the
    // other thread holds it; true when nothing was pending or it was drawn.
    bool DrawBand(int32_t b);
    // Adaptive mode, after each flush (see FastOptions::adaptive).
    void JudgeWorker();
    static bool Pending(const Band& band) {
        return band.done.load(std::memory_order_acquire) !=
               band.count.load(std::memory_order_acquire);
    }
    // The first band the worker draws now of `used`: 0 during a flush, else
    // the split (see kBandRows), leaving the worker one band at least.
    int32_t WorkerFirst(int32_t used) const {
        return flushing_.load(std::memory_order_acquire)
                   ? 0
                   : std::min(split_.load(std::memory_order_relaxed), std::max(used - 1, 0));
    }
    // Moves the split by a band towards equal work left for each thread, at
    // the start of a flush.
    void Resplit(int32_t used);

    StateKey key_{};
    bool haveKey_ = false;
    uint64_t keyMark_ = 0; // the caller's state mark of key_ (0: none)
    SetupContext ctx_;     // the setup constants of the state in key_ (without a call)
    bool drawsNothing_ = false;
    // The current pipeline, null when it draws nothing (set by NewPipeline:
    // the pipeline stays where it is while it is current); and the same
    // when the draws are drawn at once (the rasteriser does not work
    // ahead), else null.
    const Pipeline* drawing_ = nullptr;
    const Pipeline* drawingHere_ = nullptr;
    RasterStats stats_;
    FastTriangle direct_[2][kSinkBatch]; // the slots of DirectSink
    // The sink of the draws drawn at once: kept, as it is made only of the
    // members above, and each draw leaves it with no triangle waiting.
    DirectSink directSink_{stats_, ctx_, direct_};
    PlainSink plainSink_{stats_, ctx_, direct_[0]};
    // The sink of the current pipeline's draws drawn at once: plainSink_
    // when it has no pair function, else directSink_ (set by NewPipeline;
    // either leaves directSink_ with nothing waiting once finished).
    TriangleSink* sinkHere_ = &directSink_;
    // DrawAgain's function for the current pipeline (set by NewPipeline):
    // Draw draws a call under the current pipeline's state by it, and makes
    // it again_.
    AgainFn currentAgain_ = &AgainNothing;
    TriangleSink& SinkFor(const Pipeline& p) {
        if (p.pair[0] != nullptr || p.pair[1] != nullptr)
            return directSink_;
        return plainSink_;
    }

    // Pipelines: the current one is the last used; in work-ahead mode the
    // ones queued triangles refer to stay alive until the flush.
    std::vector<std::unique_ptr<Pipeline>> pipes_;
    size_t pipesUsed_ = 0;

    // Work-ahead.
    const bool workAhead_;
    const bool adaptive_;
    // Adaptive mode: whether the worker is used now, until when it is not,
    // and the wall-clock time and each thread's processor time while both
    // threads drew (over the batches of a window).
    using Clock = std::chrono::steady_clock;
    bool useWorker_ = true;
    Clock::time_point aloneUntil_{};
    Clock::time_point batchStart_{};
    double batchCaller_ = 0, batchWorker_ = 0;
    int windowBatches_ = 0;
    double windowWall_ = 0, windowCaller_ = 0, windowWorker_ = 0;
    clockid_t workerClock_{};
    bool haveWorkerClock_ = false;
    // Starts timing a batch of queued work (adaptive mode).
    void StartBatch();
    const bool portable_; // the portable pixel functions instead of the AVX2 ones
    const bool avx2_;     // the AVX2 pixel functions even where AVX-512 is present
    bool workerFailed_ = false;
    // Read by the worker for every triangle it draws, written only when it
    // starts: on a cache line of their own. (Beside the counters below, every
    // triangle the calling thread queued made the worker fetch the line
    // again.)
    alignas(64) std::vector<FastTriangle> jobs_;
    std::unique_ptr<Band[]> bands_;
    // Written by the calling thread as it queues.
    alignas(64) size_t queued_ = 0; // triangles and clears in jobs_ since the last flush
    // Entries binned per band, published to the bands' counts when the
    // worker is woken (every kWakeBatch jobs, and at a flush) rather than for
    // every triangle: each publication moves the band's line to the
    // calling thread's processor again while the worker keeps reading it.
    std::unique_ptr<uint32_t[]> binned_;
    int32_t unpublishedLo_ = kBands, unpublishedHi_ = -1; // bands binned since
    void Publish();
    size_t clearsQueued_ = 0;
    size_t lastWake_ = 0; // queued_ when the worker was last woken
    // The clears queued jobs point to.
    std::array<ClearCall, kQueuedClears> clears_{};
    alignas(64) std::atomic<int32_t> bandsUsed_{0}; // bands [0, bandsUsed_) may hold triangles
    std::atomic<int32_t> split_{0};     // bands the worker leaves to the flush (see kBandRows)
    std::atomic<bool> flushing_{false}; // the calling thread draws bands too
    alignas(64) std::atomic<uint64_t> published_{0}; // grows whenever there is new work
    std::atomic<bool> stop_{false};
    std::atomic<bool> sleeping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
};

FastRasteriser::~FastRasteriser() {
    if (worker_.joinable()) {
        Flush();
        stop_.store(true);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_all();
        }
        worker_.join();
    }
}

bool FastRasteriser::StartWorker() {
    if (worker_.joinable())
        return true;
    if (workerFailed_)
        return false;
    jobs_.resize(kQueueCapacity);
    bands_ = std::make_unique<Band[]>(kBands);
    binned_ = std::make_unique<uint32_t[]>(kBands);
    try {
        worker_ = std::thread([this] { WorkerLoop(); });
        haveWorkerClock_ = pthread_getcpuclockid(worker_.native_handle(), &workerClock_) == 0;
    } catch (...) {
        workerFailed_ = true; // no second thread: draw synchronously
        jobs_.clear();
        jobs_.shrink_to_fit();
        bands_.reset();
        binned_.reset();
        return false;
    }
    return true;
}

void FastRasteriser::Bin(size_t first, size_t count) {
    // The bands used and those binned since the last publication are kept
    // in registers over the triangles and written once.
    const int32_t usedBefore = bandsUsed_.load(std::memory_order_relaxed);
    int32_t used = usedBefore, lo = unpublishedLo_, hi = unpublishedHi_;
    for (size_t index = first; index < first + count; ++index) {
        const FastTriangle& t = jobs_[index];
        // Rows are never negative (they lie within the target).
        const int32_t b0 =
            int32_t(std::min(uint32_t(t.y0) / uint32_t(kBandRows), uint32_t(kBands - 1)));
        const int32_t b1 =
            int32_t(std::min(uint32_t(t.y1 - 1) / uint32_t(kBandRows), uint32_t(kBands - 1)));
        for (int32_t b = b0; b <= b1; ++b) {
            Band& band = bands_[b];
            if (!band.bin) [[unlikely]]
                band.bin = std::make_unique<uint16_t[]>(kQueueCapacity); // first use only
            band.bin[binned_[b]++] = uint16_t(index);
        }
        lo = std::min(lo, b0);
        hi = std::max(hi, b1);
        used = std::max(used, b1 + 1);
    }
    if (used != usedBefore)
        bandsUsed_.store(used, std::memory_order_release);
    unpublishedLo_ = lo;
    unpublishedHi_ = hi;
    // The first job of a batch wakes a sleeping worker at once: a frame
    // starts with its clear, which the worker can then do during the
    // transform and lighting instead of after the next kWakeBatch triangles.
    if (first == 0 || queued_ - lastWake_ >= kWakeBatch)
        Wake();
}

void FastRasteriser::Publish() {
    // The triangles and their bin entries are visible to whoever sees the
    // counts.
    for (int32_t b = unpublishedLo_; b <= unpublishedHi_; ++b)
        bands_[b].count.store(binned_[b], std::memory_order_release);
    unpublishedLo_ = kBands;
    unpublishedHi_ = -1;
}

void FastRasteriser::Wake() {
    Publish();
    lastWake_ = queued_;
    // Sequentially consistent, as the worker's side: it sets `sleeping_` and
    // then reads `published_`; this side writes `published_` and then reads
    // `sleeping_`, so one of the two sees the other.
    published_.fetch_add(1);
    if (sleeping_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_one();
    }
}

bool FastRasteriser::DrawBand(int32_t b) {
    Band& band = bands_[b];
    if (!Pending(band))
        return true;
    if (band.busy.exchange(true, std::memory_order_acquire))
        return false;
    // Read again under the claim (a flush empties bands under it too).
    const uint32_t d = band.done.load(std::memory_order_acquire);
    const uint32_t c = band.count.load(std::memory_order_acquire);
    if (d < c) {
        const int32_t y0 = b * kBandRows;
        const int32_t y1 = b == kBands - 1 ? INT32_MAX : y0 + kBandRows;
        for (uint32_t i = d; i < c; ++i) {
            const FastTriangle& t = jobs_[band.bin[i]];
            // The next job was written on the other processor: its lines
            // are fetched while this one is drawn.
            if (i + 1 < c) {
                const char* n = reinterpret_cast<const char*>(&jobs_[band.bin[i + 1]]);
                for (size_t o = 0; o < sizeof(FastTriangle); o += 64)
                    __builtin_prefetch(n + o);
            }
            // Two halves of a quad queued one after the other go together.
            if (i + 1 < c && band.bin[i + 1] == band.bin[i] + 1 &&
                MayPair(t, jobs_[band.bin[i + 1]]) && t.pair(t, jobs_[band.bin[i + 1]], y0, y1)) {
                ++i;
                continue;
            }
            // The band's rows within the triangle's: the collecting loops
            // the setup gives narrow triangles draw the rows they are given.
            t.rows(t, std::max(y0, t.y0), std::min(y1, t.y1));
        }
        band.done.store(c, std::memory_order_release);
    }
    band.busy.store(false, std::memory_order_release);
    return true;
}

void FastRasteriser::WorkerLoop() {
    int32_t next = 0;
    for (;;) {
        // Draw whatever is binned in the worker's bands, starting from the
        // bottom ones (a flushing calling thread starts from the top).
        bool drew = false;
        const int32_t used = bandsUsed_.load(std::memory_order_acquire);
        const int32_t own = used - WorkerFirst(used); // the bands [used - own, used)
        for (int32_t k = 0; k < own; ++k) {
            const int32_t b = used - 1 - (next + k) % own;
            if (Pending(bands_[b]) && DrawBand(b))
                drew = true;
        }
        next = own > 0 ? (next + 1) % own : 0;
        if (drew)
            continue;
        // Nothing pending: spin a little, then sleep until woken.
        uint64_t seen = published_.load();
        bool more = false;
        const Clock::time_point spinEnd = Clock::now() + kIdleSpin;
        for (int i = 0; !more && !stop_.load(std::memory_order_relaxed); ++i) {
            _mm_pause();
            more = published_.load(std::memory_order_relaxed) != seen;
            if ((i & 31) == 31) {
                const int32_t n = bandsUsed_.load(std::memory_order_acquire);
                for (int32_t b = WorkerFirst(n); b < n && !more; ++b)
                    more = Pending(bands_[b]);
                if (Clock::now() >= spinEnd)
                    break;
            }
        }
        if (more)
            continue;
        std::unique_lock<std::mutex> lock(mutex_);
        sleeping_.store(true);
        // Work binned after the last scan but before `sleeping_` was set is
        // announced by a later Wake (or the flush), which sees `sleeping_`.
        seen = published_.load();
        bool pending = false;
        const int32_t n = bandsUsed_.load();
        for (int32_t b = WorkerFirst(n); b < n && !pending; ++b)
            pending = Pending(bands_[b]);
        if (!pending)
            wake_.wait(lock, [&] { return stop_.load() || published_.load() != seen; });
        sleeping_.store(false);
        if (stop_.load())
            return;
    }
}

void FastRasteriser::Flush() {
    if (queued_ == 0) {
        if (!useWorker_ && Clock::now() >= aloneUntil_)
            useWorker_ = true; // try two threads again
        return;
    }
    const int32_t used = bandsUsed_.load(std::memory_order_relaxed);
    Resplit(used);
    // Seen by the worker before the new work Wake announces.
    flushing_.store(true, std::memory_order_release);
    Wake(); // the worker helps with what is left
    // Draw every band that is free; bands the worker holds are tried again.
    for (int spins = 0;; ++spins) {
        bool all = true;
        for (int32_t b = 0; b < used; ++b)
            if (Pending(bands_[b]) && !DrawBand(b))
                all = false;
        if (all) {
            // A band drawn by the worker may have been released after the
            // pass looked at it: done only when every band is.
            for (int32_t b = 0; b < used && all; ++b)
                all = !Pending(bands_[b]);
            if (all)
                break;
        }
        if (spins < 64)
            _mm_pause();
        else
            std::this_thread::yield(); // the worker may need this processor
    }
    // Every band is drawn. Each is emptied under its claim: the worker reads
    // a band's counts only while it holds the claim, so it never mixes
    // counts of this batch with those of the next.
    for (int32_t b = 0; b < used; ++b) {
        Band& band = bands_[b];
        while (band.busy.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
        band.count.store(0, std::memory_order_relaxed);
        binned_[b] = 0;
        band.done.store(0, std::memory_order_relaxed);
        band.busy.store(false, std::memory_order_release);
    }
    bandsUsed_.store(0, std::memory_order_release);
    flushing_.store(false, std::memory_order_release);
    queued_ = 0;
    clearsQueued_ = 0;
    lastWake_ = 0;
    // Pipelines of the flushed work may be reused; the current one stays.
    if (pipesUsed_ > 1) {
        std::swap(pipes_[0], pipes_[pipesUsed_ - 1]);
        pipesUsed_ = 1;
    }
    if (adaptive_)
        JudgeWorker();
}

void FastRasteriser::Resplit(int32_t used) {
    if (used <= 1) // one band: the worker's
        return;
    const int32_t split = std::min(split_.load(std::memory_order_relaxed), used - 1);
    // Entries left for each side; a band's worth of difference is let be.
    uint32_t leftCaller = 0, leftWorker = 0, binned = 0;
    for (int32_t b = 0; b < used; ++b) {
        const uint32_t left = binned_[b] - bands_[b].done.load(std::memory_order_relaxed);
        (b < split ? leftCaller : leftWorker) += left;
        binned += binned_[b];
    }
    const uint32_t band = binned / uint32_t(used);
    if (leftWorker > leftCaller + band && split + 1 < used)
        split_.store(split + 1, std::memory_order_relaxed);
    else if (leftCaller > leftWorker + band && split > 0)
        split_.store(split - 1, std::memory_order_relaxed);
    else
        split_.store(split, std::memory_order_relaxed);
}

void FastRasteriser::StartBatch() {
    batchStart_ = Clock::now();
    batchCaller_ = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    batchWorker_ = haveWorkerClock_ ? CpuSeconds(workerClock_) : 0.0;
}

void FastRasteriser::JudgeWorker() {
    // The calling thread is busy for the whole of a batch (setting up,
    // then drawing or waiting for the worker), so with two threads side by
    // side it has about the whole wall-clock time, and the worker's time
    // comes on top. Taking turns on one processor (other programs hold the
    // rest), the two share the wall-clock time and the second thread only
    // costs its hand-over: draw on this one for a while. (How busy the
    // worker is does not tell the two apart: it waits whenever the setup is
    // behind it.)
    const Clock::time_point now = Clock::now();
    windowWall_ += std::chrono::duration<double>(now - batchStart_).count();
    windowCaller_ += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - batchCaller_;
    if (haveWorkerClock_)
        windowWorker_ += CpuSeconds(workerClock_) - batchWorker_;
    if (++windowBatches_ < kJudgedBatches)
        return;
    const double onTop = windowCaller_ + windowWorker_ - windowWall_;
    if (haveWorkerClock_ && windowWorker_ > 0.0 && onTop < kOverlapNeeded * windowWorker_) {
        useWorker_ = false;
        aloneUntil_ = now + kAloneTime;
    }
    windowBatches_ = 0;
    windowWall_ = windowCaller_ = windowWorker_ = 0;
}

// A new pipeline for the call's state, made the current one (queued work
// keeps the old one).
void FastRasteriser::NewPipeline(const DrawCall& call) {
    const bool queued = queued_ != 0;
    if (pipesUsed_ == 0 || queued) {
        if (pipesUsed_ == pipes_.size())
            pipes_.push_back(std::make_unique<Pipeline>());
        ++pipesUsed_;
    }
    Pipeline& p = *pipes_[pipesUsed_ - 1];
    Build(call, p);
    drawing_ = drawsNothing_ ? nullptr : &p;
    drawingHere_ = workAhead_ ? nullptr : drawing_;
    sinkHere_ = &SinkFor(p);
    currentAgain_ = drawing_ == nullptr        ? &AgainNothing
                    : workAhead_               ? &AgainOnWorker
                    : sinkHere_ == &plainSink_ ? &AgainPlain
                                               : &AgainPaired;
    key_.From(call);
    haveKey_ = true;
}

void FastRasteriser::Build(const DrawCall& c, Pipeline& p) {
    p = Pipeline{};
    const RenderStates& rs = c.states;
    switch (c.target.format) {
    case TargetFormat::R5G6B5:
    case TargetFormat::X1R5G5B5:
        p.targetKind = TargetKind::T16;
        Set16BitConstants(p, c.target.format, rs.ditherEnable != 0);
        break;
    case TargetFormat::R8G8B8:
        p.targetKind = TargetKind::T24;
        break;
    default:
        p.targetKind = TargetKind::T32;
        break;
    }
    p.targetAlpha = c.target.format == TargetFormat::A8R8G8B8;
    p.targetFormat = c.target.format;
    p.colourBits = static_cast<uint8_t*>(c.target.bits);
    p.colourPitch = c.target.pitch;
    p.rowLimit = int32_t(c.target.width);

    drawsNothing_ = false;
    if (UsesDepth(c)) {
        const DepthLayout l = LayoutOf(c.depth);
        p.zWrite = rs.zWriteEnable != 0;
        CompareMasks(rs.zFunc, p.zLess, p.zEqual, p.zGreater);
        if (!p.zLess && !p.zEqual && !p.zGreater)
            drawsNothing_ = true; // NEVER
        if (p.zLess && p.zEqual && p.zGreater && !p.zWrite) {
            p.zKind = ZKind::None; // ALWAYS without writes: Z plays no part
        } else {
            p.zKind = l.bytes == 2 ? ZKind::Z16 : l.bytes == 3 ? ZKind::Z24 : ZKind::Z32;
            p.depthBits = static_cast<uint8_t*>(c.depth.bits);
            p.depthPitch = c.depth.pitch;
            p.zMask = l.mask;
            p.zShift = uint32_t(l.shift);
            p.zBits = uint32_t(l.bits);
            p.zWhole = l.bits == int(8 * l.bytes);
            const DepthScale scale = ScaleFor(l.bits);
            p.setupDepthScale[0] = double(scale.max); // the setup context's (same bits)
            p.zMax = int32_t(scale.max);
            p.zRound = int32_t(scale.round);
            p.zUnsigned = l.bits == 32;
            p.rowLimit = std::min(p.rowLimit, int32_t(c.depth.width));
        }
    }

    // The rows a triangle may have for the byte offsets of its pixels to be
    // collected in 32 bits, and at most kCollectRows (see collectRows).
    const int64_t offsetRoom = (int64_t(1) << 31) - int64_t(p.rowLimit) * 4;
    p.collectRows =
        offsetRoom <= 0 ? 0
        : p.colourPitch <= 0
            ? kCollectRows
            : int32_t(std::min<int64_t>((offsetRoom - 1) / p.colourPitch + 1, kCollectRows));

    p.stages = 0;
    while (p.stages < kStages && c.stages[p.stages].colorOp != top::Disable)
        ++p.stages;
    for (unsigned k = 0; k < kStages; ++k) {
        p.stage[k] = c.stages[k];
        StageTexture& t = p.tex[k];
        const TextureImage* img = c.textures[k];
        if (k < p.stages && img && !img->Empty()) {
            t.texels = img->Texels();
            t.width = int32_t(img->Width());
            t.height = int32_t(img->Height());
            t.fwidth = float(img->Width());
            t.fheight = float(img->Height());
            t.coords = (c.stages[k].texCoordIndex & 0xffff) == 0;
            SetAddressing(t, c.stages[k]);
        }
    }
    // What the setup of a call needs of the stages (textures bound, whether
    // they sample with coordinates, their filters).
    for (unsigned k = 0; k < p.stages; ++k) {
        const TextureImage* img = c.textures[k];
        if (!img || img->Empty())
            continue;
        const StageStates& st = c.stages[k];
        const bool coords = (st.texCoordIndex & 0xffff) == 0;
        const bool mag = st.magFilter >= filter::Linear, min = st.minFilter >= filter::Linear;
        p.setupCoords |= coords;
        p.setupLinear[k] = mag;
        p.setupPerTriangleFilter |= coords && mag != min;
    }
    p.textureFactor = rs.textureFactor;
    p.specular = rs.specularEnable != 0;
    const bool specularArg = UsesSpecularArg(c, p.stages);
    p.needSpecular = p.specular || specularArg;
    // The specular alpha only matters when a stage reads the specular colour.
    p.specularBits = specularArg ? 0xffffffffu : 0x00ffffffu;
    p.gouraud = rs.shadeMode != shade::Flat;
    for (unsigned k = 0; k < 8; ++k) {
        p.setupDropNegative[k] = rs.cullMode == cull::CCW ? -1 : 0;
        p.setupDropPositive[k] = rs.cullMode == cull::CW ? -1 : 0;
    }

    bool texAlpha = false, diffAlpha = false;
    if (p.stages == 0)
        p.colourKind = ColourKind::Diffuse;
    else if (IsModulate(c, texAlpha, diffAlpha) && p.tex[0].texels)
        p.colourKind = ColourKind::Modulate;
    else
        p.colourKind = ColourKind::Generic;
    p.alphaFromTexture = texAlpha && !diffAlpha;
    p.alphaFromDiffuse = diffAlpha && !texAlpha;

    p.blend = rs.alphaBlendEnable != 0;
    p.srcBlend = rs.srcBlend;
    p.destBlend = rs.destBlend;
    if (p.srcBlend == blend::BothSrcAlpha) {
        p.srcBlend = blend::SrcAlpha;
        p.destBlend = blend::InvSrcAlpha;
    } else if (p.srcBlend == blend::BothInvSrcAlpha) {
        p.srcBlend = blend::InvSrcAlpha;
        p.destBlend = blend::SrcAlpha;
    }
    p.alphaTest = rs.alphaTestEnable != 0;
    p.alphaRef = int32_t(rs.alphaRef & 255);
    CompareMasks(rs.alphaFunc, p.aLess, p.aEqual, p.aGreater);

    SetLanes(p);
    const bool simd = !portable_ && ((!avx2_ && SelectAvx512(p)) || SelectAvx2(p));
    if (!simd)
        SelectPortable(p);
}

// A queued clear's rows within the band [y0, y1) (never negative).
void ClearRows(const FastTriangle& t, int32_t y0, int32_t y1) {
    FillClearRows(*t.clear, uint32_t(y0), uint32_t(y1));
}

void FastRasteriser::Clear(const ClearCall& c) {
    if (c.x0 >= c.x1 || c.y0 >= c.y1)
        return;
    // A job's rows are signed 32-bit: a rectangle beyond them (no surface
    // is that large) is filled at once.
    if (c.y1 > uint32_t(INT32_MAX) || !WorkingAhead()) {
        Flush(); // draws queued before a change of mode come first
        FillClearRows(c, c.y0, c.y1);
        return;
    }
    if (clearsQueued_ == clears_.size() || queued_ == jobs_.size())
        Flush();
    if (queued_ == 0 && adaptive_)
        StartBatch();
    ClearCall& kept = clears_[clearsQueued_++];
    kept = c;
    FastTriangle& job = jobs_[queued_];
    job.rows = &ClearRows;
    job.pair = nullptr;
    job.clear = &kept;
    job.pipe = nullptr;
    job.x0 = int32_t(c.x0);
    job.x1 = int32_t(c.x1);
    job.y0 = int32_t(c.y0);
    job.y1 = int32_t(c.y1);
    Bin(queued_++);
}

bool FastRasteriser::Prepare(const DrawCall& call, DrawResult& result) {
    // The surfaces were checked, and the setup constants made, when the
    // state was last seen to change.
    if (haveKey_ && Matches(key_, call)) {
        result = ValidateRanges(call);
        if (result != DrawResult::Ok)
            return false;
    } else {
        result = Validate(call);
        if (result != DrawResult::Ok)
            return false;
        const SetupContext ctx = MakeSetupContext(call);
        if (ctx.scissor.Empty())
            return false; // nothing to draw (result: Ok)
        NewPipeline(call);
        ctx_ = ctx; // kept with the key NewPipeline made
    }
    keyMark_ = call.stateMark; // the key is this call's state
    return true;
}

DrawResult FastRasteriser::Draw(const DrawCall& call) {
    // The usual draw: the caller's state mark is the key's (so the state is
    // the key's without comparing it; keyMark_ is set only once there is a
    // key) and the caller checked the ranges.
    if (call.stateMark == keyMark_ && call.stateMark != 0 && call.rangesChecked) [[likely]] {
        // An empty scissor never reaches a key, so ctx_ is the call's but
        // for the call itself, which is each draw's own: the draw is the
        // current pipeline's DrawAgain.
        again_ = currentAgain_;
        return currentAgain_(*this, call);
    }
    return DrawOther(call);
}

DrawResult FastRasteriser::AgainPlain(Rasteriser& r, const DrawCall& call) {
    FastRasteriser& f = static_cast<FastRasteriser&>(r);
    f.ctx_.call = &call;
    ++f.stats_.draws;
    const Pipeline& pipe = *f.drawingHere_;
    pipe.setup(pipe, f.ctx_, f.plainSink_);
    return DrawResult::Ok;
}

DrawResult FastRasteriser::AgainPaired(Rasteriser& r, const DrawCall& call) {
    FastRasteriser& f = static_cast<FastRasteriser&>(r);
    f.ctx_.call = &call;
    ++f.stats_.draws;
    const Pipeline& pipe = *f.drawingHere_;
    pipe.setup(pipe, f.ctx_, f.directSink_);
    f.directSink_.Finish();
    return DrawResult::Ok;
}

DrawResult FastRasteriser::AgainOnWorker(Rasteriser& r, const DrawCall& call) {
    FastRasteriser& f = static_cast<FastRasteriser&>(r);
    f.ctx_.call = &call;
    return f.DrawOnWorker(*f.drawing_);
}

DrawResult FastRasteriser::DrawOther(const DrawCall& call) {
    if (haveKey_ && call.stateMark != 0 && call.stateMark == keyMark_) {
        if (const DrawResult r = ValidateRanges(call); r != DrawResult::Ok)
            return r;
    } else if (DrawResult r; !Prepare(call, r)) {
        if (r == DrawResult::Ok)
            again_ = &AgainNothing; // nothing to draw (an empty scissor)
        return r;
    }
    // The state is the current pipeline's: drawn as its DrawAgain draws.
    again_ = currentAgain_;
    return currentAgain_(*this, call);
}

DrawResult FastRasteriser::DrawOnWorker(const Pipeline& pipe) {
    ++stats_.draws;
    if (WorkingAhead()) {
        if (queued_ == 0 && adaptive_)
            StartBatch();
        QueueSink sink(*this, ctx_);
        pipe.setup(pipe, ctx_, sink);
    } else {
        pipe.setup(pipe, ctx_, SinkFor(pipe));
        directSink_.Finish();
    }
    return DrawResult::Ok;
}

} // namespace

std::unique_ptr<Rasteriser> CreateFastRasteriser(const FastOptions& options) {
    return std::make_unique<FastRasteriser>(options);
}

} // namespace raster
