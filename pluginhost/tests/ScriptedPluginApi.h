// pluginhost/tests/ScriptedPluginApi.h — a plug-in standard for tests whose plug-in files are fixture files: each
// line of one describes a part of the plug-in, and its instances keep their state in preset files of
// "<plug-in index> <value>" lines. Install it under an API type in a test binary; nothing else installs it.
//
// A fixture file, one item a line ('#' starts a comment):
//   product <name> | vendor <name> | latency <frames> | tail <frames> | note-input | note-output | editor <w> <h>
//   parameter <plug-in index> <id> <default value> <name>
//   program <name> | key <channel> <key> <name> | input <name> <channels> | output <name> <channels>
//   editor-without-size (an editor that cannot tell its size) | resizable-editor <width step>
//   fill-outputs (each block writes every frame of output channel c as c + 1)
//   report-changes (each block reports every parameter changed by the plug-in, in list order, to the block's
//   count ÷ 1,000)
//   gain <factor> (output c = input c times factor) | gain-parameter <plug-in index> (the gain follows that
//   parameter's changes in the parameter queue, from the factor on) | note-echo (note input back as note output)
//   sound-tail <frames> (process answers 1 for that many frames after the last input that was not silent)
#pragma once

#include "pluginhost/Plugin.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace pluginhost {
class ContextMenuInfo;
}

namespace pluginhost::test {

class ScriptedPluginApi;

/// What a fixture file describes.
struct PluginFixture {
    PluginScript script;
    bool hasEditor = false;
    /// A resizable editor takes widths in steps of this many pixels.
    std::int32_t widthStep = 1;
    std::int32_t tail = 0;
    /// The texts the script points at.
    std::deque<std::string> texts;
};

/// Reads a fixture file: IOException when it cannot be read or a line is not understood.
void readPluginFixture(const std::string& path, PluginFixture& fixture);

class ScriptedPlugin final : public Plugin {
public:
    ScriptedPlugin(ScriptedPluginApi& api, const base::core::String& path, PluginFixture fixture);

    void releaseBundle() override {}
    base::core::SmartPtr<PluginInstance> createInstance(std::int32_t instanceId,
                                                        const base::core::String& pluginId) override;
    bool getSubPluginIds(std::vector<base::core::String>&) override { return false; }
    base::core::String getPath() override { return mPath; }
    PluginApi& getApi() override;
    base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) override;
    platform::CFBundleRef getBundle() override { return nullptr; }

private:
    ScriptedPluginApi& mApi;
    base::core::String mPath;
    PluginFixture mFixture;
};

/// An instance of a fixture's plug-in: texts of values with three decimals, state in preset files.
class FixturePluginInstance final : public ScriptedPluginInstance {
public:
    FixturePluginInstance(PluginHost* host, std::int32_t instanceId, const PluginFixture& fixture, Plugin* plugin);

    /// Takes the names, as the standards' code does while it opens a plug-in.
    void open() override { takeNames(); }
    bool hasEditor() override { return mHasEditor; }
    void setAudioInputBusActiveState(std::int32_t busIndex, bool active) override
    {
        busStates.emplace_back(busIndex, active);
    }
    base::core::String getParameterDisplay(PluginParameterInfo& parameter) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& parameter, double value) override;
    /// NumberFormatException for a text that is no number.
    double computeParameterNormalizedValueFromText(PluginParameterInfo& parameter,
                                                   const base::core::String& text) override;
    /// IOException when the file cannot be read or written.
    void loadPreset(const base::core::String& path) override;
    void savePreset(const base::core::String& path) override;

    /// What a plug-in does for a context menu: asks the engine for one on the main thread and waits for it.
    base::core::SmartPtr<ContextMenuInfo> askForContextMenu(std::int32_t listPosition);
    std::int32_t getTail() const noexcept { return mTail; }
    /// The editor: closing lets the window go; sizes the host sets are recorded, widths kept to the step.
    void closeEditor() override;
    void setEditorSize(std::int32_t width, std::int32_t height) override { editorSizes.push_back({width, height}); }
    void constrainEditorSize(PluginEditorSize& size) override { size.width -= size.width % mWidthStep; }
    void idle() override;
    std::vector<PluginEditorSize> editorSizes;
    std::int32_t idleCount = 0;
    std::int32_t editorCloses = 0;

    /// The input buses the host switched, in order.
    std::vector<std::pair<std::int32_t, bool>> busStates;

private:
    ScriptedParameter* find(const PluginParameterInfo& parameter);

    bool mHasEditor;
    std::int32_t mWidthStep;
    std::int32_t mTail;
};

class ScriptedPluginApi final : public PluginApi {
public:
    explicit ScriptedPluginApi(std::int32_t type) : mType(type) {}

    std::int32_t getType() const override { return mType; }
    base::core::String getName() const override { return "Scripted"; }
    /// PluginException "Could not load plug-in fixture <path>: <why>".
    base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) override;
    const char* getPresetFileExtension() const override { return "preset"; }

    std::int32_t loadCount() const noexcept { return mLoadCount; }

private:
    std::int32_t mType;
    std::int32_t mLoadCount = 0;
};

} // namespace pluginhost::test
