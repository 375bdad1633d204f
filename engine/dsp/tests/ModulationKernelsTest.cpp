// The four modulation kernels on both kernel builds, row by row against a scalar model written with std::fmaf:
// every transfer function, accepted channel case, constant-or-per-sample shape, count and amount; the vectors
// written and canaries after them and after the storage; rejected cases leave the target's bytes and stride
// alone. Then worked values, the two-source kernels against the one-source ones and the cube-root kernel, the
// assertion on a narrow target, and the two builds against each other on a million random cases.
#include "engine/dsp/ModulationKernels.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/KernelPathTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace engine {
namespace {

using tests::allocateBuffer;
using tests::BufferPtr;
using tests::KernelPathTest;

// Type 1 is left out because caseChannels rejects it along with everything outside 0 to 7. The
// million-case test draws an index with random() % 7, so the length of this list and that divisor
// have to change together.
constexpr std::int32_t TRANSFER_FUNCTIONS[] = {0, 2, 3, 4, 5, 6, 7};
// With mono data 1, 5 and 13 end inside a vector of eight floats, 8 and 1024 fill whole vectors,
// and 0 writes nothing unless the result is constant, which still writes its first vector.
constexpr std::uint32_t COUNTS[] = {0, 1, 5, 8, 13, 1024};
// The inputs of the sweep are drawn between -4 and 4, so the NaN amount is the only NaN a row
// contains and a bitwise comparison with the model stays meaningful.
const float AMOUNTS[] = {0.0f, 0.5f, -1.5f, std::numeric_limits<float>::quiet_NaN()};
// Lies outside the -4 to 4 range of the random samples, so a canary cannot be mistaken for a drawn
// frame value.
constexpr float CANARY = -777.0f;
constexpr std::int32_t INVERSE_CUBIC = 5;

// The values index the list of cases in the million-case test, which is filled in the order of
// KERNELS. A new kernel must therefore take the same position in both.
enum class Kernel { ONE_SOURCE, TWO_SOURCES, FIRST_MAPPING, FIRST_MAPPING_TWO_SOURCES };

// The kernels' input order: source; first, second; first, base; first, base, second.
std::size_t inputCount(Kernel kernel)
{
    // Any caller that builds an input list for run needs this many pointers, since run indexes
    // them without checking the size.
    switch (kernel) {
    case Kernel::ONE_SOURCE: return 1;
    case Kernel::FIRST_MAPPING_TWO_SOURCES: return 3;
    default: return 2;
    }
}

// True for the kernels that add to the target's own samples. For these the target's shape counts
// like an input's: a per-sample target makes the result per-sample even when every source is
// constant. The first-mapping kernels overwrite the target, so its old shape does not matter.
bool inPlace(Kernel kernel)
{
    return kernel == Kernel::ONE_SOURCE || kernel == Kernel::TWO_SOURCES;
}

// Gives the four signatures one shape so that a table row can choose the kernel at run time. For
// the first-mapping kernels in[1] is the base and not a second source; the second source, when
// there is one, is in[2].
void run(Kernel kernel, AudioBuffer& target, std::int32_t type, const std::vector<const AudioBuffer*>& in,
         std::uint32_t count, float amount)
{
    switch (kernel) {
    case Kernel::ONE_SOURCE: return modulationKernel(target, type, *in[0], count, amount);
    case Kernel::TWO_SOURCES: return twoSourceModulationKernel(target, type, *in[0], *in[1], count, amount);
    case Kernel::FIRST_MAPPING: return firstMappingModulationKernel(target, type, *in[0], *in[1], count, amount);
    case Kernel::FIRST_MAPPING_TWO_SOURCES:
        return firstMappingTwoSourceModulationKernel(target, type, *in[0], *in[1], *in[2], count, amount);
    }
}

/// A buffer and every float after its header, slack included, as they were before the kernel ran.
struct Block {
    BufferPtr buffer;
    // The snapshot is what the model reads, so an in-place kernel that overwrites the buffer does
    // not disturb the expected values.
    std::vector<float> before;
    bool constant;
    std::int32_t channels;
    // A multiple of eight wherever takeRoots is used, because checkRow rounds its frame count up
    // to eight.
    std::size_t area; // the floats that hold the frames: a constant's first vector, else frames × channels
    std::vector<float> roots; // after takeRoots: the vector cube root of each float of the area

