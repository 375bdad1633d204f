// engine/model/tests/engine_objects/CountingAtom.h — an atom that counts how often it resends its settings and
// keeps the oversampling it held when its reader finished with it, and counts the edits and reads of its inputs.
#pragma once

#include "engine/model/tests/engine_objects/CountingAtomBase.h"

#include <cstddef>

namespace kst::model_test {

class CountingAtom final : public CountingAtomBase {
public:
    using CountingAtomBase::CountingAtomBase;

    void sendSettingsToNode() override { ++mSettingsSent; }
    void insertIntoInPorts(orrery::core::ModelObject* item, std::size_t index) override
    {
        ++mPortInserts;
        CountingAtomBase::insertIntoInPorts(item, index);
    }
    std::size_t getInPortsCount() const override
    {
        ++mPortReads;
        return CountingAtomBase::getInPortsCount();
    }
    orrery::core::ModelObject* getInPortsItem(std::size_t index) const override
    {
        ++mPortReads;
        return CountingAtomBase::getInPortsItem(index);
    }
    std::size_t indexOfInPorts(const orrery::core::ModelObject* item) const override
    {
        ++mPortReads;
        return CountingAtomBase::indexOfInPorts(item);
    }
    void onRead() override
    {
        ++mReads;
        mOversamplingWhenRead = getOversampling();
    }

    int getSettingsSent() const noexcept { return mSettingsSent; }
    int getReads() const noexcept { return mReads; }
    int getPortInserts() const noexcept { return mPortInserts; }
    int getPortReads() const noexcept { return mPortReads; }
    const orrery::core::EnumValue* getOversamplingWhenRead() const noexcept { return mOversamplingWhenRead; }

private:
    int mSettingsSent = 0;
    int mReads = 0;
    int mPortInserts = 0;
    mutable int mPortReads = 0;
    const orrery::core::EnumValue* mOversamplingWhenRead = nullptr;
};

} // namespace kst::model_test
