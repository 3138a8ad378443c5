/*
 * Reads and writes a model folder made of a JSON description and one blob of weights.
 * ModelFolder::open checks the description field by field, maps the blob once and builds a
 * MultiArray view into the mapping for each listed tensor, rejecting misaligned, out-of-range,
 * duplicate or overlapping tensors. Later reads of those views can go through the file, and their
 * pages can be dropped, by matching view pointers back to blob offsets. ModelFolderWriter builds
 * the same two files, either collecting the weights in memory for write() or streaming them to
 * disk from construction until finish().
 */
#include "platform/ml/ModelFolder.hpp"

#include "platform/ml/MappedFile.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/system/BoundedJson.hpp"
#include "platform/system/RegularFile.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

// Tensor views point straight at the blob's bytes, so the stored little-endian numbers are only
// usable as they are on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "weight blobs are little-endian");

namespace ml {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void fail(const fs::path& file, const std::string& what)
{
    throw ModelError(file.string() + ": " + what);
}

std::vector<int> parseShape(const json& value, const fs::path& file, const std::string& what)
{
    if (!value.is_array()) {
        fail(file, what + " has no shape list");
    }
    std::vector<int> shape;
    for (const auto& dimension : value) {
        const auto size = platform::BoundedJson::intOf(dimension);
        // intOf gives no value for a non-integer or an integer outside int's range; negative sizes
        // are refused as well, while zero is allowed.
        if (!size || *size < 0) {
            fail(file, what + " has an invalid dimension in its shape");
        }
        shape.push_back(*size);
    }
    return shape;
}

std::pair<int, int> parseSizeRange(const json& value, const fs::path& file, const std::string& what)
{
    if (value.is_array() && value.size() == 2) {
        const auto low = platform::BoundedJson::intOf(value[0]);
        const auto high = platform::BoundedJson::intOf(value[1]);
        if (low && high) {
            return {*low, *high};
        }
    }
    // Reached when the range is not a two-item list or either bound is not an int.
    fail(file, what + " has a malformed size range");
}

MultiArrayDataType parseDataType(const json& value, const fs::path& file, const std::string& what)
{
    if (!value.is_string()) {
        fail(file, what + " has no element type");
    }
    auto type = dataTypeFromName(value.get<std::string>());
    if (!type) {
        fail(file, what + " has the unknown element type \"" + value.get<std::string>() + "\"");
    }
    return *type;
}

std::string requireString(const json& object, const char* key, const fs::path& file, const std::string& what)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        fail(file, what + " has no \"" + key + "\" text");
    }
    return it->get<std::string>();
}

std::vector<FeatureDescription> parseFeatures(const json& root, const char* key, const fs::path& file)
{
    auto it = root.find(key);
    if (it == root.end() || !it->is_array()) {
        fail(file, std::string("has no \"") + key + "\" list");
    }
    std::vector<FeatureDescription> features;
    std::set<std::string> names;
    for (const auto& item : *it) {
        if (!item.is_object()) {
            fail(file, std::string("an entry of \"") + key + "\" is not an object");
        }
        FeatureDescription feature;
        feature.name = requireString(item, "name", file, std::string("an entry of \"") + key + "\"");
        // Names the feature in error messages, such as: input "audio".
        const std::string what = std::string(key == std::string("inputs") ? "input" : "output") + " \"" + feature.name + "\"";
        // A second feature of one name would never be fed or read: lookups find the first.
        if (!names.insert(feature.name).second) {
            fail(file, what + " is listed twice");
        }
        // A missing dataType becomes a JSON null, which parseDataType rejects as having no element
        // type.
        feature.dataType = parseDataType(item.value("dataType", json()), file, what);
        feature.shape = parseShape(item.value("shape", json()), file, what);
        feature.isOptional = item.value("optional", false);
        if (auto constraint = item.find("shapeConstraint"); constraint != item.end()) {
            if (!constraint->is_object()) {
                fail(file, what + " has a malformed shape constraint");
            }
            ShapeConstraint shapeConstraint;
            // A constraint without a type reads as empty text and fails as an unknown constraint
            // below.
            const std::string type = constraint->value("type", "");
            if (type == "unspecified") {
                shapeConstraint.type = ShapeConstraint::Type::unspecified;
            } else if (type == "enumerated") {
                shapeConstraint.type = ShapeConstraint::Type::enumerated;
                // A missing shapes list is taken as empty, leaving an enumerated constraint with
                // no shapes.
                for (const auto& shape : constraint->value("shapes", json::array())) {
                    shapeConstraint.enumeratedShapes.push_back(parseShape(shape, file, what));
                }
            } else if (type == "range") {
                shapeConstraint.type = ShapeConstraint::Type::range;
                for (const auto& range : constraint->value("ranges", json::array())) {
                    shapeConstraint.sizeRangeForDimension.push_back(parseSizeRange(range, file, what));
                }
            } else {
                fail(file, what + " has an unknown shape constraint \"" + type + "\"");
            }
            feature.shapeConstraint = std::move(shapeConstraint);
        }
        features.push_back(std::move(feature));
    }
    return features;
}

