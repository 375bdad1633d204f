// pluginhost/PluginParameterInfo.h — an instance's description of one of its plug-in's parameters: identity,
// names, kind and range. The host side shares it between the instance and the states captured from it; the
// engine side reads a fresh one with each state.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class PluginParameterInfo : public base::core::Object {
public:
    PluginParameterInfo(std::int32_t pluginIndex, std::uint32_t id) noexcept : mPluginIndex(pluginIndex), mId(id) {}
    /// Reads the fields that travel inside an instance state, from the parameter id on; the list position reads -1.
    explicit PluginParameterInfo(base::core::InputStream& input);

    /// Writes the fields that travel, from the parameter id to the default value.
    void write(base::core::OutputStream& output) const;

    /// Stores the plug-in's description; an empty name becomes "Param " followed by the parameter id.
    void set(const base::core::String& name, const base::core::String& shortName,
             const base::core::String& categoryLabel, const base::core::String& units, bool readOnly,
             double defaultNormalizedValue, bool automatable, bool toggle, bool stepped, std::int32_t minimumInteger,
             std::int32_t maximumInteger);

    std::int32_t getPluginIndex() const noexcept { return mPluginIndex; }
    std::int32_t getListPosition() const noexcept { return mListPosition; }
    void setListPosition(std::int32_t position) noexcept { mListPosition = position; }
    std::uint32_t getId() const noexcept { return mId; }
    const base::core::String& getName() const noexcept { return mName; }
    const base::core::String& getUnits() const noexcept { return mUnits; }
    bool isReadOnly() const noexcept { return mReadOnly; }
    bool isAutomatable() const noexcept { return mAutomatable; }
    bool isToggle() const noexcept { return mToggle; }
    bool isStepped() const noexcept { return mStepped; }
    std::int32_t getMinimumInteger() const noexcept { return mMinimumInteger; }
    std::int32_t getMaximumInteger() const noexcept { return mMaximumInteger; }
    const base::core::String& getCategoryLabel() const noexcept { return mCategoryLabel; }
    const base::core::String& getShortName() const noexcept { return mShortName; }
    /// -1 when the plug-in does not tell.
    double getDefaultNormalizedValue() const noexcept { return mDefaultNormalizedValue; }
    /// A begin edit of the plug-in is open (host side, main thread).
    bool isEditing() const noexcept { return mEditing; }
    void setEditing(bool editing) noexcept { mEditing = editing; }

private:
    std::int32_t mPluginIndex = -1;
    std::int32_t mListPosition = -1;
    std::uint32_t mId = 0;
    base::core::String mName;
    base::core::String mUnits;
    bool mReadOnly = false;
    bool mAutomatable = false;
    bool mToggle = false;
    bool mStepped = false;
    std::int32_t mMinimumInteger = 0;
    std::int32_t mMaximumInteger = 0;
    base::core::String mCategoryLabel;
    base::core::String mShortName;
    double mDefaultNormalizedValue = -1.0;
    bool mEditing = false;
};

} // namespace pluginhost
