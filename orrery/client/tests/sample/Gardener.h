// orrery/client/tests/sample/Gardener.h — the hand-written record of the sample module's "gardener": it performs
// the operation that the front end asks for and takes its mood from the front end, which its generated base leaves
// to it.
#pragma once

#include "orrery/client/tests/sample/GardenerBase.h"
#include "orrery/client/tests/sample/Tree.h"

#include <cstdint>

namespace orrery::client::sample {

class Gardener final : public GardenerBase {
public:
    using GardenerBase::GardenerBase;

    void water(std::int32_t litres, Tree* target) override
    {
        mWateredLitres += litres;
        mLastWatered = target;
    }

    /// Counts the moods it was given.
    void setMood(const base::core::String& value) override
    {
        mMood = value;
        ++mMoodsTaken;
    }

    /// The trees it planted are fixed when it is made; the front end cannot edit them.
    void plant(Tree* tree) { mPlanted.emplace_back(tree); }

    const base::core::String& getMood() const noexcept { return mMood; }
    int getMoodsTaken() const noexcept { return mMoodsTaken; }
    std::int32_t getWateredLitres() const noexcept { return mWateredLitres; }
    Tree* getLastWatered() const noexcept { return mLastWatered; }

private:
    std::int32_t mWateredLitres = 0;
    Tree* mLastWatered = nullptr;
    int mMoodsTaken = 0;
};

} // namespace orrery::client::sample
