/*
 * Matches packed MIDI messages against a note input's filters and rewrites them into the words its
 * ring carries. The inline translate() hands over to translateFully() only when a table, the
 * per-note mode or a poly-pressure message calls for it. That method splits the word into status,
 * channel and two data bytes, maps key and velocity, then tries the per-note tags before the
 * poly-pressure form and the plain rebuild. Held keys are kept as translated keys, so replacing
 * the key table has to go through them too.
 */
#include "engine/midi/NoteInput.h"

namespace engine {
namespace {

constexpr std::int32_t NOTE_OFF = 0x80;
constexpr std::int32_t NOTE_ON = 0x90;
constexpr std::int32_t CONTROL_CHANGE = 0xB0;
constexpr std::int32_t CHANNEL_PRESSURE = 0xD0;
constexpr std::int32_t PITCH_BEND = 0xE0;
constexpr std::int32_t SYSTEM = 0xF0;
constexpr std::int32_t TIMBRE_CONTROLLER = 74;
constexpr std::int32_t TIMBRE_KEY_CONTROLLER = 106;
/// No translation is needed for a per-note expression's sub-message.
constexpr std::int32_t PASS = -2;

/// Words are assembled unsigned: a poly-pressure kind above 127 fills the sign bit.
std::int32_t word(std::uint32_t value) noexcept { return static_cast<std::int32_t>(value); }

} // namespace

const NoteInput::Filter* NoteInput::findFilter(std::int32_t message) const noexcept
{
    for (const Filter& filter : mFilters) {
        // Only the bits set in the mask count: value 0x90 with mask 0xF0 takes a note on of any
        // channel, and a mask of 0 takes every message.
        if (((message ^ filter.value) & filter.mask) == 0) {
            return &filter;
        }
    }
    return nullptr;
}

std::bitset<128> NoteInput::replaceKeyTable(std::unique_ptr<const Table> table) noexcept
{
    std::bitset<128> released;
    for (std::int32_t key = 0; key < 128; ++key) {
        const auto index = static_cast<std::size_t>(key);
        const std::int32_t before = mKeyTable != nullptr ? (*mKeyTable)[index] : key;
        const std::int32_t after = table != nullptr ? (*table)[index] : key;
        // If the old table sent 60 to 72 and the new one is null, a held 72 is released, since the
        // note off of key 60 would now come out as 60. Where two keys shared an output, a change
        // to either releases it, once.
        if (before >= 0 && before != after && mHeldKeys.test(static_cast<std::size_t>(before))) {
            released.set(static_cast<std::size_t>(before));
            mHeldKeys.reset(static_cast<std::size_t>(before));
        }
    }
    // This frees the old table, so it comes after the comparison.
    mKeyTable = std::move(table);
    return released;
}

void NoteInput::setPolyPressure(std::int32_t channel, std::int32_t mode, std::uint8_t kind) noexcept
{
    const auto index = static_cast<std::size_t>(channel & 0x0F);
    mPolyPressureModes[index] = mode;
    mPolyPressureKinds[index] = mode == 1 || mode == 2 ? kind : 1;
}

void NoteInput::setPerNoteExpression(bool enabled, std::int32_t masterChannel, std::int32_t pitchBendRange) noexcept
{
    mMasterChannel = enabled ? masterChannel : NO_MASTER_CHANNEL;
    mPitchBendRange = pitchBendRange;
}

bool NoteInput::isPerNoteMember(std::int32_t channel) const noexcept
{
    // Only masters 0 and 15 have member channels; the master itself is not one, so its messages
    // keep their plain form.
    return (mMasterChannel == 15 && channel != 15) || (mMasterChannel == 0 && channel != 0);
}

std::int32_t NoteInput::translatePerNote(std::int32_t status, std::int32_t channel, std::int32_t data1,
                                         std::int32_t data2) noexcept
{
    const auto index = static_cast<std::size_t>(channel);
    const auto ch = static_cast<std::uint32_t>(channel);
    switch (status) {
    case CONTROL_CHANGE:
        if (data1 == TIMBRE_CONTROLLER) {
            // With timbre key 60 remembered on channel 2, a value of 100 gives 0x04643C02. The key
            // is 0 until a timbre-key controller has arrived.
            return word(TIMBRE_TAG + mTimbreKeys[index] * 256u + static_cast<std::uint32_t>(data2) * 65536u + ch);
        }
        if (data1 == TIMBRE_KEY_CONTROLLER) {
            mTimbreKeys[index] = static_cast<std::uint8_t>(data2);
        }
        return PASS;
    case CHANNEL_PRESSURE:
        return word(PRESSURE_TAG + static_cast<std::uint32_t>(data1) * 65536u + ch);
    case PITCH_BEND: {
        // Unsigned, so that a range the front end sent too large wraps instead of overflowing; the word keeps
        // bits 6-19 of the offset, in units of 1/8,192 semitone.
        const auto bend = static_cast<std::uint32_t>(data1 + 128 * data2 - 8192);
        const std::uint32_t offset = bend * static_cast<std::uint32_t>(mPitchBendRange);
        // The offset's two 7-bit halves land in bits 8-14 and 16-22, where a short message has its
        // data bytes. With range 48, data bytes 0 and 96 give 4,096 × 48 = 196,608, which is 24
        // semitones, and the word 0x01180000 plus the channel.
        return word(PITCH_OFFSET_TAG + ch + (offset & 0x1FC0u) * 4u + (offset & 0xFE000u) * 8u);
    }
    default:
        return PASS;
    }
}

std::int32_t NoteInput::translateFully(std::int32_t message) noexcept
{
    const std::int32_t status = message & 0xF0;
    const std::int32_t channel = status == SYSTEM ? 0 : message & 0x0F;
    const std::int32_t data1 = (message >> 8) & 0x7F;
    const std::int32_t data2 = (message >> 16) & 0x7F;
    // A note on with velocity 0 is a note off, so it must bypass the velocity table, which could
    // turn it into a sounding note.
    const bool noteOn = status == NOTE_ON && data2 > 0;
    const bool keyMessage = status == NOTE_ON || status == NOTE_OFF || status == POLY_PRESSURE;
    if (!keyMessage && mMasterChannel == NO_MASTER_CHANNEL) {
        return message;
    }
    std::int32_t key = data1;
    if (keyMessage && mKeyTable != nullptr) {
        key = (*mKeyTable)[static_cast<std::size_t>(data1)];
        if (key < 0) {
            return -1;
        }
    }
    const std::int32_t velocity = noteOn && mVelocityTable != nullptr
        ? (*mVelocityTable)[static_cast<std::size_t>(data2)] : data2;
    if (isPerNoteMember(channel)) {
        const std::int32_t expression = translatePerNote(status, channel, data1, data2);
        if (expression != PASS) {
            return expression;
        }
    }
    const auto index = static_cast<std::size_t>(channel);
    const auto keyBits = static_cast<std::uint32_t>(key) * 256u;
    const auto velocityBits = static_cast<std::uint32_t>(velocity & 0xFF) * 65536u;
    if (status == POLY_PRESSURE && mPolyPressureModes[index] != 0) {
        // The mode takes the channel's place in the low four bits and the kind fills the top byte:
        // mode 2, kind 3, key 60 and pressure 100 give 0x03643CA2.
        return word(static_cast<std::uint32_t>(POLY_PRESSURE + (mPolyPressureModes[index] & 0x0F)) + keyBits +
                    velocityBits + mPolyPressureKinds[index] * 16777216u);
    }
    return word(static_cast<std::uint32_t>(status + channel) + keyBits + velocityBits);
}

} // namespace engine
