/*
 * Checks a model folder's declared features and integer parameters against what a program expects,
 * and reports any mismatch through failFolder as a ModelError prefixed with the path of the
 * folder's description file. The other functions move values between MultiArrays and float32.
 * weightMatrix views a tensor as a matrix over its own data. floatTensor and readFloats copy
 * elements out as floats, and the writeFloats pair writes floats back in float16 or float32.
 */
#include "platform/ml/programs/ProgramSupport.hpp"

#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelFolder.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <cmath>

namespace ml::programSupport {

namespace {

// anySize axes print as n: {1, anySize, 64} gives "[1, n, 64]".
std::string shapeText(const std::vector<int>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + (shape[i] == anySize ? std::string("n") : std::to_string(shape[i]));
    }
    return text + "]";
}

std::string typesText(std::initializer_list<MultiArrayDataType> types)
{
    std::string text;
    for (auto type : types) {
        text += (text.empty() ? "" : " or ") + std::string(dataTypeName(type));
    }
    return text;
}

const FeatureDescription& requireFeature(const ModelFolder& folder, const FeatureDescription* feature, const char* kind,
    const std::string& name, std::initializer_list<MultiArrayDataType> types, const std::vector<int>& shape)
{
    const std::string what = std::string(kind) + " \"" + name + "\"";
    if (!feature) {
        // failFolder throws, so a missing feature never reaches the dereferences below.
        failFolder(folder, "the program needs the " + what);
    }
    // The type must be one of `types` and the rank must equal the shape's length; an anySize axis
    // takes any positive size, and every other axis must match exactly.
    bool typeFits = false;
    for (auto type : types) {
        typeFits = typeFits || feature->dataType == type;
    }
    bool shapeFits = feature->shape.size() == shape.size();
    for (std::size_t i = 0; shapeFits && i < shape.size(); ++i) {
        shapeFits = shape[i] == anySize ? feature->shape[i] > 0 : feature->shape[i] == shape[i];
    }
    if (!typeFits || !shapeFits) {
        failFolder(folder, what + " must be " + typesText(types) + " shaped " + shapeText(shape) + ", it is declared "
                + std::string(dataTypeName(feature->dataType)) + " " + shapeText(feature->shape));
    }
    return *feature;
}

} // namespace

void failFolder(const ModelFolder& folder, const std::string& what)
{
    throw ModelError((folder.path() / ModelFolder::descriptionFileName).string() + ": " + what);
}

const FeatureDescription& requireInput(const ModelFolder& folder, const std::string& name,
    std::initializer_list<MultiArrayDataType> types, const std::vector<int>& shape)
{
    return requireFeature(folder, folder.description().input(name), "input", name, types, shape);
}

const FeatureDescription& requireOutput(const ModelFolder& folder, const std::string& name,
    std::initializer_list<MultiArrayDataType> types, const std::vector<int>& shape)
{
    return requireFeature(folder, folder.description().output(name), "output", name, types, shape);
}

int boundedParameter(const ModelFolder& folder, const std::string& name, int minimum, int maximum)
{
    const int value = folder.intParameter(name);
    // Both bounds are inclusive.
    if (value < minimum || value > maximum) {
        failFolder(folder, "parameter \"" + name + "\" is " + std::to_string(value) + ", outside " + std::to_string(minimum)
                + " to " + std::to_string(maximum));
    }
    return value;
}

WeightMatrix weightMatrix(const MultiArray& tensor)
{
    WeightMatrix matrix;
    matrix.data = tensor.dataPointer();
    matrix.isHalf = tensor.dataType() == MultiArrayDataType::float16;
    // The first axis gives the rows and the rest fold into the columns: shape [4, 8, 2] gives 4 x
    // 16, a shape with no axes gives one row of count() elements, and a zero first axis gives 0 x
    // 0 without dividing by zero.
    matrix.rows = tensor.shape().empty() ? 1 : tensor.shape()[0];
    matrix.columns = matrix.rows == 0 ? 0 : static_cast<int>(tensor.count() / static_cast<std::size_t>(matrix.rows));
    return matrix;
}