// Where a tensor lies in the weights, end excluded.
struct StoredRange {
    std::uint64_t begin;
    std::uint64_t end;
    std::string name;
};

// The bytes a tensor of this shape takes; none when they cannot fit in a blob of `blobSize` bytes.
std::optional<std::uint64_t> storedBytes(const std::vector<int>& shape, std::size_t elementBytes, std::uint64_t blobSize)
{
    // Any zero dimension makes the tensor empty; testing it first also keeps the division below
    // from dividing by zero.
    if (std::find(shape.begin(), shape.end(), 0) != shape.end()) {
        return 0;
    }
    std::uint64_t bytes = elementBytes;
    for (int dimension : shape) {
        // Checks before multiplying, so the product never exceeds the blob: for shape [2, 3] of
        // 4-byte elements in a 20-byte blob, 4 becomes 8, then 8 > 20 / 3 gives no value.
        if (bytes > blobSize / static_cast<std::uint64_t>(dimension)) {
            return std::nullopt;
        }
        bytes *= static_cast<std::uint64_t>(dimension);
    }
    return bytes;
}

json readDescription(const fs::path& file)
{
    std::string text;
    try {
        // The read is capped at maximumDescriptionSize; the filesystem errors below are turned
        // into messages naming the file.
        text = platform::RegularFile::read(file, ModelFolder::maximumDescriptionSize);
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) {
            fail(file, "file is missing");
        }
        if (error.code() == std::errc::file_too_large) {
            fail(file, "is larger than the " + std::to_string(ModelFolder::maximumDescriptionSize) + " bytes a description may hold");
        }
        if (error.code() == std::errc::invalid_argument) {
            fail(file, "is not a regular file");
        }
        fail(file, "cannot be read (" + error.code().message() + ")");
    }
    try {
        // A key given twice in one object is an error rather than one value silently replacing the
        // other.
        return platform::BoundedJson::parse(text, {.duplicateKeys = platform::BoundedJson::DuplicateKeys::refused});
    } catch (const platform::BoundedJsonError& error) {
        fail(file, error.what());
    }
}

} // namespace

std::uint64_t ModelFolder::declaredWeightBytes(const fs::path& folder)
{
    const fs::path descriptionFile = folder / descriptionFileName;
    const json root = readDescription(descriptionFile);
    // A root that is not an object yields null and fails below; a root without tensors yields an
    // empty list and a total of zero.
    const json tensors = root.is_object() ? root.value("tensors", json::array()) : json();
    if (!tensors.is_array()) {
        fail(descriptionFile, "\"tensors\" is not a list");
    }
    constexpr auto limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t end = 0;
    for (const auto& entry : tensors) {
        if (!entry.is_object() || !entry.contains("offset") || !entry["offset"].is_number_unsigned()) {
            fail(descriptionFile, "a tensor has no offset");
        }
        const std::string what = "a tensor";
        const MultiArrayDataType type = parseDataType(entry.value("dataType", json()), descriptionFile, what);
        std::uint64_t bytes = elementSize(type);
        for (int dimension : parseShape(entry.value("shape", json()), descriptionFile, what)) {
            const auto size = static_cast<std::uint64_t>(dimension);
            // Saturates instead of wrapping, so a huge shape reports the largest value rather than
            // a small, wrong one.
            bytes = size != 0 && bytes > limit / size ? limit : bytes * size;
        }
        const auto offset = entry["offset"].get<std::uint64_t>();
        // The result is the furthest end of any tensor, offset plus bytes, also saturating at the
        // limit.
        end = std::max(end, bytes > limit - offset ? limit : offset + bytes);
    }
    return end;
}

