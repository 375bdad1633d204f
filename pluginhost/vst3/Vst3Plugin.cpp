/*
 * Loads one VST 3 module and answers questions about it from what its factory listed at load time.
 * Vst3PluginApi::loadPlugin makes the object and runs load, which records the audio-module classes
 * under their id text; the class getters, createMetadata and selectClass read those records
 * afterwards, while createInstance leaves the making to Vst3PluginInstance. The factory's objects
 * live in the module's library, so each teardown path begins with releaseFactory, before the
 * module is exited or closed.
 */
#include "pluginhost/vst3/Vst3Plugin.h"

#include "pluginhost/PluginException.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/vst3/Fuid.h"
#include "pluginhost/vst3/Vst3Module.h"
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include <cstdio>
#include <cstring>

namespace pluginhost {

using namespace Steinberg;

namespace {

// A field that the plug-in filled to its last character has no terminating zero, so the length
// stops at the array's size instead of running into the next field.
template <std::size_t Size>
base::core::String fieldText(const char8 (&field)[Size])
{
    return PluginInstance::decodePluginText(field, strnlen(field, Size));
}

} // namespace

Vst3PluginApi& Vst3PluginApi::get()
{
    // The install is part of initialising the outer static, so it happens once, however often get
    // is called.
    static Vst3PluginApi& api = []() -> Vst3PluginApi& {
        static Vst3PluginApi object;
        PluginApi::install(object);
        return object;
    }();
    return api;
}

base::core::String Vst3PluginApi::getName() const
{
    return "VST 3";
}

base::core::SmartPtr<Plugin> Vst3PluginApi::loadPlugin(PluginHost& host, const base::core::String& path)
{
    // The smart pointer owns the object before load runs, so an exception from load destroys it;
    // the destructor then finds pointers that load has already cleared.
    base::core::SmartPtr<Vst3Plugin> plugin = new Vst3Plugin(path, &host);
    plugin->load();
    return plugin;
}

Vst3Plugin::Vst3Plugin(const base::core::String& path, PluginHost* host) : mPath(path), mHost(host) {}

Vst3Plugin::~Vst3Plugin()
{
    releaseFactory();
    releaseBundle();
}

void Vst3Plugin::load()
{
    // Stands before the try block because nothing needs undoing if it throws.
    mBundle = loadPluginBundle(mPath);
    mModule = std::make_unique<Vst3Module>();
    // Every failure from here on leaves the module exited and its library closed.
    try {
        // Only the not-found exception is turned into a PluginException here; any other one from
        // open goes to the outer handler unchanged.
        try {
            mModule->open(mPath);
        } catch (const base::core::DynamicLibraryNotFoundException& error) {
            const base::core::String reason = error.getMessage();
            std::fprintf(stderr, "%s\n", reason.toUtf8().c_str());
            throw PluginException("Could not load executable: " + reason);
        }
        if (!mModule->enter()) {
            throw PluginException("Could not run bundle entry function");
        }
        if (!mModule->hasFactoryFunction()) {
            throw NotAPluginException();
        }
        mFactory = mModule->getPluginFactory();
        if (!mFactory) {
            throw PluginException("VST 3 entry function returned a null factory");
        }
        // The second factory interface is optional. Without it mClassInfos2 stays empty, and so do
        // the versions and sub-categories read from it.
        void* factory2 = nullptr;
        if (mFactory->queryInterface(IPluginFactory2::iid.data(), &factory2) == kResultOk && factory2) {
            mFactory2 = static_cast<IPluginFactory2*>(factory2);
        }
        PFactoryInfo factoryInfo{};
        mFactory->getFactoryInfo(&factoryInfo);
        for (int32 index = 0; index < mFactory->countClasses(); ++index) {
            PClassInfo info{};
            mFactory->getClassInfo(index, &info);
            // Classes of other categories are skipped, so a position in mClassIds is not the
            // factory's index of that class.
            if (strncmp(info.category, kVstAudioEffectClass, sizeof info.category) != 0) {
                continue;
            }
            const std::string id = Fuid(info.cid).toString();
            mClassIds.push_back(id);
            // A class id listed twice overwrites its record here but stays twice in mClassIds, so
            // selectClass no longer counts it as the single class.
            mClassInfos[id] = info;
            if (mFactory2) {
                PClassInfo2 info2{};
                mFactory2->getClassInfo2(index, &info2);
                mClassInfos2[id] = info2;
            }
        }
    } catch (...) {
        releaseFactory();
        mModule.reset();
        releaseBundle();
        throw;
    }
}

void Vst3Plugin::releaseFactory() noexcept
{
    // Both pointers hold a reference of their own, the second one from queryInterface. Setting
    // them to null lets load's handler, unload, releaseBundle and the destructor all call this in
    // turn.
    if (mFactory2) {
        mFactory2->release();
        mFactory2 = nullptr;
    }
    if (mFactory) {
        mFactory->release();
        mFactory = nullptr;
    }
}

// The library stays loaded until releaseBundle. The class records also survive, so names and
// versions can still be asked for, while the factory is gone and getFactoryVendor answers with an
// empty text.
void Vst3Plugin::unload()
{
    releaseFactory();
    if (mModule) {
        mModule->exit();
    }
}

void Vst3Plugin::releaseBundle()
{
    // The factory's objects must go while the library is loaded.
    releaseFactory();
    mModule.reset();
    if (mBundle) {
        platform::CFRelease(mBundle);
        mBundle = nullptr;
    }
}

bool Vst3Plugin::getSubPluginIds(std::vector<base::core::String>& ids)
{
    for (const std::string& id : mClassIds) {
        ids.emplace_back(id.c_str());
    }
    return true;
}

base::core::String Vst3Plugin::selectClass(const base::core::String& classId) const
{
    if (classId.isEmpty() && mClassIds.size() == 1) {
        return mClassIds.front().c_str();
    }
    return classId;
}

base::core::SmartPtr<PluginInstance> Vst3Plugin::createInstance(std::int32_t instanceId,
                                                                const base::core::String& pluginId)
{
    // Owned before the component is made, so an exception from createComponentAndController
    // destroys the unfinished instance.
    base::core::SmartPtr<Vst3PluginInstance> instance =
        new Vst3PluginInstance(mHost, instanceId, this, selectClass(pluginId));
    instance->createComponentAndController();
    return instance;
}

// The lookup compares text exactly, so the id must be spelled as Fuid::toString writes it.
base::core::String Vst3Plugin::getClassName(const base::core::String& classId) const
{
    const auto entry = mClassInfos.find(classId.toUtf8());
    return entry == mClassInfos.end() ? base::core::String() : fieldText(entry->second.name);
}

base::core::String Vst3Plugin::getClassVersion(const base::core::String& classId) const
{
    const auto entry = mClassInfos2.find(classId.toUtf8());
    return entry == mClassInfos2.end() ? base::core::String() : fieldText(entry->second.version);
}

base::core::String Vst3Plugin::getClassSubCategories(const base::core::String& classId) const
{
    const auto entry = mClassInfos2.find(classId.toUtf8());
    return entry == mClassInfos2.end() ? base::core::String() : fieldText(entry->second.subCategories);
}

base::core::String Vst3Plugin::getFactoryVendor() const
{
    if (!mFactory) {
        return {};
    }
    PFactoryInfo info{};
    mFactory->getFactoryInfo(&info);
    return fieldText(info.vendor);
}

base::core::String Vst3Plugin::displayCategory(const base::core::String& subCategories)
{
    // "Fx|Delay|Stereo" gives "Delay / Stereo", and "Fx" alone stays "Fx". If the later pieces
    // join to nothing, the whole text is returned.
    std::vector<base::core::String> pieces;
    subCategories.split(U'|', pieces);
    if (pieces.size() < 2) {
        return subCategories;
    }
    base::core::String joined;
    for (std::size_t index = 1; index < pieces.size(); ++index) {
        joined = index == 1 ? pieces[index] : joined + " / " + pieces[index];
    }
    return joined.isEmpty() ? subCategories : joined;
}

base::core::String Vst3Plugin::firstSubCategory(const base::core::String& subCategories)
{
    // Stops at the first bar or at the end, so "Instrument|Synth" gives "Instrument", and a text
    // without a bar is returned whole.
    const char32_t* begin = subCategories.begin();
    const char32_t* end = begin;
    while (end != subCategories.end() && *end != U'|') {
        ++end;
    }
    return base::core::String(begin, static_cast<std::int32_t>(end - begin));
}

base::core::SmartPtr<PluginMetadata> Vst3Plugin::createMetadata(const base::core::String& subPluginId)
{
    const base::core::String classId = selectClass(subPluginId);
    const base::core::String subCategories = getClassSubCategories(classId);
    // Without an instance there are no buses to look at, so the device type rests on the first
    // sub-category alone: 1 for "instrument" in any letter case, 0 for everything else.
    const base::core::String first = firstSubCategory(subCategories);
    std::vector<std::int32_t> deviceTypes{first.compareToIgnoreCase("instrument") == 0 ? 1 : 0};
    return new PluginMetadata(getFactoryVendor(), getClassName(classId), &Vst3PluginApi::get(), classId,
                              getClassVersion(classId), displayCategory(subCategories), std::move(deviceTypes));
}

} // namespace pluginhost
