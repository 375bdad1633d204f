// Feeds arbitrary bytes to the expression decoder in both byte orders: it must refuse them or build a tree, and
// every tree must evaluate on any message without a crash or undefined behaviour.
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "engine/midi/MidiEventExpression.h"

#include <cstddef>
#include <cstdint>

namespace {

/// Messages that reach every variable's edge: system status, top bits set in the data bytes, all bits set.
constexpr std::int32_t MESSAGES[] = {0, 0x7F3C90, 0xF8, static_cast<std::int32_t>(0xFFFFFFFFu), 0x00FF80B5,
                                     static_cast<std::int32_t>(0x80000000u)};

void decodeAndEvaluate(const std::uint8_t* data, std::size_t size, base::core::EndianMode order)
{
    base::core::MemoryInputStream stream(data, size, nullptr, order);
    try {
        const auto expression = engine::MidiEventExpression::read(stream);
        for (const std::int32_t message : MESSAGES) {
            expression->evaluate(engine::midi::MidiEvent{0, message});
        }
    } catch (const base::core::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decodeAndEvaluate(data, size, base::core::EndianMode::LITTLE);
    decodeAndEvaluate(data, size, base::core::EndianMode::BIG);
    return 0;
}