ModelFolder ModelFolder::open(const fs::path& folder)
{
    ModelFolder model;
    model.path_ = folder;
    if (!fs::is_directory(folder)) {
        throw ModelError(folder.string() + ": model folder is missing");
    }
    const fs::path descriptionFile = folder / descriptionFileName;
    const json root = readDescription(descriptionFile);
    if (!root.is_object()) {
        fail(descriptionFile, "is not a JSON object");
    }
    // A missing format reads as empty text and so fails the comparison.
    if (root.value("format", "") != formatName) {
        fail(descriptionFile, std::string("is not a \"") + formatName + "\" description");
    }
    // intOf yields no value for a non-integer, which never equals formatVersion.
    if (!root.contains("formatVersion") || platform::BoundedJson::intOf(root["formatVersion"]) != formatVersion) {
        fail(descriptionFile, "has an unsupported format version");
    }
    model.program_ = requireString(root, "program", descriptionFile, "the description");
    // Missing parameters become an empty object, so intParameter and numberParameter later report
    // each as missing.
    model.parameters_ = root.value("parameters", json::object());
    if (!model.parameters_.is_object()) {
        fail(descriptionFile, "\"parameters\" is not an object");
    }
    model.description_.inputs = parseFeatures(root, "inputs", descriptionFile);
    model.description_.outputs = parseFeatures(root, "outputs", descriptionFile);
    if (auto metadata = root.find("metadata"); metadata != root.end()) {
        if (!metadata->is_object()) {
            fail(descriptionFile, "\"metadata\" is not an object");
        }
        for (const auto& [key, value] : metadata->items()) {
            // Metadata values that are not text are kept as their JSON text, for example 3 becomes
            // "3".
            model.description_.metadata[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
    }

    const json tensors = root.value("tensors", json::array());
    if (!tensors.is_array()) {
        fail(descriptionFile, "\"tensors\" is not a list");
    }
    model.mapTensors(tensors, descriptionFile);
    return model;
}

void ModelFolder::mapTensors(const json& tensors, const fs::path& descriptionFile)
{
    // A folder without tensors needs no weight file; weights_ then stays unmapped and weightOffset
    // never matches.
    if (tensors.empty()) {
        return;
    }
    const fs::path weightFile = path_ / weightFileName;
    if (!fs::exists(weightFile)) {
        fail(weightFile, "file is missing");
    }
    // Mapped once; every tensor below is a view into this one mapping, built with its shared
    // owner.
    weights_ = MappedFile::open(weightFile);
    const std::size_t blobSize = weights_.size();
    const std::shared_ptr<void>& blob = weights_.owner();
    std::vector<StoredRange> ranges;
    for (const auto& entry : tensors) {
        if (!entry.is_object()) {
            fail(descriptionFile, "an entry of \"tensors\" is not an object");
        }
        const std::string name = requireString(entry, "name", descriptionFile, "a tensor");
        const std::string what = "tensor \"" + name + "\"";
        const MultiArrayDataType type = parseDataType(entry.value("dataType", json()), descriptionFile, what);
        if (type != MultiArrayDataType::float16 && type != MultiArrayDataType::float32
            && type != MultiArrayDataType::int32) {
            fail(descriptionFile, what + " must be stored as float16, float32 or int32");
        }
        std::vector<int> shape = parseShape(entry.value("shape", json()), descriptionFile, what);
        if (!entry.contains("offset") || !entry["offset"].is_number_unsigned()) {
            fail(descriptionFile, what + " has no offset");
        }
        const auto offset = entry["offset"].get<std::uint64_t>();
        const auto bytes = storedBytes(shape, elementSize(type), blobSize);
        // mmap places the mapping on a page boundary, so an offset that is a multiple of the
        // element size also leaves each element pointer aligned.
        if (offset % elementSize(type) != 0) {
            fail(descriptionFile, what + " is not aligned to its element size");
        }
        // No value from storedBytes means the size would not fit; offset is compared with the blob
        // size before the subtraction so it cannot wrap.
        if (!bytes || offset > blobSize || *bytes > blobSize - offset) {
            fail(weightFile, what + " lies past the end of the weights (truncated file?)");
        }
        if (tensors_.contains(name)) {
            fail(descriptionFile, what + " is listed twice");
        }
        std::vector<int> strides;
        try {
            // packedStrides throws MultiArrayError when the shape cannot be addressed; it becomes
            // a ModelError naming the description.
            strides = packedStrides(shape);
        } catch (const MultiArrayError&) {
            fail(descriptionFile, what + " has a shape too large to address");
        }
        // Empty tensors take no bytes and cannot overlap anything, so they stay out of the overlap
        // check.
        if (*bytes > 0) {
            ranges.push_back({offset, offset + *bytes, name});
        }
        void* data = static_cast<unsigned char*>(blob.get()) + offset;
        tensors_.emplace(name, MultiArray(blob, data, std::move(shape), type, std::move(strides)));
    }
    // Tensors sharing bytes would make one change through the other.
    std::sort(ranges.begin(), ranges.end(), [](const StoredRange& a, const StoredRange& b) { return a.begin < b.begin; });
    // Once sorted by start, checking neighbours is enough: if each range starts at or after the
    // previous end, all ranges are disjoint.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            fail(descriptionFile, "tensors \"" + ranges[i - 1].name + "\" and \"" + ranges[i].name + "\" overlap in the weights");
        }
    }
}

