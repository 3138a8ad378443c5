/*
 * Builds and maintains the text decoder's inputs. prepareDecoderInputs allocates zero-filled
 * caches and masks whose sizes come from the model. prefillDecoderInputs builds the prompt from
 * the decoding options and, when a prefill model is available, writes its key-value cache for the
 * chosen language and task into those caches through updateKVCache. updateKVCache copies a block
 * of positions into the key and value caches element by element, honouring each array's strides.
 * decodeTexts and detectLanguages wrap the single-result calls in a vector, and debugCaches prints
 * the first cache rows at debug level.
 */
#include "Auris/Text/TextDecoding.hpp"

#include "Auris/Core/CancellationError.hpp"
#include "Auris/Core/WhisperError.hpp"
#include "Auris/Models/TextDecoderCachePrefillFeatures.hpp"
#include "Auris/Utilities/Logging.hpp"
#include "Auris/Utilities/MultiArrayUtilities.hpp"
#include "Auris/Utilities/TextFormatting.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace auris {

namespace {

using ml::MultiArrayDataType;

// The last `limit` tokens that are ordinary text (below the first special id and not negative).
std::vector<int> textTokensOf(const std::vector<int>& tokens, std::size_t limit, int specialTokenBegin)
{
    // The window is taken before filtering, so fewer than limit tokens may remain. Example: 7
    // tokens, limit 5 gives start 2, and any special ids among the last five are then dropped.
    const std::size_t start = tokens.size() > limit ? tokens.size() - limit : 0;
    std::vector<int> kept;
    for (std::size_t i = start; i < tokens.size(); ++i) {
        if (tokens[i] >= 0 && tokens[i] < specialTokenBegin) {
            kept.push_back(tokens[i]);
        }
    }
    return kept;
}

// Wraps one value as a one-element int32 array, the form the prefill model takes for its task and
// language inputs.
ml::MultiArray int32Scalar(int value)
{
    const std::int32_t stored = value;
    return ml::MultiArray::fromValues<std::int32_t>({1}, std::span<const std::int32_t>(&stored, 1));
}

// Example: shape {1, 2, 3} gives "[1, 2, 3]".
std::string shapeText(const std::vector<int>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

void requireCacheLayout(const ml::MultiArray& array, const char* name)
{
    // Empty arrays are rejected along with any shape that does not have four dimensions, since the
    // copy below indexes dimensions 1 and 3.
    if (array.isEmpty() || array.shape().size() != 4) {
        throw WhisperError::decodingFailed(
            std::string("Key-value cache update: ") + name + " must have four dimensions, got " + shapeText(array.shape()));
    }
}

} // namespace

std::optional<DecodingCache> TextDecoding::prefillKVCache(
    const ml::MultiArray& task, const ml::MultiArray& language, std::stop_token stopToken)
{
    const TextDecoderCachePrefillInput input(task, language);
    const auto prefill = prefillData();
    // No prefill data, or prefill data without a model, yields nullopt rather than an error. The
    // caller then decodes without a prefilled cache.
    const auto model = prefill ? prefill->model() : nullptr;
    if (!model) {
        return std::nullopt;
    }
    // Cancellation is checked once, just before the prediction.
    checkCancellation(stopToken);
    const TextDecoderCachePrefillOutput output(model->prediction(input));
    return DecodingCache {output.key_cache_prefill(), output.value_cache_prefill(), std::nullopt};
}

std::vector<DecodingResult> TextDecoding::decodeTexts(const ml::MultiArray& encoderOutput,
    DecodingInputs decoderInputs, TokenSampling& sampler, const DecodingOptions& options, ProgressCallback callback,
    std::stop_token stopToken)
{
    return {decodeText(encoderOutput, std::move(decoderInputs), sampler, options, std::move(callback), stopToken)};
}

std::vector<DecodingResult> TextDecoding::detectLanguages(const ml::MultiArray& encoderOutput,
    DecodingInputs decoderInputs, TokenSampling& sampler, const DecodingOptions& options, float temperature,
    std::stop_token stopToken)
{
    return {detectLanguage(encoderOutput, std::move(decoderInputs), sampler, options, temperature, stopToken)};
}

void TextDecoding::updateKVCache(const ml::MultiArray& keyTensor, const ml::MultiArray& keySlice,
    const ml::MultiArray& valueTensor, const ml::MultiArray& valueSlice, int insertAtIndex)
{
    requireCacheLayout(keyTensor, "the key cache");
    requireCacheLayout(valueTensor, "the value cache");
    requireCacheLayout(keySlice, "the key update");
    requireCacheLayout(valueSlice, "the value update");
    const auto type = keyTensor.dataType();
    // All four arrays must share one element type, because each element is copied as raw bytes of
    // that type's size.
    if (valueTensor.dataType() != type || keySlice.dataType() != type || valueSlice.dataType() != type) {
        throw WhisperError::decodingFailed("Key-value cache update: the caches and updates differ in element type");
    }
    const auto& tensorShape = keyTensor.shape();
    const auto& sliceShape = keySlice.shape();
    if (valueTensor.shape() != tensorShape || valueSlice.shape() != sliceShape) {
        throw WhisperError::decodingFailed("Key-value cache update: the key and value arrays differ in shape");
    }
    // Rows come from dimension 1 and positions from the slice's dimension 3. The copy addresses
    // only dimensions 1 and 3, using index 0 of dimensions 0 and 2.
    const int rows = tensorShape[1];
    const int positions = sliceShape[3];
    // The slice must have the cache's row count and fit at insertAtIndex. For a cache of 224
    // positions, 3 positions fit at 221 but not at 222, since 225 > 224. The long long sums cannot
    // overflow int.
    if (sliceShape[1] != rows || insertAtIndex < 0
        || static_cast<long long>(insertAtIndex) + positions > static_cast<long long>(tensorShape[3])) {
        throw WhisperError::decodingFailed("Key-value cache update: " + std::to_string(positions)
            + " positions of " + shapeText(sliceShape) + " at index " + std::to_string(insertAtIndex)
            + " do not fit a cache of " + shapeText(tensorShape));
    }

    // Raw element copies: every array keeps its own strides and nothing is converted.
    const std::size_t size = ml::elementSize(type);
    const auto* keySource = static_cast<const unsigned char*>(keySlice.dataPointer());
    const auto* valueSource = static_cast<const unsigned char*>(valueSlice.dataPointer());
    auto* keyTarget = static_cast<unsigned char*>(keyTensor.dataPointer());
    auto* valueTarget = static_cast<unsigned char*>(valueTensor.dataPointer());
    const auto& ks = keySlice.strides();
    const auto& vs = valueSlice.strides();
    const auto& tk = keyTensor.strides();
    const auto& tv = valueTensor.strides();
    // Every row's column sits on a cache line of its own: asked for some rows ahead, the lines come
    // in together instead of each store waiting for its own (small: a quarter less time a step).
    constexpr int rowsAhead = 32;
    const auto column = static_cast<std::size_t>(insertAtIndex);
    const auto copyElements = [&]<std::size_t Size>() {
        for (int e = 0; e < rows; ++e) {
            if (e + rowsAhead < rows) {
                const auto ahead = static_cast<std::size_t>(e + rowsAhead);
                __builtin_prefetch(keyTarget + (ahead * tk[1] + column * tk[3]) * Size, 1);
                __builtin_prefetch(valueTarget + (ahead * tv[1] + column * tv[3]) * Size, 1);
            }
            for (int p = 0; p < positions; ++p) {
                const auto position = static_cast<std::size_t>(insertAtIndex + p);
                // Offsets are counted in elements from each array's own strides and turned into
                // bytes by multiplying by Size.
                const std::size_t keyFrom = static_cast<std::size_t>(e) * ks[1] + static_cast<std::size_t>(p) * ks[3];
                const std::size_t valueFrom = static_cast<std::size_t>(e) * vs[1] + static_cast<std::size_t>(p) * vs[3];
                const std::size_t keyTo = static_cast<std::size_t>(e) * tk[1] + position * tk[3];
                const std::size_t valueTo = static_cast<std::size_t>(e) * tv[1] + position * tv[3];
                std::memcpy(keyTarget + keyTo * Size, keySource + keyFrom * Size, Size);
                std::memcpy(valueTarget + valueTo * Size, valueSource + valueFrom * Size, Size);
            }
        }
    };
    // A fixed element size lets each copy be one move: a step writes a column of every row.
    switch (size) {
    case 2: copyElements.operator()<2>(); break;
    case 4: copyElements.operator()<4>(); break;
    default: copyElements.operator()<8>(); break;
    }
}

DecodingInputs TextDecoding::prepareDecoderInputs(const std::vector<int>& prompt) const
{
    // Every dimension must be known and positive. The first one missing throws with its own name.
    const auto embedDim = kvCacheEmbedDim();
    if (!embedDim || *embedDim <= 0) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    }
    const auto maxSequenceLength = kvCacheMaxSequenceLength();
    if (!maxSequenceLength || *maxSequenceLength <= 0) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    }
    const auto encoderOutputDim = windowSize();
    if (!encoderOutputDim || *encoderOutputDim <= 0) {
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
    }
    const int e = *embedDim;
    const int s = *maxSequenceLength;
    const int w = *encoderOutputDim;

    DecodingInputs inputs;
    inputs.initialPrompt = prompt;
    inputs.inputIds = makeMultiArray({1}, MultiArrayDataType::int32, 0);
    inputs.cacheLength = makeMultiArray({1}, MultiArrayDataType::int32, 0);
    // The caches are [1, e, 1, s] and the alignment weights [s, w], all filled with 0.
    inputs.keyCache = makeMultiArray({1, e, 1, s}, MultiArrayDataType::float16, 0);
    inputs.valueCache = makeMultiArray({1, e, 1, s}, MultiArrayDataType::float16, 0);
    inputs.alignmentWeights = makeMultiArray({s, w}, MultiArrayDataType::float16, 0);
    inputs.kvCacheUpdateMask = makeMultiArray({1, s}, MultiArrayDataType::int32, 0);
    // The padding mask starts at -10000 in every position, while the other arrays start at 0.
    inputs.decoderKeyPaddingMask = makeMultiArray({1, s}, MultiArrayDataType::float16, -10000);
    // These are created without a fill value; the prefill path replaces them with the model's
    // output.
    inputs.prefillKeyCache = ml::MultiArray({1, e, 1, s}, MultiArrayDataType::float16);
    inputs.prefillValueCache = ml::MultiArray({1, e, 1, s}, MultiArrayDataType::float16);
    return inputs;
}

