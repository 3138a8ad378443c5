#pragma once

#include "platform/ml/programs/kernels/CpuFeatures.hpp"

namespace ml {

class BufferPool;
class ThreadPool;

// Self-attention of every frame over all frames, head by head, as the audio encoder runs it.
// `qkv` holds each frame's query, key and value side by side ([frames][3 * width]); `output`
// ([frames][width]) receives each head's weighted values in that head's columns.
void attendFrames(ThreadPool& pool, BufferPool& buffers, KernelSet set, const float* qkv, int frames, int width, int heads,
    float* output);

} // namespace ml
