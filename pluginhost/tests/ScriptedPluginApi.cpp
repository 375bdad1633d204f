/*
 * Turns a text fixture into a working fake plug-in. The API's load reads the file into a script
 * plus the texts that script points at, the plug-in object keeps both, and each instance it
 * creates starts from the script. From then on an instance answers from its own parameters:
 * display texts, preset files and index lookups all go through them. File trouble appears as an
 * IOException, which loading turns into a PluginException.
 */
#include "pluginhost/tests/ScriptedPluginApi.h"

#include <algorithm>

#include "base/core/Exception.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginParameterInfo.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace pluginhost::test {

namespace {

// Takes the remainder of the line, inner spaces included, so names may have several words. If
// nothing remains, the stream is left failed, and readPluginFixture rejects the line as malformed.
std::string rest(std::istringstream& line)
{
    std::string text;
    std::getline(line >> std::ws, text);
    return text;
}

// The bus name is a single word, because the channel count follows it. "main 2" gives channels 0
// and 1. A count that can't be read becomes 0, and the caller then finds the stream failed.
ScriptedBus readBus(std::istringstream& line, PluginFixture& fixture)
{
    std::string name;
    std::int32_t channels = 0;
    line >> name >> channels;
    ScriptedBus bus{fixture.texts.emplace_back(name).c_str(), {}};
    for (std::int32_t channel = 0; channel < channels; ++channel) {
        bus.channels.push_back(channel);
    }
    return bus;
}

// Three decimals, so 0.5 becomes "0.500". snprintf cuts a longer text to the buffer instead of
// running past it.
base::core::String textOf(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

// Adds to the fixture line by line, so after an exception it still holds the items read before the
// bad line. A repeated product or vendor line replaces the earlier one, while parameters,
// programs, keys and buses pile up in file order.
void readPluginFixture(const std::string& path, PluginFixture& fixture)
{
    std::ifstream file(path);
    if (!file) {
        throw base::core::IOException(base::core::String("No such file: ") + path.c_str());
    }
    PluginScript& script = fixture.script;
    script.vendor = "Fixture Vendor";
    script.product = "Fixture Product";
    std::string text;
    while (std::getline(file, text)) {
        std::istringstream line(text);
        std::string item;
        // A blank line yields no word and is skipped. The '#' counts only at the start of the
        // first word; further on it is part of a name.
        if (!(line >> item) || item[0] == '#') {
            continue;
        }
        if (item == "product") {
            // The script keeps a bare pointer to the text. Adding to the end of a deque leaves its
            // existing elements where they are, so pointers taken for earlier lines stay valid; a
            // vector could move them.
            script.product = fixture.texts.emplace_back(rest(line)).c_str();
        } else if (item == "vendor") {
            script.vendor = fixture.texts.emplace_back(rest(line)).c_str();
        } else if (item == "latency") {
            line >> script.latency;
        } else if (item == "tail") {
            line >> fixture.tail;
        } else if (item == "note-input") {
            script.noteInput = true;
        } else if (item == "note-output") {
            script.noteOutput = true;
        } else if (item == "fill-outputs") {
            script.fillsOutputs = true;
        } else if (item == "report-changes") {
            script.reportsChanges = true;
        } else if (item == "gain") {
            line >> script.gain;
        } else if (item == "gain-parameter") {
            line >> script.gainParameter;
        } else if (item == "note-echo") {
            script.echoesNotes = true;
        } else if (item == "sound-tail") {
            line >> script.soundTail;
        } else if (item == "editor") {
            fixture.hasEditor = true;
            line >> script.editorSize.width >> script.editorSize.height;
        } else if (item == "editor-without-size") {
            fixture.hasEditor = true;
            script.knowsEditorSize = false;
        } else if (item == "resizable-editor") {
            script.resizableEditor = true;
            line >> fixture.widthStep;
            // constrainEditorSize divides by the step, so a zero or negative one is raised to 1.
            fixture.widthStep = std::max(fixture.widthStep, 1);
        } else if (item == "parameter") {
            ScriptedParameter parameter{};
            line >> parameter.pluginIndex >> parameter.id >> parameter.defaultValue;
            parameter.value = parameter.defaultValue;
            parameter.name = fixture.texts.emplace_back(rest(line)).c_str();
            // Stays empty because instances build the display text from the current value.
            parameter.display = "";
            script.parameters.push_back(parameter);
        } else if (item == "program") {
            script.programs.push_back(fixture.texts.emplace_back(rest(line)).c_str());
        } else if (item == "key") {
            ScriptedKeyName key{};
            line >> key.channel >> key.key;
            key.name = fixture.texts.emplace_back(rest(line)).c_str();
            script.keyNames.push_back(key);
        } else if (item == "input") {
            script.inputBuses.push_back(readBus(line, fixture));
        } else if (item == "output") {
            script.outputBuses.push_back(readBus(line, fixture));
        } else {
            // An unknown word is an error, so a misspelt item can't quietly produce a different
            // plug-in.
            throw base::core::IOException(base::core::String("Unknown fixture line: ") + text.c_str());
        }
        // One check covers the reads of all the branches: a missing or unreadable number, or an
        // absent name, leaves the stream failed.
        if (line.fail()) {
            throw base::core::IOException(base::core::String("Malformed fixture line: ") + text.c_str());
        }
    }
}

// Moving the fixture hands over the deque's elements in place, so the script's pointers into the
// texts remain valid. A copied fixture would still point at the texts of its source.
ScriptedPlugin::ScriptedPlugin(ScriptedPluginApi& api, const base::core::String& path, PluginFixture fixture)
    : mApi(api), mPath(path), mFixture(std::move(fixture))
{
}

// The plug-in id plays no part. The instance is given the script but not the texts, which remain
// in this plug-in's fixture, so the plug-in has to live as long as they are used.
base::core::SmartPtr<PluginInstance> ScriptedPlugin::createInstance(std::int32_t instanceId,
                                                                    const base::core::String&)
{
    return new FixturePluginInstance(PluginHost::get(), instanceId, mFixture, this);
}

PluginApi& ScriptedPlugin::getApi()
{
    return mApi;
}

base::core::SmartPtr<PluginMetadata> ScriptedPlugin::createMetadata(const base::core::String&)
{
    const PluginScript& script = mFixture.script;
    return new PluginMetadata(script.vendor, script.product, &mApi, "scripted", "1.0", "Fx", {});
}

FixturePluginInstance::FixturePluginInstance(PluginHost* host, std::int32_t instanceId, const PluginFixture& fixture,
                                             Plugin* plugin)
    : ScriptedPluginInstance(host, instanceId, fixture.script, plugin), mHasEditor(fixture.hasEditor),
      mWidthStep(fixture.widthStep), mTail(fixture.tail)
{
}

// Counts each call, even if no editor is open, so a test can notice a surplus close.
void FixturePluginInstance::closeEditor()
{
    ++editorCloses;
    mWindow.reset();
    mWindowHidden = false;
}

void FixturePluginInstance::idle()
{
    PluginInstance::idle();
    ++idleCount;
}

// Looks up by plug-in index, not by position in the list, and returns the first match or null. The
// pointer is good until the parameter list is changed.
ScriptedParameter* FixturePluginInstance::find(const PluginParameterInfo& parameter)
{
    for (ScriptedParameter& candidate : script().parameters) {
        if (candidate.pluginIndex == parameter.getPluginIndex()) {
            return &candidate;
        }
    }
    return nullptr;
}

base::core::String FixturePluginInstance::getParameterDisplay(PluginParameterInfo& parameter)
{
    const ScriptedParameter* scripted = find(parameter);
    return scripted != nullptr ? textOf(scripted->value) : base::core::String();
}

base::core::String FixturePluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo&, double value)
{
    return textOf(value);
}

// The whole text must be a number: "0.500" gives 0.5, but for "0.5 dB" stod uses 3 of 6 characters
// and the text is refused. Empty and out-of-range texts make stod throw, and they end in the same
// NumberFormatException.
double FixturePluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo&,
                                                                      const base::core::String& text)
{
    const std::string digits = text.toUtf8();
    std::size_t used = 0;
    try {
        const double value = std::stod(digits, &used);
        if (used == digits.size()) {
            return value;
        }
    } catch (const std::exception&) {
    }
    throw base::core::NumberFormatException(text);
}