std::optional<std::size_t> ModelFolder::weightOffset(const void* data, std::size_t bytes) const
{
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = reinterpret_cast<std::uintptr_t>(weights_.data());
    // Accepts a pointer only when it and the following bytes lie inside the mapping; the offset is
    // compared before it is subtracted from the size, so nothing wraps.
    if (weights_.data() == nullptr || at < begin || at - begin > weights_.size() || bytes > weights_.size() - (at - begin)) {
        return std::nullopt;
    }
    return at - begin;
}

void ModelFolder::releaseTensor(const MultiArray& tensor) const
{
    // Count times element size is the span a packed tensor occupies, which is how mapTensors lays
    // out each view.
    const std::size_t bytes = tensor.count() * elementSize(tensor.dataType());
    if (const auto offset = weightOffset(tensor.dataPointer(), bytes)) {
        // Tensors not inside the mapping are left alone; within it, only whole pages in the span
        // are dropped.
        weights_.release(*offset, bytes);
    }
}

void ModelFolder::releaseWeights() const
{
    weights_.release(0, weights_.size());
}

// Bytes inside the mapping are copied from the file with pread, so reading them never faults
// mapped pages into memory; any other source is copied directly.
void ModelFolder::readBytes(const void* data, std::size_t bytes, void* destination) const
{
    if (const auto offset = weightOffset(data, bytes)) {
        weights_.read(*offset, bytes, destination);
    } else if (bytes > 0) {
        std::memcpy(destination, data, bytes);
    }
}

std::vector<std::string> ModelFolder::tensorNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, tensor] : tensors_) {
        names.push_back(name);
    }
    return names;
}

const MultiArray& ModelFolder::tensor(const std::string& name) const
{
    auto it = tensors_.find(name);
    if (it == tensors_.end()) {
        fail(path_ / descriptionFileName, "tensor \"" + name + "\" is missing");
    }
    return it->second;
}

