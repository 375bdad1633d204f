// pluginhost/vst3/Vst3PluginInstancePresets.cpp — the presets of a VST 3 instance: ".vstpreset" files read and
// written through our preset-file layout, entries of preset container files and files of its own kind that the
// plug-in loads itself through our extensions, and any other file as raw state for the edit controller. Runs on
// the plug-in host's main thread.
//
// A saved preset is written to a temporary file beside the target, which replaces the target only once it is
// complete: a plug-in that refuses its state or a write that fails leaves the preset already there as it was.
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/FileReplacement.h"
#include "pluginhost/PresetPath.h"
#include "pluginhost/vst3/FileStreamWithCloseMethod.h"
#include "pluginhost/vst3/MemoryStream.h"
#include "pluginhost/vst3/PresetFile.h"
#include "pluginhost/vst3/ReadOnlyWindowStream.h"
#include "pluginhost/vst3/Vst3Plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace pluginhost {

namespace {

using base::core::IOException;
using base::core::String;
using Steinberg::IBStream;
using Steinberg::tresult;

/// What the preset file's steps accept of the plug-in: done, or nothing to do.
bool acceptedResult(tresult result)
{
    return result == Steinberg::kResultOk || result == Steinberg::kNotImplemented;
}

/// The reason text an extension writes, with zeroed room behind it for a plug-in that writes more.
struct ExtensionErrorText {
    Steinberg::char16 text[128];
    Steinberg::char16 room[1024];
};

/// At most the 128 units of the text; empty when they are no UTF-16.
String extensionError(const ExtensionErrorText& error)
{
    Steinberg::char16 bounded[129] = {};
    std::copy(std::begin(error.text), std::end(error.text), bounded);
    try {
        return String(static_cast<const char16_t*>(bounded));
    } catch (const base::core::Exception&) {
        return {};
    }
}

/// The answer of `call` for a read-only stream over one chunk of the file.
tresult withChunk(IBStream& file, const PresetFile::Entry& entry, const std::function<tresult(IBStream*)>& call)
{
    Vst3Ptr<IBStream> chunk;
    chunk.reset(new ReadOnlyWindowStream(&file, entry.offset, entry.size));
    return call(chunk.get());
}

String errnoText(int error)
{
    return String(": errno = ") + String::valueOf(error);
}

} // namespace

void Vst3PluginInstance::loadPreset(const String& path)
{
    if (presetPathEndsWith(path, ".vstpreset")) {
        loadPresetFile(path);
        return;
    }
    const std::int32_t separator = containerEntrySeparator(path);
    if (separator >= 0) {
        if (!mContainerFileLoading) {
            throw IOException("Cannot load a preset from within a container file as the "
                              "IPresetContainerFileLoading interface is not supported");
        }
        const std::u16string container = path.substring(0, separator).toStdU16String();
        const std::u16string entry = path.substring(separator + 1).toStdU16String();
        ExtensionErrorText error{};
        if (!mContainerFileLoading->loadPresetFromContainer(container.c_str(), entry.c_str(), error.text)) {
            throw IOException(extensionError(error));
        }
        return;
    }
    if (mPresetFileLoading) {
        const std::u16string file = path.toStdU16String();
        ExtensionErrorText error{};
        if (!mPresetFileLoading->loadPresetFile(file.c_str(), error.text)) {
            throw IOException(extensionError(error));
        }
        return;
    }
    loadControllerState(path);
}

void Vst3PluginInstance::loadPresetFile(const String& path)
{
    std::FILE* file = std::fopen(path.toUtf8().c_str(), "rb");
    if (!file) {
        const int error = errno;
        throw IOException("Could not open " + path + " for reading" + errnoText(error));
    }
    Vst3Ptr<FileStreamWithCloseMethod> stream;
    stream.reset(new FileStreamWithCloseMethod(file, path));
    const bool loaded = restoreFromPresetFile(*stream.get());
    try {
        stream->close();
    } catch (const IOException&) {
    }
    if (!isHostOperationInProgress()) {
        markParameterValuesChanged();
    }
    if (loaded) {
        return;
    }
    // This vendor's plug-ins report a failure for presets they did load.
    if (getVst3Plugin()->getFactoryVendor().compareTo("Waves") == 0) {
        base::core::System::getErrorStream()->println(
            "Could not load preset for Waves plug-in - ignoring as they incorrectly report this: " + path);
        return;
    }
    throw IOException("Error loading VST3 preset: " + path);
}