    // Maps a frame and an output channel to a float of this block. A mono block serves every
    // output channel, and a constant one every frame. Frame 3, channel 1 gives 1 + 3 × 2 = 7 for
    // per-sample stereo, 1 for constant stereo and 3 for per-sample mono.
    std::size_t indexOf(std::size_t frame, std::int32_t channel) const
    {
        const auto c = static_cast<std::size_t>(channels == 1 ? 0 : channel);
        return c + (constant ? 0 : frame * static_cast<std::size_t>(channels));
    }
    float at(std::size_t frame, std::int32_t channel) const { return before[indexOf(frame, channel)]; }
    // Valid only after takeRoots; until then, and again after each writeBlock, the vector is
    // empty.
    float rootAt(std::size_t frame, std::int32_t channel) const { return roots[indexOf(frame, channel)]; }
};

/// The vector cube roots of the block's frames, eight lanes a call: each lane's root is the one it has alone, and
/// a model that took one value a call spent most of the sweep on the seven lanes it threw away.
void takeRoots(Block& block)
{
    // Each call below stores eight roots, so the area must be a whole number of vectors or the
    // last call would run past the end of this vector.
    block.roots.resize(block.area);
    for (std::size_t k = 0; k < block.area; k += 8) {
        vectorCubeRoot8(block.before.data() + k, block.roots.data() + k);
    }
}

std::size_t allFloats(std::uint32_t frames, std::int32_t channels)
{
    // The size of the allocation without the header, counted in floats. It includes whatever
    // rounding the allocation adds, so the canaries reach to the very end of the storage.
    return (AudioBuffer::allocationSize(frames, static_cast<std::uint32_t>(channels)) - sizeof(AudioBuffer)) /
           sizeof(float);
}

/// Canaries over the block's whole storage, then values(k) in the frame area (a constant buffer's frame repeated
/// over its first vector), as the block's floats before.
template <class Values>
void writeBlock(Block& block, Values values)
{
    // The frame count comes from the buffer itself, while channels and constant are read from the
    // block. Both fields must be set before the call and must agree with the storage.
    const auto frames = static_cast<std::uint32_t>(block.buffer->getCapacity());
    const auto channels = static_cast<std::size_t>(block.channels);
    float* samples = block.buffer->getSamples();
    const std::size_t floats = allFloats(frames, block.channels);
    // The canaries go in first and the frames over them, so whatever lies outside the area holds a
    // known value. It also wipes what an earlier use of the same storage left behind.
    std::fill_n(samples, floats, CANARY);
    block.area = block.constant ? AudioBuffer::VECTOR_FLOATS : std::size_t{frames} * channels;
    for (std::size_t k = 0; k < block.area; ++k) {
        // A constant stereo frame {1, 2} becomes 1, 2, 1, 2, 1, 2, 1, 2, so that a kernel can load
        // the first vector whole. Only the first channels values of the source function are used
        // then.
        samples[k] = block.constant ? values(k % channels) : values(k);
    }
    // A stride of 0 marks the buffer as constant; otherwise the stride equals the channel count.
    block.buffer->setStride(block.constant ? 0 : block.channels);
    block.before.assign(samples, samples + floats);
    // Roots of the previous contents would be wrong for the new samples.
    block.roots.clear();
}

/// Storage for frames frames, written by writeBlock.
template <class Values>
Block makeBlock(std::uint32_t frames, std::int32_t channels, bool constant, Values values)
{
    // The initialisers follow the order of the members. The empty before and the area of 0 are
    // placeholders that writeBlock fills in.
    Block block{allocateBuffer(frames, static_cast<std::uint32_t>(channels)), {}, constant, channels, 0, {}};
    writeBlock(block, values);
    return block;
}

Block randomBlock(std::mt19937& random, std::uint32_t frames, std::int32_t channels, bool constant)
{
    // The values are drawn up front, one for each sample, even for a constant block that uses just
    // the first frame. A block's shape therefore does not shift the random sequence for the blocks
    // after it.
    std::vector<float> values(std::size_t{frames} * channels);
    std::generate(values.begin(), values.end(), [&] { return tests::uniformFloat(random, -4.0f, 4.0f); });
    return makeBlock(frames, channels, constant, [&](std::size_t k) { return values[k]; });
}

float shapeOf(std::int32_t type, float x, float root)
{
    // Clearing the sign bit turns -0 into +0, which a comparison such as x < 0 ? -x : x would not
    // do, and the tests compare bits.
    const float magnitude = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7fffffffu);
    switch (type) {
    case 0: return x;
    case 2: return magnitude;
    case 3: return 1.0f - magnitude;
    case 4: return x * (x * x);
    // The grouping is part of the contract: (x * x) * x can round differently, and the result is
    // compared bit for bit.
    case INVERSE_CUBIC: return root;
    // Comparisons with NaN are false, so NaN gives 0 here and in the case below instead of
    // spreading to the target.
    case 6: return x > 0.0f ? x : 0.0f;
    // Stands for type 7. Unsupported types would land here too, so the model may be asked only
    // about cases that caseChannels accepts.
    default: return x < 0.0f ? -x : 0.0f;
    }
}

/// The output channels of the case the kernel takes; 0 when it takes none.
std::int32_t caseChannels(Kernel kernel, std::int32_t type, const std::vector<std::int32_t>& channels)
{
    if (type != 0 && (type < 2 || type > 7)) {
        return 0;
    }
    // The widest input sets the width of the output. The list must not be empty, because the
    // result of max_element is dereferenced.
    const std::int32_t n = *std::max_element(channels.begin(), channels.end());
    const bool supported = n == 1 || n == 2 || n == 4 || n == 8;
    if (kernel == Kernel::ONE_SOURCE) {
        return supported ? n : 0;
    }
    // Each input must be mono, to be spread over the channels, or exactly as wide as the output.
    // {1, 4, 4} gives 4, while {2, 4} gives 0 because 2 is neither 1 nor 4.
    const bool each = std::all_of(channels.begin(), channels.end(), [n](std::int32_t c) { return c == 1 || c == n; });
    return supported && each ? n : 0;
}

