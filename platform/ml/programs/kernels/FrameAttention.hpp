#pragma once

#include "platform/ml/programs/kernels/CpuFeatures.hpp"

#include <memory>

namespace ml {

class BufferPool;
class ThreadPool;
struct GemmTile;

// Self-attention of every frame over all frames, head by head, as the audio encoder runs it, on
// `qkv`: each frame's query, key and value side by side ([frames][3 * width]).
class FrameAttention {
public:
    FrameAttention(KernelSet set, BufferPool& buffers, int frames, int width, int heads);

    // Copies the keys and values among rows [rowBegin, rowEnd) and columns [columnBegin,
    // columnEnd) of `qkv` into the heads' panels: the projection product's tile epilogue, run
    // while the tile is still in cache. attend() needs every key and value taken.
    void take(const float* qkv, const GemmTile& tile);
    // All tiles at once, for a `qkv` made another way.
    void takeAll(const float* qkv, ThreadPool& pool);

    // `output` ([frames][width]) receives each head's weighted values in that head's columns.
    void attend(ThreadPool& pool, const float* qkv, float* output) const;

private:
    // Keys of head h: panels of `panelWidth_` frames, each [headWidth][panelWidth_]; values: panels
    // of `panelWidth_` channels, each [frames][panelWidth_]. None for the portable set, whose
    // products read `qkv` as it is.
    float* keys(int head) const;
    float* values(int head) const;

    KernelSet set_;
    BufferPool& buffers_;
    int frames_;
    int width_;
    int heads_;
    int headWidth_;
    int panelWidth_ = 0;
    std::size_t keyFloats_ = 0;
    std::size_t valueFloats_ = 0;
    std::shared_ptr<float> panels_;
};

} // namespace ml
