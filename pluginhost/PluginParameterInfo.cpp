/*
 * Fills a parameter's description and moves it over a stream. On the host side set stores what the
 * plug-in tells and write sends it; the stream constructor reads the fields back in exactly
 * write's order, as nothing on the stream names them. The list position and the editing flag do
 * not travel.
 */
#include "pluginhost/PluginParameterInfo.h"

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"

#include <string>

namespace pluginhost {

PluginParameterInfo::PluginParameterInfo(base::core::InputStream& input)
{
    // The id crosses as a signed integer with the same 32 bits: 3000000000 is written as
    // -1294967296, and the cast turns it back.
    mId = static_cast<std::uint32_t>(input.readInt32());
    mPluginIndex = input.readInt32();
    mName = input.readString();
    mShortName = input.readString();
    mCategoryLabel = input.readString();
    mUnits = input.readString();
    mReadOnly = input.readBool();
    mAutomatable = input.readBool();
    mToggle = input.readBool();
    mStepped = input.readBool();
    mMinimumInteger = input.readInt32();
    mMaximumInteger = input.readInt32();
    mDefaultNormalizedValue = input.readDouble();
}

void PluginParameterInfo::write(base::core::OutputStream& output) const
{
    output.writeInt32(static_cast<std::int32_t>(mId));
    output.writeInt32(mPluginIndex);
    output.writeString(mName);
    output.writeString(mShortName);
    output.writeString(mCategoryLabel);
    output.writeString(mUnits);
    output.writeBool(mReadOnly);
    output.writeBool(mAutomatable);
    output.writeBool(mToggle);
    output.writeBool(mStepped);
    output.writeInt32(mMinimumInteger);
    output.writeInt32(mMaximumInteger);
    output.writeDouble(mDefaultNormalizedValue);
}

// Replaces the description but leaves the plug-in index, id, list position and editing flag as
// they were. The argument order differs from the stream's.
void PluginParameterInfo::set(const base::core::String& name, const base::core::String& shortName,
                              const base::core::String& categoryLabel, const base::core::String& units, bool readOnly,
                              double defaultNormalizedValue, bool automatable, bool toggle, bool stepped,
                              std::int32_t minimumInteger, std::int32_t maximumInteger)
{
    if (name.isEmpty()) {
        // The id as unsigned decimal: an id above 2^31 must not read as a negative number.
        mName = base::core::String(("Param " + std::to_string(mId)).c_str());
    } else {
        mName = name;
    }
    // Only the full name gets a substitute; an empty short name stays empty.
    mShortName = shortName;
    mCategoryLabel = categoryLabel;
    mUnits = units;
    mReadOnly = readOnly;
    mDefaultNormalizedValue = defaultNormalizedValue;
    mAutomatable = automatable;
    mToggle = toggle;
    mStepped = stepped;
    mMinimumInteger = minimumInteger;
    mMaximumInteger = maximumInteger;
}

} // namespace pluginhost