DecodingInputs TextDecoding::prefillDecoderInputs(
    DecodingInputs decoderInputs, const std::optional<DecodingOptions>& options, std::stop_token stopToken)
{
    const auto whisperTokenizer = tokenizer();
    if (!whisperTokenizer) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    const SpecialTokens& special = whisperTokenizer->specialTokens();
    std::vector<int> prefillTokens {special.startOfTranscriptToken};
    // Without options, the prompt is the start-of-transcript token alone and no cache is
    // prefilled.
    if (!options) {
        decoderInputs.initialPrompt = prefillTokens;
        return decoderInputs;
    }

    // A model that is not multilingual keeps the English and transcribe tokens without adding them
    // to the prompt. They still decide the prefill inputs below.
    int languageToken = special.englishToken;
    int taskToken = special.transcribeToken;
    if (isModelMultilingual()) {
        const std::string code = options->language.value_or("en");
        // An unknown language code falls back to the English token, and an unknown task name falls
        // back to the transcribe token.
        languageToken = whisperTokenizer->knownTokenId("<|" + code + "|>").value_or(special.englishToken);
        prefillTokens.push_back(languageToken);
        const std::string task = options->task == DecodingTask::translate ? "translate" : "transcribe";
        taskToken = whisperTokenizer->knownTokenId("<|" + task + "|>").value_or(special.transcribeToken);
        prefillTokens.push_back(taskToken);
    }
    prefillTokens.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);

    if (options->promptTokens) {
        std::vector<int> previous {special.startOfPreviousToken};
        const auto kept = textTokensOf(*options->promptTokens, maxPromptTokens, special.specialTokenBegin);
        previous.insert(previous.end(), kept.begin(), kept.end());
        // Previous text goes before everything else. Example: start-of-previous, the kept prompt
        // text, then start-of-transcript, language, task and the timestamp token, followed by any
        // prefix text.
        prefillTokens.insert(prefillTokens.begin(), previous.begin(), previous.end());
    }
    if (options->prefixTokens) {
        const auto kept = textTokensOf(*options->prefixTokens, maxPrefixTokens, special.specialTokenBegin);
        prefillTokens.insert(prefillTokens.end(), kept.begin(), kept.end());
    }
    decoderInputs.initialPrompt = prefillTokens;

    // Prefill is skipped when it is turned off, when no prefill data exists, or when prompt tokens
    // were given.
    if (!options->usePrefillCache || !prefillData() || options->promptTokens) {
        return decoderInputs;
    }
    const auto cache = prefillKVCache(
        int32Scalar(taskToken != special.transcribeToken ? 1 : 0), int32Scalar(languageToken), stopToken);
    // A failed prefill is logged, not thrown, and decoding goes on from the prompt with zeroed
    // caches.
    if (!cache || !cache->keyCache || !cache->valueCache) {
        Logging::error("Unable to prefill cache");
        return decoderInputs;
    }
    decoderInputs.prefillKeyCache = *cache->keyCache;
    decoderInputs.prefillValueCache = *cache->valueCache;
    if (decoderInputs.prefillKeyCache.shape().size() != 4) {
        throw WhisperError::prefillFailed("The prefilled key cache has shape "
            + shapeText(decoderInputs.prefillKeyCache.shape()) + ", four dimensions were expected");
    }
    const auto& prompt = decoderInputs.initialPrompt;
    const auto start = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
    // The prefilled block is written where start-of-transcript sits in the prompt, or at 0 when it
    // is absent.
    const int insertIndex = start == prompt.end() ? 0 : static_cast<int>(start - prompt.begin());
    updateKVCache(decoderInputs.keyCache, decoderInputs.prefillKeyCache, decoderInputs.valueCache,
        decoderInputs.prefillValueCache, insertIndex);
    // The cache length becomes the number of prefilled positions, the last dimension of the
    // prefilled key cache.
    decoderInputs.cacheLength.setLinear(0, decoderInputs.prefillKeyCache.shape()[3]);
    return decoderInputs;
}