// Reads pairs of index and value until one can't be read. Parameters the file doesn't mention keep
// their values, and an index the plug-in lacks is passed over.
void FixturePluginInstance::loadPreset(const base::core::String& path)
{
    std::ifstream file(path.toUtf8());
    if (!file) {
        throw base::core::IOException(base::core::String("No such file: ") + path);
    }
    std::int32_t index = 0;
    double value = 0.0;
    while (file >> index >> value) {
        for (ScriptedParameter& parameter : script().parameters) {
            if (parameter.pluginIndex == index) {
                parameter.value = value;
            }
        }
    }
}

// Replaces the file with one "index value" line per parameter, the form loadPreset reads. Values
// get the stream's default six significant digits, so 0.12345678 is stored as 0.123457.
void FixturePluginInstance::savePreset(const base::core::String& path)
{
    std::ofstream file(path.toUtf8());
    for (const ScriptedParameter& parameter : script().parameters) {
        file << parameter.pluginIndex << ' ' << parameter.value << '\n';
    }
    // Small writes sit in the stream's buffer, so a full disk or a size limit may show only when
    // they are flushed. Left to the destructor, that failure would go unnoticed. A file that could
    // not be opened is caught here too.
    if (!file.flush()) {
        throw base::core::IOException(base::core::String("Could not write ") + path);
    }
}

base::core::SmartPtr<ContextMenuInfo> FixturePluginInstance::askForContextMenu(std::int32_t listPosition)
{
    // Announced before the notification goes out, so that an answer can't come before the host
    // expects one. The flush sends the notification now, since this thread is about to wait. If
    // the wait brings no menu, the result is null.
    getHost()->expectContextMenu(getInstanceId());
    sendNotification(new CreateParameterContextMenuNotification(listPosition));
    flushNotifications();
    base::core::SmartPtr<ContextMenuInfo> menu;
    getHost()->waitForContextMenu(10.0, menu);
    return menu;
}

base::core::SmartPtr<Plugin> ScriptedPluginApi::loadPlugin(PluginHost&, const base::core::String& path)
{
    PluginFixture fixture;
    try {
        readPluginFixture(path.toUtf8(), fixture);
    } catch (const base::core::IOException& exception) {
        throw PluginException(base::core::String("Could not load plug-in fixture ") + path + ": " +
                              exception.getMessage());
    }
    // Reached only when the fixture was read, so failed loads are not counted.
    ++mLoadCount;
    return new ScriptedPlugin(*this, path, std::move(fixture));
}

} // namespace pluginhost::test
