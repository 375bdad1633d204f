// engine/model/tests/engine_objects/CountingAtom.h — an atom that counts how often it resends its settings.
#pragma once

#include "engine/model/tests/engine_objects/CountingAtomBase.h"

namespace kst::model_test {

class CountingAtom final : public CountingAtomBase {
public:
    using CountingAtomBase::CountingAtomBase;

    void sendSettingsToNode() override { ++mSettingsSent; }

    int getSettingsSent() const noexcept { return mSettingsSent; }

private:
    int mSettingsSent = 0;
};

} // namespace kst::model_test
