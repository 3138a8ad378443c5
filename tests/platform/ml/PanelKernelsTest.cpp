/*
 * Checks that the panel-packed matrix-vector products of each supported kernel set agree with a
 * double-precision loop and with each other. For each case it fills a row-major matrix and packs
 * all its panels into a buffer sized by PanelMatrix::bytes. It then calls panelProducts once per
 * kernel set, each time on fresh outputs prefilled with a sentinel. The portable result must match
 * the double sum to 1e-5. Where the machine supports avx2 or avx512, those results must equal the
 * portable one bit for bit.
 */
#include "platform/ml/programs/kernels/PanelKernels.hpp"

#include "platform/ml/Float16.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ml;

// Matrices of both element types with rows past whole panels, one vector to more than a dozen,
// with and without a bias, and row ranges that start and end inside panels and leave one, two or
// three panels past whole tiles: every set gives the plain loop's values exactly (one running sum
// per output, columns in order, the bias last), and leaves the rows outside the range alone.
TEST(PanelKernels, ProductsOfEverySetGiveThePlainSumsAndStayInsideTheirRows)
{
    // A fixed seed makes a failing case reproduce with the same matrix, bias and inputs.
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    struct Case {
        int rows, columns;
        bool half;
        std::size_t vectors;
        int rowBegin, rowEnd;
        bool bias;
    };
    // Fields run rows, columns, half, vectors, rowBegin, rowEnd, bias. For example, {1500, 64,
    // true, 12, 1408, 1500, false} multiplies only the last 92 rows, for twelve vectors, without a
    // bias.
    for (const Case& c : {Case {37, 21, true, 6, 0, 37, false}, Case {37, 21, false, 13, 5, 33, true},
             Case {1500, 64, true, 12, 1408, 1500, false}, Case {64, 150, true, 1, 16, 48, true}, Case {100, 9, false, 16, 3, 97, true},
             Case {48, 30, true, 7, 17, 18, false}, Case {80, 40, true, 8, 0, 80, true}, Case {64, 40, false, 2, 1, 63, false},
             Case {96, 40, true, 1, 0, 96, false}}) {
        std::vector<float> matrix(static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.columns));
        for (float& v : matrix) {
            // For half matrices each value is first rounded through Float16, so the reference sum
            // below uses the same values the half panels hold.
            v = c.half ? Float16::toFloat(Float16::fromFloat(uniform(generator))) : uniform(generator);
        }
        std::vector<unsigned char> panels(PanelMatrix::bytes(c.rows, c.columns, c.half));
        // Ceiling division, so a final partial panel is counted and packed like the whole ones.
        const int panelCount = (c.rows + PanelMatrix::panelRows - 1) / PanelMatrix::panelRows;
        // The last two arguments are the range of panels to pack, here 0 to panelCount, which
        // covers the whole matrix.
        const PanelMatrix w = packPanels(matrix.data(), static_cast<std::size_t>(c.columns), 1, c.rows, c.columns, c.half,
            panels.data(), 0, panelCount);
        std::vector<float> bias(static_cast<std::size_t>(c.rows));
        for (float& v : bias) {
            v = uniform(generator);
        }
        std::vector<std::vector<float>> inputs(c.vectors, std::vector<float>(static_cast<std::size_t>(c.columns)));
        for (auto& input : inputs) {
            for (float& v : input) {
                v = uniform(generator);
            }
        }
        // Each call builds its own outputs, so one set's results cannot leak into another's
        // comparison.
        const auto run = [&](KernelSet set) {
            constexpr float untouched = 12345.0f;
            std::vector<std::vector<float>> outputs(c.vectors, std::vector<float>(static_cast<std::size_t>(c.rows), untouched));
            std::vector<const float*> in;
            std::vector<float*> out;
            for (std::size_t i = 0; i < c.vectors; ++i) {
                in.push_back(inputs[i].data());
                out.push_back(outputs[i].data());
            }
            // A null bias pointer stands for a case without a bias. Only rows in [rowBegin,
            // rowEnd) are asked for.
            panelProducts(w, VectorBatch {in.data(), out.data(), c.vectors}, c.bias ? bias.data() : nullptr, c.rowBegin, c.rowEnd, set);
            for (const auto& output : outputs) {
                for (int r = 0; r < c.rows; ++r) {
                    // Rows outside the range must still hold the sentinel, which shows the kernel
                    // wrote nothing there.
                    if (r < c.rowBegin || r >= c.rowEnd) {
                        EXPECT_EQ(output[static_cast<std::size_t>(r)], untouched) << kernelSetName(set) << " row " << r;
                    }
                }
            }
            return outputs;
        };
        const auto plain = run(KernelSet::portable);
        for (std::size_t i = 0; i < c.vectors; ++i) {
            for (int r = c.rowBegin; r < c.rowEnd; ++r) {
                // The reference starts from the bias and accumulates in double, so its value
                // depends on neither float rounding nor summation order.
                double sum = c.bias ? bias[static_cast<std::size_t>(r)] : 0.0;
                for (int k = 0; k < c.columns; ++k) {
                    sum += double(matrix[static_cast<std::size_t>(r) * static_cast<std::size_t>(c.columns) + static_cast<std::size_t>(k)])
                        * inputs[i][static_cast<std::size_t>(k)];
                }
                ASSERT_NEAR(plain[i][static_cast<std::size_t>(r)], sum, 1e-5) << "vector " << i << " row " << r;
            }
        }
        for (KernelSet set : {KernelSet::avx2, KernelSet::avx512}) {
            if (supportsKernelSet(set)) {
                // Exact equality requires the vector sets to round each step exactly as the
                // portable loop does.
                EXPECT_EQ(run(set), plain) << kernelSetName(set) << " " << c.rows << "x" << c.columns << " " << c.vectors;
            }
        }
    }
}