std::vector<float> floatTensor(const ModelFolder& folder, const std::string& name, const std::vector<int>& shape)
{
    const MultiArray& tensor = folder.tensor(name, shape);
    std::vector<float> values(tensor.count());
    const bool half = tensor.dataType() == MultiArrayDataType::float16;
    // Strided tensors, and element types other than float16 and float32, go through readFloats;
    // only packed float16 or float32 tensors are read from the file in one piece.
    if (!tensor.isPacked() || (!half && tensor.dataType() != MultiArrayDataType::float32)) {
        readFloats(tensor, values.data());
        return values;
    }
    // Read from the file rather than touched through its mapping: a touch maps the whole cached
    // block of the file around it (up to megabytes of the neighbouring matrices), which the process
    // then holds as its own memory until the mapping is released.
    if (half) {
        std::vector<std::uint16_t> halves(tensor.count());
        folder.readBytes(tensor.dataPointer(), halves.size() * sizeof(std::uint16_t), halves.data());
        halfToFloat(halves.data(), values.data(), halves.size());
    } else {
        folder.readBytes(tensor.dataPointer(), values.size() * sizeof(float), values.data());
    }
    return values;
}

void readFloats(const MultiArray& array, float* destination)
{
    const bool half = array.dataType() == MultiArrayDataType::float16;
    // Packed arrays are copied in storage order: float16 is widened, float32 is copied as it is,
    // and other types are converted element by element.
    if (array.isPacked()) {
        if (half) {
            halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), destination, array.count());
        } else if (array.dataType() == MultiArrayDataType::float32) {
            const float* source = array.data<float>();
            std::copy(source, source + array.count(), destination);
        } else {
            for (std::size_t i = 0; i < array.count(); ++i) {
                destination[i] = static_cast<float>(array[i]);
            }
        }
        return;
    }
    // Walk the index like an odometer so that strided arrays cost no divisions per element.
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::vector<int> index(shape.size(), 0);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < array.count(); ++i) {
        destination[i] = static_cast<float>(array.valueAtOffset(offset));
        // The last axis moves fastest. For shape [2, 3] with strides s0 and s1, the offset goes 0,
        // s1, 2 * s1; then axis 1 wraps, taking off 2 * s1, and axis 0 adds s0. The step after the
        // last element carries out of every axis and reads nothing.
        for (std::size_t axis = shape.size(); axis-- > 0;) {
            if (++index[axis] < shape[axis]) {
                offset += static_cast<std::size_t>(strides[axis]);
                break;
            }
            offset -= static_cast<std::size_t>(strides[axis]) * static_cast<std::size_t>(shape[axis] - 1);
            index[axis] = 0;
        }
    }
}

void writeFloats(MultiArray& array, const float* source)
{
    // It writes count() elements from element 0 in storage order, which is row-major only for a
    // packed array.
    writeFloats(floatElements(array), array.dataType(), 0, source, array.count());
}

void* floatElements(MultiArray& array)
{
    // data<float>() refuses an array that is neither float16 nor float32.
    return array.dataType() == MultiArrayDataType::float16 ? array.dataPointer() : array.data<float>();
}

void writeFloats(void* destination, MultiArrayDataType type, std::size_t offset, const float* source, std::size_t count)
{
    if (type == MultiArrayDataType::float16) {
        // offset and count are in elements of `type`, not in bytes.
        floatToHalf(source, static_cast<std::uint16_t*>(destination) + offset, count);
    } else {
        std::copy(source, source + count, static_cast<float*>(destination) + offset);
    }
}

std::int32_t readInteger(const MultiArray& array, const std::string& name, const std::string& model)
{
    // Only the element at storage offset 0 is read. The range is checked before the cast, because
    // casting a non-finite or out-of-range double to int32 is undefined. Fractions truncate toward
    // zero, so 3.7 gives 3 and -1.5 gives -1.
    const double value = array.valueAtOffset(0);
    if (!std::isfinite(value) || value < -2147483648.0 || value > 2147483647.0) {
        throw ModelError(model + ": input \"" + name + "\" holds no integer");
    }
    return static_cast<std::int32_t>(value);
}

} // namespace ml::programSupport
