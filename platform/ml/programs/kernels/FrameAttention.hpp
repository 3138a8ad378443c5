#pragma once

#include "platform/ml/programs/kernels/CpuFeatures.hpp"

#include <cstddef>
#include <memory>

namespace ml {

class BufferPool;
class ThreadPool;
struct GemmTile;

// Self-attention of every frame over all frames, head by head, as the audio encoder runs it, on
// `qkv`: each frame's heads one after another, each head's query, key and value side by side
// ([frames][heads][3][headWidth]), so that the projections of one head are neighbouring columns.
class FrameAttention {
public:
    // With scratch for `threads` threads at once.
    FrameAttention(KernelSet set, BufferPool& buffers, int frames, int width, int heads, int threads);

    // Copies the keys and values among rows [rowBegin, rowEnd) and columns [columnBegin,
    // columnEnd) of `qkv` into the heads' panels: the projection product's tile epilogue, run
    // while the tile is still in cache. A head's tasks need all its keys and values taken.
    void take(const float* qkv, const GemmTile& tile);
    // All tiles at once, for a `qkv` made another way.
    void takeAll(const float* qkv, ThreadPool& pool);

    // The work as tasks, head after head: task t is head t / rowTasks() over rows [r * taskRows(),
    // (r + 1) * taskRows()) with r = t % rowTasks(), and writes that head's columns of those rows of
    // `output` ([frames][width]). Thread `slot` of those the scratch was made for runs it.
    std::size_t tasks() const { return static_cast<std::size_t>(heads_) * rowTasks_; }
    std::size_t rowTasks() const { return rowTasks_; }
    int taskRows() const { return taskRows_; }
    void run(std::size_t task, int slot, const float* qkv, float* output) const;
    // Every task over the pool.
    void attend(ThreadPool& pool, const float* qkv, float* output) const;

private:
    void runPortable(std::size_t task, int slot, const float* qkv, float* output) const;
    // Keys of head h: panels of `panelWidth_` frames, each [headWidth][panelWidth_]; values: panels
    // of `panelWidth_` channels, each [frames][panelWidth_]. None for the portable set, whose
    // products read `qkv` as it is.
    float* keys(int head) const;
    float* values(int head) const;

    KernelSet set_;
    int frames_;
    int width_;
    int heads_;
    int headWidth_;
    int taskRows_ = 0;
    std::size_t rowTasks_ = 0;
    int panelWidth_ = 0;
    std::size_t keyFloats_ = 0;
    std::size_t valueFloats_ = 0;
    std::size_t scratchFloats_ = 0;
    std::shared_ptr<float> panels_;
    std::shared_ptr<float> scratch_;
};

} // namespace ml