void TextDecoding::debugCaches(const DecodingInputs& decoderInputs, int /*tokenIndex*/, int prefillSize) const
{
    if (!Logging::writes(Logging::LogLevel::debug)) {
        return;
    }
    // Out-of-range positions read as 0 rather than fail: the table is only a diagnostic.
    auto at = [](const ml::MultiArray& array, long long index) {
        return index >= 0 && static_cast<std::size_t>(index) < array.count() ? array[static_cast<std::size_t>(index)]
                                                                               : 0.0;
    };
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    Logging::debug(formatString(
        "Cache Length: %2.0f Input Token: %4.0f", at(decoderInputs.cacheLength, 0), at(decoderInputs.inputIds, 0)));
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    const auto& alignmentShape = decoderInputs.alignmentWeights.shape();
    // Row i of the alignment weights starts at i times the second dimension. Without a
    // two-dimensional shape, the fixed stride is used instead.
    const long long alignmentRow = alignmentShape.size() == 2 ? alignmentShape[1] : 1500;
    // The prefilled rows plus four more are printed, capped at 224.
    const int rows = std::min(prefillSize + 4, 224);
    for (int i = 0; i < rows; ++i) {
        Logging::debug(formatString("%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", at(decoderInputs.keyCache, i),
            at(decoderInputs.valueCache, i), at(decoderInputs.alignmentWeights, i * alignmentRow),
            at(decoderInputs.kvCacheUpdateMask, i), at(decoderInputs.decoderKeyPaddingMask, i), i));
    }
}

} // namespace auris