bool Vst3PluginInstance::restoreFromPresetFile(IBStream& stream)
{
    PresetFile preset(stream);
    if (!preset.readChunkList() || !preset.getClassId() || *preset.getClassId() != mClassId) {
        return false;
    }
    const PresetFile::Entry* componentState = preset.findEntry(PresetFile::COMPONENT_STATE);
    if (!componentState || !mComponent ||
        !acceptedResult(withChunk(stream, *componentState,
                                  [this](IBStream* chunk) { return mComponent->setState(chunk); }))) {
        return false;
    }
    if (!mController) {
        return true;
    }
    if (!acceptedResult(withChunk(stream, *componentState,
                                  [this](IBStream* chunk) { return mController->setComponentState(chunk); }))) {
        return false;
    }
    const PresetFile::Entry* controllerState = preset.findEntry(PresetFile::CONTROLLER_STATE);
    return !controllerState ||
           acceptedResult(
               withChunk(stream, *controllerState, [this](IBStream* chunk) { return mController->setState(chunk); }));
}

void Vst3PluginInstance::loadControllerState(const String& path)
{
    base::core::LocalFileSystem& files = base::core::LocalFileSystem::INSTANCE;
    const String absolute = base::core::LocalFileSystem::getAbsolutePath(path);
    const std::int64_t size = std::max<std::int64_t>(files.getFileSize(absolute), 0);
    const base::core::SmartPtr<base::core::InputStream> input = files.createInputStream(absolute, nullptr);
    std::vector<char> data(static_cast<std::size_t>(size) + 1, '\0');
    std::int64_t filled = 0;
    do {
        // A file that ends before its size was read (one that shrank meanwhile) ends the stream, as an empty
        // one does, rather than being waited for.
        const std::size_t count = input->read(data.data() + filled, static_cast<std::size_t>(size - filled));
        if (count == 0) {
            throw base::core::EOSException();
        }
        filled += static_cast<std::int64_t>(count);
    } while (filled < size);
    input->close();
    Vst3Ptr<IBStream> state;
    state.reset(new MemoryStream(data.data(), static_cast<std::size_t>(size)));
    if (!mController || mController->setState(state.get()) != Steinberg::kResultOk) {
        throw IOException("Error setting state from contents of preset file");
    }
    if (!isHostOperationInProgress()) {
        markParameterValuesChanged();
    }
}

void Vst3PluginInstance::savePreset(const String& path)
{
    FileReplacement replacement(path);
    const int created = replacement.tryCreate();
    std::FILE* file = created == 0 ? std::fopen(replacement.getTemporaryPath().toUtf8().c_str(), "wb") : nullptr;
    if (!file) {
        const int error = created != 0 ? created : errno;
        throw IOException("Could not open " + path + " for writing" + errnoText(error));
    }
    Vst3Ptr<FileStreamWithCloseMethod> stream;
    stream.reset(new FileStreamWithCloseMethod(file, path));
    // The bytes reach the file before it is closed, so that a write the file system refuses fails the save.
    const bool written = writePresetFile(*stream.get()) && std::fflush(file) == 0;
    stream->close();
    if (!written) {
        throw IOException("Error saving VST3 preset: " + path);
    }
    replacement.commit();
}

bool Vst3PluginInstance::writePresetFile(IBStream& stream)
{
    PresetFile preset(stream);
    if (!mComponent || !preset.writeHeader(mClassId) ||
        !preset.writeChunk(PresetFile::COMPONENT_STATE,
                           [this](IBStream& chunk) { return acceptedResult(mComponent->getState(&chunk)); })) {
        return false;
    }
    if (mController &&
        !preset.writeChunk(PresetFile::CONTROLLER_STATE,
                           [this](IBStream& chunk) { return acceptedResult(mController->getState(&chunk)); })) {
        return false;
    }
    return preset.writeChunkList();
}

} // namespace pluginhost
