/*
 * Reads transformer-layer weights from a model folder. Linear layers keep their weight tensor as
 * stored, after a check that it is float16 or float32, while biases and norm vectors are copied
 * into float32 vectors. attention and mlp are built from linear. With Biases::later the biases
 * stay empty until readBiases fills them from the same prefixes. floats gives a float32 view of a
 * linear weight, converting float16 storage across the thread pool.
 */
#include "platform/ml/programs/TransformerWeights.hpp"

#include "platform/ml/ModelFolder.hpp"
#include "platform/ml/programs/ProgramSupport.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

namespace ml {

namespace {
constexpr std::size_t conversionGrain = 1 << 16;
}

WeightMatrix LinearWeights::matrix() const
{
    return programSupport::weightMatrix(weight);
}

std::shared_ptr<const float> LinearWeights::floats(BufferPool& buffers, ThreadPool& pool) const
{
    if (weight.dataType() == MultiArrayDataType::float32) {
        // The aliasing constructor with an empty owner shares no ownership, so the pointer is
        // valid only while this layer's weight tensor is.
        return std::shared_ptr<const float>(std::shared_ptr<void>(), weight.data<float>());
    }
    // Any storage other than float32 is read here as 16-bit halves and converted into a pooled
    // buffer, which the returned pointer owns.
    auto converted = buffers.floats(weight.count());
    const auto* source = static_cast<const std::uint16_t*>(weight.dataPointer());
    float* destination = converted.get();
    // Each parallelFor task converts its own [begin, end) slice, so no two tasks write the same
    // elements.
    pool.parallelFor(weight.count(), conversionGrain, [&](std::size_t begin, std::size_t end) {
        halfToFloat(source + begin, destination + begin, end - begin);
    });
    return converted;
}

namespace transformerWeights {

std::string layerPrefix(std::size_t index)
{
    // For example, index 3 gives "layers.3".
    return "layers." + std::to_string(index);
}

void requireFloatStorage(const ModelFolder& folder, const std::string& name, const MultiArray& tensor)
{
    if (tensor.dataType() != MultiArrayDataType::float16 && tensor.dataType() != MultiArrayDataType::float32) {
        programSupport::failFolder(folder, "tensor \"" + name + "\" must be stored as float16 or float32");
    }
}

namespace {

void readBias(const ModelFolder& folder, const std::string& prefix, LinearWeights& layer)
{
    // The bias length is taken from the weight's first dimension, so the bias tensor must hold
    // exactly `outputs` values.
    layer.bias = programSupport::floatTensor(folder, prefix + ".bias", {layer.outputs()});
}

} // namespace

LinearWeights linear(const ModelFolder& folder, const std::string& prefix, int outputs, int inputs, bool hasBias, Biases when)
{
    LinearWeights layer;
    layer.weight = folder.tensor(prefix + ".weight", {outputs, inputs});
    requireFloatStorage(folder, prefix + ".weight", layer.weight);
    if (hasBias) {
        // The bias's storage type is checked even when its copy is deferred, so a badly stored
        // bias fails at load rather than later in readBiases.
        requireFloatStorage(folder, prefix + ".bias", folder.tensor(prefix + ".bias"));
        if (when == Biases::now) {
            readBias(folder, prefix, layer);
        }
    }
    return layer;
}

NormWeights norm(const ModelFolder& folder, const std::string& prefix, int width)
{
    // Both tensors are checked before either is copied.
    requireFloatStorage(folder, prefix + ".weight", folder.tensor(prefix + ".weight"));
    requireFloatStorage(folder, prefix + ".bias", folder.tensor(prefix + ".bias"));
    return {programSupport::floatTensor(folder, prefix + ".weight", {width}),
        programSupport::floatTensor(folder, prefix + ".bias", {width})};
}

AttentionWeights attention(const ModelFolder& folder, const std::string& prefix, int width, Biases when)
{
    // Only the key is built without a bias; its bias vector stays empty.
    return {linear(folder, prefix + ".query", width, width, true, when), linear(folder, prefix + ".key", width, width, false, when),
        linear(folder, prefix + ".value", width, width, true, when), linear(folder, prefix + ".output", width, width, true, when)};
}

MlpWeights mlp(const ModelFolder& folder, const std::string& prefix, int width, Biases when)
{
    // fc1 widens to four times the width and fc2 narrows back; with width 512, fc1 is [2048, 512]
    // and fc2 is [512, 2048].
    return {linear(folder, prefix + ".fc1", 4 * width, width, true, when), linear(folder, prefix + ".fc2", width, 4 * width, true, when)};
}

void readBiases(const ModelFolder& folder, const std::string& prefix, AttentionWeights& weights)
{
    // The key is skipped because attention builds it without a bias.
    readBias(folder, prefix + ".query", weights.query);
    readBias(folder, prefix + ".value", weights.value);
    readBias(folder, prefix + ".output", weights.output);
}

void readBiases(const ModelFolder& folder, const std::string& prefix, MlpWeights& weights)
{
    readBias(folder, prefix + ".fc1", weights.expand);
    readBias(folder, prefix + ".fc2", weights.contract);
}

} // namespace transformerWeights

} // namespace ml