const MultiArray& ModelFolder::tensor(const std::string& name, const std::vector<int>& expectedShape) const
{
    const MultiArray& found = tensor(name);
    // Only an exact match passes, dimension by dimension, so [1, 4] and [4] differ.
    if (found.shape() != expectedShape) {
        auto text = [](const std::vector<int>& shape) {
            std::string s = "[";
            for (std::size_t i = 0; i < shape.size(); ++i) {
                s += (i ? ", " : "") + std::to_string(shape[i]);
            }
            return s + "]";
        };
        fail(path_ / descriptionFileName,
            "tensor \"" + name + "\" has shape " + text(found.shape()) + ", expected " + text(expectedShape));
    }
    return found;
}

int ModelFolder::intParameter(const std::string& name) const
{
    auto it = parameters_.find(name);
    // The integer test comes first; intOf then also rejects integers outside int's range, reported
    // with their JSON text.
    if (it == parameters_.end() || !it->is_number_integer()) {
        fail(path_ / descriptionFileName, "parameter \"" + name + "\" is missing or not an integer");
    }
    const auto value = platform::BoundedJson::intOf(*it);
    if (!value) {
        fail(path_ / descriptionFileName, "parameter \"" + name + "\" is " + it->dump() + ", outside the range of an integer");
    }
    return *value;
}

double ModelFolder::numberParameter(const std::string& name) const
{
    auto it = parameters_.find(name);
    if (it == parameters_.end() || !it->is_number()) {
        fail(path_ / descriptionFileName, "parameter \"" + name + "\" is missing or not a number");
    }
    // Any JSON number passes, so an integer parameter is also returned here as a double.
    return it->get<double>();
}

nlohmann::json featureToJson(const FeatureDescription& feature)
{
    // Writes the keys parseFeatures reads; optional is written only when true, since a missing key
    // reads as false.
    json item = {{"name", feature.name}, {"dataType", dataTypeName(feature.dataType)}, {"shape", feature.shape}};
    if (feature.isOptional) {
        item["optional"] = true;
    }
    if (feature.shapeConstraint) {
        const auto& constraint = *feature.shapeConstraint;
        switch (constraint.type) {
        case ShapeConstraint::Type::unspecified: item["shapeConstraint"] = {{"type", "unspecified"}}; break;
        case ShapeConstraint::Type::enumerated:
            item["shapeConstraint"] = {{"type", "enumerated"}, {"shapes", constraint.enumeratedShapes}};
            break;
        case ShapeConstraint::Type::range: {
            json ranges = json::array();
            for (const auto& [low, high] : constraint.sizeRangeForDimension) {
                ranges.push_back({low, high});
            }
            item["shapeConstraint"] = {{"type", "range"}, {"ranges", ranges}};
            break;
        }
        }
    }
    return item;
}

// This constructor leaves folder_ empty, so appendBytes collects the weights in blob_ until
// write().
ModelFolderWriter::ModelFolderWriter(std::string program, nlohmann::json parameters, ModelDescription description)
    : program_(std::move(program))
    , parameters_(std::move(parameters))
    , description_(std::move(description))
{
}

ModelFolderWriter::ModelFolderWriter(const fs::path& folder, std::string program, nlohmann::json parameters,
    ModelDescription description)
    : ModelFolderWriter(std::move(program), std::move(parameters), std::move(description))
{
    folder_ = folder;
    // The folder and its weights subfolder are created before the weight file is opened, and any
    // older weight file is truncated.
    fs::create_directories(folder / "weights");
    weights_.open(folder / ModelFolder::weightFileName, std::ios::binary | std::ios::trunc);
    if (!weights_) {
        throw ModelError((folder / ModelFolder::weightFileName).string() + ": cannot be written");
    }
}

void ModelFolderWriter::appendBytes(const void* bytes, std::size_t count)
{
    if (!folder_) {
        blob_.insert(blob_.end(), static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + count);
        return;
    }
    weights_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!weights_) {
        throw ModelError((*folder_ / ModelFolder::weightFileName).string() + ": cannot be written");
    }
}

