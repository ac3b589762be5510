// Frame statistics (VELDRANE_STATS): the marks of a frame's phases. The scene
// marks FRAME_MARK_TRANSFORM_DONE when its vertices are ready and
// FRAME_MARK_OVERLAY_START before it draws its overlay; the shell marks the
// rest. A mark costs one test of FrameStatsEnabled while the statistics are
// off. The shell's display layer provides FrameStatsMarkOn.
#pragma once

constexpr int FRAME_MARK_FRAME_START = 0;
constexpr int FRAME_MARK_CLEAR_START = 1;
constexpr int FRAME_MARK_CLEAR_END = 2;
constexpr int FRAME_MARK_SCENE_START = 3;
constexpr int FRAME_MARK_TRANSFORM_DONE = 4;
constexpr int FRAME_MARK_OVERLAY_START = 5;
constexpr int FRAME_MARK_SCENE_END = 6;
constexpr int FRAME_MARK_PRESENT_START = 7;
constexpr int FRAME_MARK_PRESENT_END = 8;
constexpr int FRAME_MARK_COUNT = 9;

extern bool FrameStatsEnabled;
void FrameStatsMarkOn(int mark);
inline void FrameStatsMark(int mark) {
    if (FrameStatsEnabled)
        FrameStatsMarkOn(mark);
}
