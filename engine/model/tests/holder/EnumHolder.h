// engine/model/tests/holder/EnumHolder.h — the hand-written record of the test document: it keeps the accent
// rate that the front end's last "accent" call passed.
#pragma once

#include "engine/model/tests/holder/EnumHolderBase.h"

namespace kst::model_test {

class EnumHolder final : public EnumHolderBase {
public:
    using EnumHolderBase::EnumHolderBase;

    void accent(const kst::core::AccentRate* rate) override
    {
        mAccent = rate;
        ++mAccentCalls;
    }

    const kst::core::AccentRate* getAccent() const noexcept { return mAccent; }
    int getAccentCalls() const noexcept { return mAccentCalls; }

private:
    const kst::core::AccentRate* mAccent = nullptr;
    int mAccentCalls = 0;
};

} // namespace kst::model_test
