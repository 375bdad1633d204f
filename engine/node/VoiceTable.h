// engine/node/VoiceTable.h — the voices of a device's root module: a state byte per voice (0 free, 3 held,
// 1 released; anything but 0 plays), the start offset its voice allocation wrote (minus the in-block sample of
// the last trigger, 0 after release), the playing voices in the order they started, and a held bit per voice.
// The table lives inside its module's node with room for MAX_VOICES, so a new voice count never allocates; the
// module changes it (RootGenericModuleNode::setVoiceState), the components it runs read it through the pointer
// their node keeps. Audio thread only; pool workers read it during a voice-parallel run, which never changes it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace kst::core {

class RootGenericModuleNode;

class VoiceTable {
public:
    static constexpr std::uint32_t MAX_VOICES = 1024;
    static constexpr std::uint8_t FREE = 0;
    static constexpr std::uint8_t RELEASED = 1;
    static constexpr std::uint8_t HELD = 3;

    explicit VoiceTable(RootGenericModuleNode* owner) noexcept : mOwner(owner) {}

    /// The voices of the table; voices beyond it are free.
    std::uint32_t size() const noexcept { return mSize; }
    std::uint8_t getState(std::uint32_t voice) const noexcept { return voice < mSize ? mStates[voice] : FREE; }
    bool isActive(std::uint32_t voice) const noexcept { return getState(voice) != FREE; }
    bool isHeld(std::uint32_t voice) const noexcept { return voice < mSize && mHeld[voice]; }
    std::int32_t getStartOffset(std::uint32_t voice) const noexcept
    {
        return voice < mSize ? mStartOffsets[voice] : 0;
    }
    /// Ignores a voice beyond the table.
    void setStartOffset(std::uint32_t voice, std::int32_t offset) noexcept
    {
        if (voice < mSize) {
            mStartOffsets[voice] = offset;
        }
    }
    /// size() state bytes.
    const std::uint8_t* getStates() const noexcept { return mStates.data(); }
    /// The playing voices, in the order they started; getActiveCount() of them.
    const std::uint32_t* getActiveVoices() const noexcept { return mActiveVoices.data(); }
    std::uint32_t getActiveCount() const noexcept { return mActiveCount; }
    RootGenericModuleNode* getOwner() const noexcept { return mOwner; }

private:
    friend class RootGenericModuleNode;

    /// A fresh table of size voices (at most MAX_VOICES), every voice free; nothing is told.
    void reset(std::uint32_t size) noexcept;
    /// Stores the state and the held bit; answers the state it replaced.
    std::uint8_t store(std::uint32_t voice, std::uint8_t state) noexcept;
    void appendActive(std::uint32_t voice) noexcept;
    /// The first occurrence only, keeping the order of the others; nothing for a voice not listed.
    void removeActive(std::uint32_t voice) noexcept;

    std::array<std::uint8_t, MAX_VOICES> mStates{};
    std::array<std::int32_t, MAX_VOICES> mStartOffsets{};
    std::array<std::uint32_t, MAX_VOICES> mActiveVoices{};
    std::bitset<MAX_VOICES> mHeld;
    std::uint32_t mActiveCount = 0;
    std::uint32_t mSize = 0;
    RootGenericModuleNode* const mOwner;
};

} // namespace kst::core