/// The model of the kernels' formula for channel c of frame f, the target's own value taken from own.
float model(Kernel kernel, std::int32_t type, const std::vector<const Block*>& in, float own, bool constant,
            std::size_t frame, std::int32_t channel, float amount)
{
    // Only the first input passes through the transfer function; the second source and the base
    // enter the formula as they are.
    const Block& source = *in[0];
    const float x = source.at(frame, channel);
    float root = 0.0f;
    if (type == INVERSE_CUBIC) {
        // Here constant describes the whole result and not just the source. A fully constant
        // result from a mono source is expected to use the library's cbrtf, while a constant mono
        // source in a per-sample result uses the vector root. The two may differ in the last bits,
        // so the choice matters to a bitwise check.
        root = constant && source.channels == 1 ? cbrtf(x) : source.rootAt(frame, channel);
    }
    const float shaped = shapeOf(type, x, root);
    switch (kernel) {
    // The fused operation rounds once, after the addition. A separate multiplication and addition
    // would round twice and could miss the kernel's bits.
    case Kernel::ONE_SOURCE: return std::fmaf(amount, shaped, own);
    // The product of the two sources is rounded on its own before the fused step, and so is the
    // one in the last case; multiplying by the amount first could give other bits.
    case Kernel::TWO_SOURCES: return std::fmaf(amount, shaped * in[1]->at(frame, channel), own);
    case Kernel::FIRST_MAPPING: return std::fmaf(amount, shaped, in[1]->at(frame, channel));
    case Kernel::FIRST_MAPPING_TWO_SOURCES:
        return std::fmaf(amount, shaped * in[2]->at(frame, channel), in[1]->at(frame, channel));
    }
    // Every enumerator returns above; this line only gives the function a value on the path a
    // compiler may still consider.
    return 0.0f;
}