void ModelFolderWriter::addTensor(const std::string& name, const std::vector<int>& shape,
    const std::vector<float>& values, MultiArrayDataType storage)
{
    // An empty shape gives a count of 1, a single value.
    std::size_t count = 1;
    for (int dimension : shape) {
        count *= static_cast<std::size_t>(dimension);
    }
    if (count != values.size()) {
        throw ModelError("tensor \"" + name + "\": value count does not match its shape");
    }
    if (storage != MultiArrayDataType::float16 && storage != MultiArrayDataType::float32) {
        throw ModelError("tensor \"" + name + "\": weights are stored as float16 or float32");
    }
    static constexpr unsigned char padding[64] {};
    // Each tensor starts on a 64-byte boundary of the blob: with 10 bytes written, 54 padding
    // bytes are added and the tensor starts at 64; at 128 none are added.
    appendBytes(padding, (size_ + 63) / 64 * 64 - size_);
    size_ = (size_ + 63) / 64 * 64;
    const std::size_t offset = size_;
    if (storage == MultiArrayDataType::float32) {
        appendBytes(values.data(), count * sizeof(float));
    } else {
        // In slices, so that a streamed tensor never needs a second full copy.
        std::vector<std::uint16_t> halves;
        // Each slice converts at most halfSliceLength values into halves, which is resized to the
        // slice and reused for the next.
        for (std::size_t start = 0; start < count; start += halfSliceLength) {
            const std::size_t length = std::min(halfSliceLength, count - start);
            halves.resize(length);
            for (std::size_t i = 0; i < length; ++i) {
                halves[i] = Float16::fromFloat(values[start + i]);
            }
            appendBytes(halves.data(), length * sizeof(std::uint16_t));
        }
    }
    // size_ tracks every byte appended, padding included, so the next tensor's padding and offset
    // are computed from it.
    size_ += count * elementSize(storage);
    entries_.push_back({name, shape, storage, offset});
}

json ModelFolderWriter::descriptionJson() const
{
    // Builds the keys ModelFolder::open checks, with each tensor's recorded offset into the blob.
    json root;
    root["format"] = ModelFolder::formatName;
    root["formatVersion"] = ModelFolder::formatVersion;
    root["program"] = program_;
    root["parameters"] = parameters_;
    root["inputs"] = json::array();
    for (const auto& feature : description_.inputs) {
        root["inputs"].push_back(featureToJson(feature));
    }
    root["outputs"] = json::array();
    for (const auto& feature : description_.outputs) {
        root["outputs"].push_back(featureToJson(feature));
    }
    root["metadata"] = description_.metadata;
    root["tensors"] = json::array();
    for (const auto& entry : entries_) {
        root["tensors"].push_back({{"name", entry.name}, {"dataType", dataTypeName(entry.dataType)},
            {"shape", entry.shape}, {"offset", entry.offset}});
    }
    return root;
}

void ModelFolderWriter::writeDescription(const fs::path& folder) const
{
    std::ofstream out(folder / ModelFolder::descriptionFileName, std::ios::binary | std::ios::trunc);
    out << descriptionJson().dump(2) << '\n';
    if (!out) {
        throw ModelError((folder / ModelFolder::descriptionFileName).string() + ": cannot be written");
    }
}

void ModelFolderWriter::write(const fs::path& folder) const
{
    // Only the in-memory writer may use write; it writes the description first and then the
    // collected blob.
    if (folder_) {
        throw std::logic_error("a streaming model folder writer is completed with finish()");
    }
    fs::create_directories(folder / "weights");
    writeDescription(folder);
    std::ofstream weights(folder / ModelFolder::weightFileName, std::ios::binary | std::ios::trunc);
    weights.write(reinterpret_cast<const char*>(blob_.data()), static_cast<std::streamsize>(blob_.size()));
    if (!weights) {
        throw ModelError((folder / ModelFolder::weightFileName).string() + ": cannot be written");
    }
}

void ModelFolderWriter::finish()
{
    if (!folder_) {
        throw std::logic_error("only a streaming model folder writer is completed with finish()");
    }
    // Closing flushes the stream, so a failed last write is caught here; the description is
    // written only after the weights are complete.
    weights_.close();
    if (!weights_) {
        throw ModelError((*folder_ / ModelFolder::weightFileName).string() + ": cannot be written");
    }
    writeDescription(*folder_);
}

} // namespace ml