::testing::AssertionResult sameBits(float actual, float expected)
{
    // Compares representations and not values: +0 and -0 are different here, and a NaN equals a
    // NaN with the same bits, where == would say the opposite in both cases.
    if (std::bit_cast<std::uint32_t>(actual) == std::bit_cast<std::uint32_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " where " << expected << " was expected";
}

// The entries of channels and constant run in parallel, one per input in the kernel's input order.
// The target is described apart from them, so that a rejected row can give it a width of its own.
struct Row {
    Kernel kernel;
    std::int32_t type;
    std::vector<std::int32_t> channels;
    std::vector<bool> constant;
    std::int32_t targetChannels;
    bool targetConstant;
    std::uint32_t count;
    float amount;
};

/// Runs the row on random inputs and checks every float of the target against the model; returns the target.
Block checkRow(std::mt19937& random, const Row& row)
{
    // Rounded up to whole vectors of frames, at least one: 0 and 5 give 8, 13 gives 16. The
    // kernels write full vectors past count, and the buffers must have room for that.
    const std::uint32_t frames = std::max<std::uint32_t>((row.count + 7) / 8 * 8, 8);
    std::vector<Block> inputs;
    for (std::size_t i = 0; i < row.channels.size(); ++i) {
        inputs.push_back(randomBlock(random, frames, row.channels[i], row.constant[i]));
    }
    Block target = randomBlock(random, frames, row.targetChannels, row.targetConstant);
    if (row.type == INVERSE_CUBIC) {
        // Only the source that goes through the cube root needs its roots, and they must be ready
        // before the model runs.
        takeRoots(inputs[0]);
    }
    // The pointers are taken only once inputs is complete, since a push_back that reallocates
    // would leave earlier ones dangling.
    std::vector<const AudioBuffer*> buffers;
    std::vector<const Block*> blocks;
    for (const Block& input : inputs) {
        buffers.push_back(input.buffer.get());
        blocks.push_back(&input);
    }
    {
        // The counter starts after the blocks and the pointer lists have been built, so it sees
        // only the kernel call, which must not allocate.
        const tests::AllocationCounter allocations;
        run(row.kernel, *target.buffer, row.type, buffers, row.count, row.amount);
        EXPECT_EQ(allocations.getCount(), 0u);
    }
    const float* samples = target.buffer->getSamples();
    const std::int32_t n = caseChannels(row.kernel, row.type, row.channels);
    // Stays 0 for a rejected case, which makes the last loop compare the whole storage with its
    // old contents.
    std::size_t written = 0;
    if (n == 0) {
        EXPECT_EQ(target.buffer->getStride(), target.constant ? 0 : target.channels) << "a rejected case";
    } else {
        // The result is constant only when everything it is computed from is constant. An in-place
        // kernel also reads the target, so the target must be constant too.
        const bool constant = std::all_of(row.constant.begin(), row.constant.end(), [](bool c) { return c; }) &&
                              (!inPlace(row.kernel) || row.targetConstant);
        EXPECT_EQ(target.buffer->getStride(), constant ? 0 : n);
        // A constant result fills one vector whatever the count, even 0. A per-sample result is
        // rounded up to whole vectors: 5 stereo frames are 10 floats and 16 are written, 13 mono
        // frames make 16, and 0 frames write nothing.
        written = constant ? AudioBuffer::VECTOR_FLOATS
                           : (std::size_t{row.count} * static_cast<std::size_t>(n) + 7) / 8 * 8;
        for (std::size_t k = 0; k < written; ++k) {
            // Floats past count are checked as further frames, not as garbage. With stereo and a
            // count of 5, float 11 is frame 5, channel 1, computed from the inputs like the frames
            // before it.
            const std::size_t frame = constant ? 0 : k / static_cast<std::size_t>(n);
            const auto channel = static_cast<std::int32_t>(k % static_cast<std::size_t>(n));
            const float own = target.at(frame, channel);
            const float expected = model(row.kernel, row.type, blocks, own, constant, frame, channel, row.amount);
            EXPECT_TRUE(sameBits(samples[k], expected)) << "float " << k;
            // Stops at the first wrong float, as one broken kernel would otherwise report
            // thousands of them.
            if (::testing::Test::HasFailure()) {
                return target;
            }
        }
    }
    // Covers the target's remaining frames as well as the canaries. When a constant result
    // replaces a per-sample target, the old frames after the first vector must still be there.
    for (std::size_t k = written; k < target.before.size(); ++k) {
        EXPECT_TRUE(sameBits(samples[k], target.before[k])) << "float " << k << " after the floats written";
        if (::testing::Test::HasFailure()) {
            return target;
        }
    }
    return target;
}

/// The accepted channel cases of a kernel: each input 1 or N channels, N the widest (one source: 1, 2, 4, 8).
std::vector<std::vector<std::int32_t>> acceptedCases(Kernel kernel)
{
    std::vector<std::vector<std::int32_t>> cases;
    const std::size_t inputs = inputCount(kernel);
    for (const std::int32_t n : {1, 2, 4, 8}) {
        if (kernel == Kernel::ONE_SOURCE) {
            cases.push_back({n});
            continue;
        }
        // Bit i of the mask makes input i N channels wide and a clear bit makes it mono. For two
        // inputs and N = 2 the masks 1, 2 and 3 give {2, 1}, {1, 2} and {2, 2}.
        for (std::uint32_t mask = 0; mask < (1u << inputs); ++mask) {
            // The all-mono case belongs to N = 1 alone. Without this test it would return for each
            // wider N, and N = 1 would repeat it for every mask.
            if ((n == 1) != (mask == 0)) {
                continue;
            }
            std::vector<std::int32_t> channels;
            for (std::size_t i = 0; i < inputs; ++i) {
                channels.push_back((mask >> i & 1) != 0 ? n : 1);
            }
            cases.push_back(channels);
        }
    }
    return cases;
}

// Kept in the order of the enumeration, because the million-case test finds a kernel's cases by
// its numeric value. That test also draws from this list with random() % 4.
constexpr Kernel KERNELS[] = {Kernel::ONE_SOURCE, Kernel::TWO_SOURCES, Kernel::FIRST_MAPPING,
                              Kernel::FIRST_MAPPING_TWO_SOURCES};

std::string describe(const Row& row)
{
    std::string text = "kernel " + std::to_string(static_cast<int>(row.kernel)) + ", type " +
                       std::to_string(row.type) + ", inputs";
    for (std::size_t i = 0; i < row.channels.size(); ++i) {
        // The suffix c means constant and s per-sample, so "inputs 1c 2s" is a constant mono input
        // followed by a per-sample stereo one.
        text += " " + std::to_string(row.channels[i]) + (row.constant[i] ? "c" : "s");
    }
    return text + ", target " + std::to_string(row.targetChannels) + (row.targetConstant ? "c" : "s") +
           ", count " + std::to_string(row.count) + ", amount " + std::to_string(row.amount);
}

// Gives the suite its own name; each TEST_P below runs once per kernel path, with the path set and
// restored by the base class.
class ModulationKernelsTest : public KernelPathTest {};

TEST_P(ModulationKernelsTest, everyAcceptedCaseMatchesTheModelBitForBit)
{
    // The fixed seed repeats the same sequence in each run, so a failing row comes back when the
    // test is run again.
    std::mt19937 random(101);
    for (const Kernel kernel : KERNELS) {
        const std::size_t inputs = inputCount(kernel);
        for (const auto& channels : acceptedCases(kernel)) {
            const std::int32_t n = *std::max_element(channels.begin(), channels.end());
            // Every input, and the target of the in-place kernels, constant or per-sample.
            const std::uint32_t shapes = 1u << (inputs + (inPlace(kernel) ? 1 : 0));
            // Each bit of shape is one buffer's constancy. Two sources and their in-place target
            // take three bits, hence 8 shapes; a first mapping with one source takes two bits,
            // hence 4.
            for (std::uint32_t shape = 0; shape < shapes; ++shape) {
                std::vector<bool> constant;
                for (std::size_t i = 0; i < inputs; ++i) {
                    constant.push_back((shape >> i & 1) != 0);
                }
                // A first-mapping target borrows the first input's bit. Both target shapes are
                // covered that way without doubling the number of rows.
                const bool targetConstant = inPlace(kernel) ? (shape >> inputs & 1) != 0 : (shape & 1) != 0;
                for (const std::int32_t type : TRANSFER_FUNCTIONS) {
                    for (const std::uint32_t count : COUNTS) {
                        for (const float amount : AMOUNTS) {
                            const Row row{kernel, type, channels, constant, n, targetConstant, count, amount};
                            SCOPED_TRACE(describe(row));
                            checkRow(random, row);
                            if (HasFailure()) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_P(ModulationKernelsTest, rejectedCasesLeaveTheTargetsBytesAndStride)
{
    std::mt19937 random(102);
    std::vector<Row> rows;
    for (const Kernel kernel : KERNELS) {
        const std::vector<std::int32_t> mono(inputCount(kernel), 1);
        // The gap inside the range, two types above it and one below it.
        for (const std::int32_t type : {1, 8, 9, -1}) {
            rows.push_back({kernel, type, mono, std::vector<bool>(mono.size(), false), 1, false, 5, 0.5f});
            rows.push_back({kernel, type, mono, std::vector<bool>(mono.size(), true), 1, true, 5, 0.5f});
        }
        // Three channels is not a supported width, even for a single source or beside mono inputs.
        std::vector<std::int32_t> three = mono;
        three[0] = 3;
        rows.push_back({kernel, 0, three, std::vector<bool>(mono.size(), false), 4, false, 5, 0.5f});
    }
    // Pairs of different widths with neither of them mono, tried in both orders so that the kernel
    // cannot accept one by looking at the first input alone.
    for (const auto& [a, b] : {std::pair{2, 4}, {2, 8}, {4, 8}}) {
        for (const auto& pairing : {std::vector{a, b}, std::vector{b, a}}) {
            rows.push_back({Kernel::TWO_SOURCES, 0, pairing, {false, true}, 8, false, 5, 0.5f});
            rows.push_back({Kernel::FIRST_MAPPING, 0, pairing, {true, false}, 8, false, 5, 0.5f});
            rows.push_back({Kernel::FIRST_MAPPING_TWO_SOURCES, 0, {pairing[0], pairing[1], 1}, {false, false, true},
                            8, true, 5, 0.5f});
        }
    }
    // Being constant does not help: a 2-channel frame is not spread over 4 channels, whether the
    // inputs are all constant or all per-sample.
    for (const bool constant : {false, true}) {
        rows.push_back({Kernel::FIRST_MAPPING, 0, {2, 4}, {constant, constant}, 4, true, 5, 0.5f});
        rows.push_back({Kernel::FIRST_MAPPING_TWO_SOURCES, INVERSE_CUBIC, {2, 4, 1}, {constant, constant, constant},
                        4, true, 5, 0.5f});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row));
        // No flag says that a row is rejected; checkRow learns it from caseChannels and then
        // expects the stride and every float to be unchanged.
        checkRow(random, row);
    }
}

// One example with literal results, which checks the kernels without going through the model, so a
// mistake shared by the model and a kernel would still show.
struct Worked {
    const char* name;
    Kernel kernel;
    std::int32_t type;
    // Per input and then the target: channels, constant, and its values (a constant's frame; per-sample frames).
    std::vector<std::tuple<std::int32_t, bool, std::vector<float>>> buffers;
    std::uint32_t count;
    float amount;
    std::int32_t stride;
    std::vector<float> expected; // the first floats of the target afterwards
};

TEST_P(ModulationKernelsTest, workedValues)
{
    using K = Kernel;
    // The results can be followed by hand. The first row is 1 + 2 × (1 - 0.25) = 2.5, the cubic
    // one 1 + 0.5 × (-8) = -3, and the all-constant one at 0 frames 0.25 + 0.5 × (0.5 × 2) = 0.75.
    // The per-sample one at 0 frames keeps its 9s but changes its stride from 0 to 1.
    const std::vector<Worked> rows = {
        {"inverse absolute onto a constant", K::ONE_SOURCE, 3, {{1, true, {0.25f}}, {1, true, {1.0f}}}, 8, 2.0f, 0,
         std::vector<float>(8, 2.5f)},
        {"rectify negative", K::ONE_SOURCE, 7, {{1, false, {-0.5f, 0.5f}}, {1, false, {0.0f, 0.0f}}}, 2, 1.0f, 1,
         {0.5f, 0.0f}},
        {"rectify positive", K::ONE_SOURCE, 6, {{1, false, {-0.5f}}, {1, false, {0.0f}}}, 1, 1.0f, 1, {0.0f}},
        {"inverse cubic", K::ONE_SOURCE, 5, {{1, false, {-8.0f, 0.0f}}, {1, false, {0.0f, 0.0f}}}, 2, 1.0f, 1,
         {-2.0f, 0.0f}},
        {"rectify positive of NaN", K::ONE_SOURCE, 6, {{1, false, {NAN}}, {1, false, {1.0f}}}, 1, 1.0f, 1, {1.0f}},
        {"rectify negative of NaN", K::ONE_SOURCE, 7, {{1, false, {NAN}}, {1, false, {1.0f}}}, 1, 1.0f, 1, {1.0f}},
        {"the absolute value of -0 is +0", K::ONE_SOURCE, 2, {{1, false, {-0.0f}}, {1, false, {-0.0f}}}, 1, 1.0f, 1,
         {0.0f}},
        {"cubic", K::ONE_SOURCE, 4, {{1, false, {-2.0f}}, {1, false, {1.0f}}}, 1, 0.5f, 1, {-3.0f}},
        {"amount 0 makes a constant target per-sample", K::ONE_SOURCE, 0,
         {{1, false, {1, 2, 3, 4, 5}}, {1, true, {0.75f}}}, 5, 0.0f, 1, std::vector<float>(8, 0.75f)},
        {"a stereo constant source, channel by channel", K::ONE_SOURCE, 0,
         {{2, true, {1.0f, 2.0f}}, {2, false, {0, 0, 10, 10}}}, 2, 1.0f, 2, {1, 2, 11, 12}},
        {"a mono first source, a stereo second", K::TWO_SOURCES, 0,
         {{1, false, {0.5f, 1.0f}}, {2, false, {2, 3, 4, 5}}, {2, false, {0, 0, 0, 0}}}, 2, 1.0f, 2, {1, 1.5f, 4, 5}},
        {"a mono first source, a stereo base", K::FIRST_MAPPING, 0,
         {{1, false, {0.5f, 1.0f}}, {2, false, {1, 2, 3, 4}}, {2, true, {9.0f, 9.0f}}}, 2, 1.0f, 2, {1.5f, 2.5f, 4, 5}},
        {"a mono first source, a stereo base and second", K::FIRST_MAPPING_TWO_SOURCES, 0,
         {{1, false, {0.5f}}, {2, true, {1, 2}}, {2, false, {2, 4}}, {2, true, {9.0f, 9.0f}}}, 1, 1.0f, 2, {2, 4}},
        {"first mapping, linear", K::FIRST_MAPPING, 0, {{1, true, {0.5f}}, {1, true, {0.25f}}, {1, false, {9.0f}}},
         8, 0.5f, 0, std::vector<float>(8, 0.5f)},
        {"first mapping, inverse absolute", K::FIRST_MAPPING, 3,
         {{1, true, {0.5f}}, {1, true, {0.25f}}, {1, false, {9.0f}}}, 8, 0.5f, 0, std::vector<float>(8, 0.5f)},
        {"first mapping, all constant at 0 frames", K::FIRST_MAPPING_TWO_SOURCES, 0,
         {{1, true, {0.5f}}, {1, true, {0.25f}}, {1, true, {2.0f}}, {1, false, {9.0f}}}, 0, 0.5f, 0,
         std::vector<float>(8, 0.75f)},
        {"first mapping, a per-sample input at 0 frames", K::FIRST_MAPPING, 0,
         {{1, false, {0.5f}}, {1, true, {0.25f}}, {1, true, {9.0f}}}, 0, 0.5f, 1, std::vector<float>(8, 9.0f)},
        {"first mapping, inverse cubic of a constant", K::FIRST_MAPPING, 5,
         {{1, true, {-8.0f}}, {1, true, {0.0f}}, {1, false, {9.0f}}}, 1, 1.0f, 0, std::vector<float>(8, -2.0f)},
    };
    for (const Worked& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Block> blocks;
        for (const auto& [channels, constant, values] : row.buffers) {
            // clang 14 cannot capture a structured binding in a lambda.
            const std::vector<float>& samples = values;
            // Values the row does not list become 0, so the frames a kernel processes beyond count
            // are defined as well.
            blocks.push_back(makeBlock(16, channels, constant, [&samples](std::size_t k) {
                return k < samples.size() ? samples[k] : 0.0f;
            }));
        }
        std::vector<const AudioBuffer*> inputs;
        // The last block is the target and must stay out of the inputs.
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
            inputs.push_back(blocks[i].buffer.get());
        }
        AudioBuffer& target = *blocks.back().buffer;
        run(row.kernel, target, row.type, inputs, row.count, row.amount);
        EXPECT_EQ(target.getStride(), row.stride);
        for (std::size_t k = 0; k < row.expected.size(); ++k) {
            EXPECT_TRUE(sameBits(target.getSamples()[k], row.expected[k])) << "float " << k;
        }
    }
}

// Writes the kernel's result into a fresh copy of target and returns every float after the header and the stride.
std::pair<std::vector<float>, std::int32_t> resultOf(const Block& target, const auto& kernel)
{
    const auto frames = static_cast<std::uint32_t>(target.buffer->getCapacity());
    // Starts from the snapshot and not from the live buffer, so one target can serve several
    // kernel calls that must all begin with the same contents.
    Block copy = makeBlock(frames, target.channels, target.constant, [&](std::size_t k) { return target.before[k]; });
    kernel(*copy.buffer);
    const float* samples = copy.buffer->getSamples();
    // The canaries and the rounded-up tail are included, so two results agree only if both calls
    // also left the same floats untouched.
    return {std::vector<float>(samples, samples + copy.before.size()), copy.buffer->getStride()};
}

TEST_P(ModulationKernelsTest, aSecondSourceOfOneOrZeroAndTheCubeRootKernel)
{
    std::mt19937 random(103);
    for (const std::int32_t type : TRANSFER_FUNCTIONS) {
        for (const std::int32_t n : {1, 2, 4, 8}) {
            for (const bool constant : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << type << ", " << n << " channels"
                                                << (constant ? ", constant" : ""));
                const Block first = randomBlock(random, 16, n, constant);
                const Block base = randomBlock(random, 16, n, constant);
                const Block target = randomBlock(random, 16, n, constant);
                // Mono constants are accepted beside a first source of any supported width, so the
                // same two blocks fit every n.
                const Block one = makeBlock(16, 1, true, [](std::size_t) { return 1.0f; });
                const Block zero = makeBlock(16, 1, true, [](std::size_t) { return 0.0f; });
                const AudioBuffer& f = *first.buffer;
                const AudioBuffer& b = *base.buffer;
                // Multiplying by 1 is exact, so the extra product must not change a single float
                // compared with the one-source kernel.
                EXPECT_EQ(resultOf(target, [&](AudioBuffer& t) { twoSourceModulationKernel(t, type, f, *one.buffer, 13, -1.5f); }),
                          resultOf(target, [&](AudioBuffer& t) { modulationKernel(t, type, f, 13, -1.5f); }));
                EXPECT_EQ(resultOf(target, [&](AudioBuffer& t) {
                              firstMappingTwoSourceModulationKernel(t, type, f, b, *one.buffer, 13, -1.5f);
                          }),
                          resultOf(target, [&](AudioBuffer& t) { firstMappingModulationKernel(t, type, f, b, 13, -1.5f); }));
                const auto unchanged = resultOf(target, [&](AudioBuffer& t) {
                    twoSourceModulationKernel(t, type, f, *zero.buffer, 13, -1.5f);
                });
                // With a second source of 0 the kernel adds a zero to each sample. The values are
                // compared with ==, because adding a zero can still change the sign of a zero.
                const std::size_t compared = constant ? AudioBuffer::VECTOR_FLOATS : 13 * static_cast<std::size_t>(n);
                for (std::size_t k = 0; k < compared; ++k) {
                    ASSERT_EQ(unchanged.first[k], target.before[k]) << "float " << k;
                }
                if (type == INVERSE_CUBIC) {
                    // The base doubles as the second source on both sides, which lets the
                    // cube-root kernel of AudioBuffer stand as an independent reference.
                    EXPECT_EQ(resultOf(target, [&](AudioBuffer& t) {
                                  firstMappingTwoSourceModulationKernel(t, type, f, b, *base.buffer, 13, 0.5f);
                              }),
                              resultOf(target, [&](AudioBuffer& t) { t.cubeRootMultiplyAddTo(f, b, b, 0.5f, 13); }));
                }
            }
        }
    }
}

TEST_P(ModulationKernelsTest, aTargetNarrowerThanItsCaseRaisesTheAssertion)
{
    std::mt19937 random(104);
    const Block stereo = randomBlock(random, 8, 2, false);
    const Block mono = randomBlock(random, 8, 1, false);
    // Storage for the stereo frames the kernel still writes once the recorder lets the assertion return.
    const Block narrow = randomBlock(random, 16, 1, false);
    const Block wide = randomBlock(random, 8, 2, false);
    {
        // The first two calls have a stereo case and a stereo target and must record nothing. The
        // third has a mono target for a stereo case, so it must be the one that adds the message
        // about the channel count.
        const tests::AssertionRecorder recorder;
        modulationKernel(*wide.buffer, 0, *stereo.buffer, 8, 0.5f);
        firstMappingTwoSourceModulationKernel(*wide.buffer, 0, *mono.buffer, *stereo.buffer, *mono.buffer, 8, 0.5f);
        EXPECT_EQ(recorder.lines(), "");
        twoSourceModulationKernel(*narrow.buffer, 0, *mono.buffer, *stereo.buffer, 8, 0.5f);
        EXPECT_NE(recorder.lines().find("channel count"), std::string::npos);
    }
    {
        const tests::AssertionRecorder recorder;
        // Type 1 is rejected, so the narrow target must not matter: the case has to be ruled out
        // before the target's width is checked.
        firstMappingModulationKernel(*narrow.buffer, 1, *mono.buffer, *stereo.buffer, 8, 0.5f);
        EXPECT_EQ(recorder.lines(), "") << "a rejected case writes nothing and asserts nothing";
    }
}

ENGINE_INSTANTIATE_KERNEL_PATHS(ModulationKernelsTest);

float specialOrRandom(std::mt19937& random)
{
    static const float SPECIAL[] = {0.0f, -0.0f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(),
                                    1.0e-40f, -1.0e-40f, 1.0f, -1.0f, -8.0f};
    // Ten of the thirty outcomes pick a special value, so about one sample in three is a signed
    // zero, an infinity, a NaN, a subnormal, one of ±1 or the exact cube -8. The 10 below must
    // match the length of the table.
    const int choice = std::uniform_int_distribution<int>(0, 29)(random);
    return choice < 10 ? SPECIAL[choice] : tests::uniformFloat(random, -4.0f, 4.0f);
}

TEST(ModulationKernelBuildsTest, theAvx2AndScalarBuildsGiveTheSameBytesOnAMillionCases)
{
    // Without AVX2 both runs would use the scalar build and the comparison would prove nothing.
    if (activeKernelPath() != KernelPath::AVX2) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    constexpr std::uint32_t FRAMES = 16;
    std::mt19937 random(105);
    // The blocks of the inputs and the target, one per place and channel count, and each build's copy of the
    // target, one per channel count, made once: a trial writes into them all that fresh ones would hold (a
    // million trials spent a third of their time making and freeing them).
    Block blocks[4][9];
    BufferPtr copies[2][9];
    std::vector<float> values;
    std::vector<const AudioBuffer*> buffers;
    std::vector<std::vector<std::vector<std::int32_t>>> cases;
    for (const Kernel kernel : KERNELS) {
        cases.push_back(acceptedCases(kernel));
    }
    for (int trial = 0; trial < 1'000'000; ++trial) {
        const Kernel kernel = KERNELS[random() % 4];
        const auto& channelCases = cases[static_cast<std::size_t>(kernel)];
        const std::vector<std::int32_t>& channels = channelCases[random() % channelCases.size()];
        const std::int32_t n = *std::max_element(channels.begin(), channels.end());
        const std::int32_t type = TRANSFER_FUNCTIONS[random() % 7];
        const auto count = static_cast<std::uint32_t>(random() % (FRAMES + 1));
        const float amount = specialOrRandom(random);
        // Refills the block for a place and width with fresh samples, allocating it on first use.
        // The width is set once with the storage, but constant changes from trial to trial and
        // must be set before writeBlock reads it.
        const auto fill = [&](std::size_t place, std::int32_t c, bool constant) -> const Block& {
            values.resize(std::size_t{FRAMES} * c);
            std::generate(values.begin(), values.end(), [&] { return specialOrRandom(random); });
            Block& block = blocks[place][c];
            if (!block.buffer) {
                block.buffer = allocateBuffer(FRAMES, static_cast<std::uint32_t>(c));
                block.channels = c;
            }
            block.constant = constant;
            writeBlock(block, [&](std::size_t k) { return values[k]; });
            return block;
        };
        buffers.clear();
        for (std::size_t place = 0; place < channels.size(); ++place) {
            // The inputs of one trial sit in different places, so a later fill cannot overwrite an
            // earlier input even when the widths are equal.
            buffers.push_back(fill(place, channels[place], random() % 2 == 0).buffer.get());
        }
        const Block& target = fill(3, n, random() % 2 == 0);
        const AudioBuffer* results[2];
        for (const bool scalar : {false, true}) {
            BufferPtr& copy = copies[scalar ? 1 : 0][n];
            if (!copy) {
                copy = allocateBuffer(FRAMES, static_cast<std::uint32_t>(n));
            }
            // The whole storage is copied, canaries included, so both builds start from identical
            // bytes and nothing from an earlier trial remains.
            std::copy(target.before.begin(), target.before.end(), copy->getSamples());
            copy->setStride(target.buffer->getStride());
            forceScalarKernels(scalar);
            run(kernel, *copy, type, buffers, count, amount);
            // Reset at once, so that a failing assertion below, which leaves the test, does not
            // leave the scalar build forced for later tests.
            forceScalarKernels(false);
            results[scalar ? 1 : 0] = copy.get();
        }
        ASSERT_EQ(results[0]->getStride(), results[1]->getStride());
        // Runs to the end of the storage, so the builds must also agree on which floats they leave
        // alone. It compares them only with each other; correctness against the formula is the
        // sweep's task.
        for (std::size_t k = 0; k < target.before.size(); ++k) {
            const float a = results[0]->getSamples()[k];
            const float s = results[1]->getSamples()[k];
            // Any NaN matches any NaN: which one an instruction passes on follows the operand order.
            ASSERT_TRUE((std::isnan(a) && std::isnan(s)) || sameBits(a, s))
                << "trial " << trial << ", kernel " << static_cast<int>(kernel) << ", type " << type << ", float "
                << k << ": " << a << " and " << s;
        }
    }
}

} // namespace
} // namespace engine
