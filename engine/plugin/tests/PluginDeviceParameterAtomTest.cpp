// The parameter atoms of a plug-in device on a real document thread: how a gui value reaches the node (a preset's,
// the plug-in's own, the user's), what the node's reports tell the front end, the front end's context menu on its
// way to the in-process host, malformed or without a plug-in to go to, and the text and value requests answered by
// a scripted plug-in in process and in a host process.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceOperations.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/plugin/PluginDeviceParameterAtomRecord.h"
#include "engine/plugin/PluginDeviceReplies.h"
#include "engine/plugin/PluginManager.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/PluginDeviceParameterAtom.h"

#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginHost.h"

#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;

const std::string GUI_VALUE = std::to_string(core::PARAMETER_GUI_VALUE_MESSAGE);

class PluginDeviceParameterAtomTest : public PluginHostsFixture {
protected:
    /// A VST 3 parameter of device at list position 0, with a node. Document thread.
    core::PluginDeviceParameterAtom& parameter(core::PluginDeviceContents& device, std::int32_t id)
    {
        const SmartPtr<orrery::core::ModelObject> object = newObject("vst3_plugin_device_parameter_atom", id);
        auto& atom = dynamic_cast<core::PluginDeviceParameterAtom&>(*object);
        atom.setPluginParamIndex(2);
        device.insertIntoParameters(&atom, 0);
        mNodes.records.clear();
        return atom;
    }

    /// The node messages recorded since the last call, as messageLine writes them. Document thread.
    std::vector<std::string> takeMessageLines()
    {
        std::vector<std::string> lines;
        for (const auto& record : mNodes.records) {
            if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
                lines.push_back(messageLine(record));
            }
        }
        mNodes.records.clear();
        return lines;
    }

    /// The bytes of menu as the front end sends them.
    static std::vector<std::uint8_t> bytesOf(const pluginhost::ContextMenuInfo& menu)
    {
        std::vector<std::uint8_t> bytes;
        base::core::VectorOutputStream output(bytes);
        menu.write(output);
        return bytes;
    }
};

TEST_F(PluginDeviceParameterAtomTest, AGuiValueReachesTheNodeAlwaysAsAPresetsThePluginsOwnOrTheUsers)
{
    const struct {
        const char* name;
        bool fromPlugin;
        bool pluginEditing;
        bool presetAssigned;
        std::string message;
    } rows[] = {
        {"the user's", false, false, false, GUI_VALUE + " 0.500000 false false"},
        {"a preset's", false, false, true, GUI_VALUE + " 0.500000 true true"},
        {"the plug-in's own", true, false, false, GUI_VALUE + " 0.500000 true true"},
        {"the plug-in's in its gesture", true, true, false, GUI_VALUE + " 0.500000 false true"},
        {"the plug-in's in its gesture during a preset", true, true, true, GUI_VALUE + " 0.500000 true true"},
    };
    onDocumentThread([&] {
        auto& atom = parameter(newDevice(10), 11);
        SmartPtr<orrery::core::ModelObject> document = newObject("kestrel_document", 1000);
        auto& kestrel = dynamic_cast<core::KestrelDocument&>(*document);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            kestrel.setIsAssigningPluginPreset(row.presetAssigned);
            atom.setEditedByPlugin(row.pluginEditing);
            atom.setFromPlugin(row.fromPlugin);
            atom.setGuiValue(0.5);
            atom.setFromPlugin(false);
            EXPECT_EQ(takeMessageLines(), std::vector<std::string>{row.message}) << "also when unchanged";
        }
        kestrel.setIsAssigningPluginPreset(false);
        atom.setEditedByPlugin(false);
        atom.updateValueFromPlugin(0.25);
        EXPECT_EQ(takeMessageLines(), std::vector<std::string>{GUI_VALUE + " 0.250000 true true"});
        EXPECT_EQ(atom.getGuiValue(), 0.25);
        EXPECT_FALSE(atom.isFromPlugin());
    });
    EXPECT_EQ(mInvocations.take(), std::vector<std::string>{"11 update_value_from_plugin(0.25)"});
}

TEST_F(PluginDeviceParameterAtomTest, TheNodesReportsReachTheFrontEndAndTheEnginesValueIsStoredWithoutAMessageBack)
{
    onDocumentThread([&] {
        auto& atom = parameter(newDevice(10), 11);
        const auto report = [&](std::uint32_t messageId, double value) {
            engine::Arguments arguments;
            arguments.addDouble(value);
            arguments.addInt32(0);   // no controller set it
            atom.handleNodeMessage(messageId, &arguments);
        };
        report(core::ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE, 0.3);
        report(core::ValueAtomNode::ENGINE_VALUE_MESSAGE, 0.6);
        EXPECT_EQ(atom.getGuiValue(), 0.6);
        atom.setIsObsolete(true);
        report(core::ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE, 0.4);
        EXPECT_EQ(takeMessageLines(),
                  std::vector<std::string>{std::to_string(core::PluginDeviceParameterAtomNode::OBSOLETE_MESSAGE) +
                                           " true"});
    });
    EXPECT_EQ(mInvocations.take(), (std::vector<std::string>{"11 set_value_from_automation_playback(0.3)",
                                                            "11 set_document_value_from_engine(0.6, null)"}));
}

TEST_F(PluginDeviceParameterAtomTest, TheFrontEndsContextMenuReachesTheHostAMalformedOneAsAnEmptyMenu)
{
    pluginhost::PluginHost& host = *pluginhost::PluginHost::get();
    host.takeDeliveredContextMenu();
    const pluginhost::ContextMenuInfo menu({new pluginhost::TitleContextMenuItemInfo("Cutoff"),
                                            new pluginhost::SeparatorContextMenuItemInfo(),
                                            new pluginhost::ToggleContextMenuItemInfo("Learn", true, 4, false)});
    std::vector<std::uint8_t> malformed = bytesOf(menu);
    malformed[7] = 9;   // the first item's kind
    const std::vector<std::uint8_t> whole = bytesOf(menu);
    const std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + 9);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool loaded;
        std::int32_t delivered;   // items; -1: none delivered
        const char* error;
    } rows[] = {
        {"a menu", whole, true, 3, ""},
        {"malformed", malformed, true, 0,
         "Could not read context menu info from application: Unknown context menu item info kind\n"},
        {"truncated", truncated, true, 0,
         "Could not read context menu info from application: "},
        {"no plug-in", whole, false, -1, ""},
    };
    std::int32_t id = 20;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        onDocumentThread([&] {
            auto& device = newDevice(id);
            auto& local = core::PluginManager::getInstance().getLocalProvider();
            if (row.loaded) {
                load(device, &local, id);
            }
            parameter(device, id + 1).createdContextMenu(row.bytes);
            // The in-process host outlives the test: its provider lets go of the device.
            if (row.loaded) {
                local.releaseProxy(device);
            }
        });
        EXPECT_EQ(::testing::internal::GetCapturedStderr().substr(0, std::string(row.error).size()), row.error);
        const SmartPtr<pluginhost::ContextMenuInfo> delivered = host.takeDeliveredContextMenu();
        EXPECT_EQ(delivered ? static_cast<std::int32_t>(delivered->getItems().size()) : -1, row.delivered);
        id += 10;
    }
}

/// Devices that load a scripted plug-in of two parameters, in process (as VST 3, which the scripted file stands
/// in for while a test lives) or in a host process of the scripted host program.
class PluginDeviceParameterRequestsTest : public PluginDeviceParameterAtomTest {
protected:
    /// The invocations toward the front end until one holds text.
    std::vector<std::string> invocationsHolding(const std::string& text)
    {
        return invocationsUntil([&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    const ScriptedPluginFile mPlugin{"parameters",
                                     "parameter 0 100 0.5 Cutoff\nparameter 1 101 0.25 Resonance\noutput Out 2\n",
                                     pluginhost::PluginApi::VST3};
};

TEST_F(PluginDeviceParameterRequestsTest, TextsAndValuesComeBackForTheParameterThatAskedUnlessItMovedMeanwhile)
{
    const struct {
        const char* name;
        const char* contents;
        bool inEngine;
    } hosts[] = {
        {"in process", "vst3_plugin_device_contents", true},
        {"in a host process", "vst2_plugin_device_contents", false},
    };
    std::int32_t id = 100;
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        core::PluginDeviceParameterAtom* atoms[2] = {};
        core::PluginDeviceContents* device = nullptr;
        const std::string first = std::to_string(id + 1) + " ";
        const std::string second = std::to_string(id + 2) + " ";
        onDocumentThread([&] {
            device = &newDevice(id, host.contents);
            for (std::int32_t position = 0; position < 2; ++position) {
                const SmartPtr<orrery::core::ModelObject> object =
                    newObject("vst3_plugin_device_parameter_atom", id + 1 + position);
                atoms[position] = dynamic_cast<core::PluginDeviceParameterAtom*>(object.get());
                atoms[position]->setPluginParamIndex(position);
                device->insertIntoParameters(object.get(), static_cast<std::size_t>(position));
            }
        });
        const std::vector<std::string> loaded = loadUntilAnswered(*device, id, mPlugin.path, host.inEngine, "parameters");
        ASSERT_NE(std::find(loaded.begin(), loaded.end(),
                            std::to_string(id) + " engine_loaded_plugin(" + std::to_string(id) + ")"),
                  loaded.end());
        onDocumentThread([&] {
            atoms[0]->askEngineToComputeTextFromNormalizedValue(1, 0.5);
            atoms[1]->askEngineToComputeNormalizedValueFromText(2, "0.75");
        });
        EXPECT_EQ(invocationsHolding("(2, "),
                  (std::vector<std::string>{first + "engine_computed_text_from_normalized_value(1, 0.500)",
                                            second + "engine_computed_normalized_value_from_text(2, 0.75)"}));
        onDocumentThread([&] {
            // Asked, then moved to another plug-in parameter before the answer: the answer is not the atom's.
            atoms[0]->askEngineToComputeTextFromNormalizedValue(3, 0.25);
            atoms[0]->setPluginParamIndex(1);
            atoms[1]->askEngineToComputeTextFromNormalizedValue(4, 0.125);
        });
        EXPECT_EQ(invocationsHolding("(4, "),
                  std::vector<std::string>{second + "engine_computed_text_from_normalized_value(4, 0.125)"});
        // A text that is no number fails in the plug-in: a line, and nothing for the front end.
        ::testing::internal::CaptureStderr();
        onDocumentThread([&] {
            atoms[1]->askEngineToComputeNormalizedValueFromText(5, "loud");
            atoms[1]->askEngineToComputeTextFromNormalizedValue(6, 1.0);
        });
        EXPECT_EQ(invocationsHolding("(6, "),
                  std::vector<std::string>{second + "engine_computed_text_from_normalized_value(6, 1.000)"});
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "Could not compute parameter normalized value from text: "),
                  std::string::npos);
        onDocumentThread([&] {
            // The host names the plug-in's list position; one past the device's list finds no atom.
            atoms[0]->askEngineToComputeTextFromNormalizedValue(7, 0.5);
            device->removeFromParameters(atoms[1], 1, false);
            atoms[0]->setPluginParamIndex(0);
            atoms[0]->askEngineToComputeTextFromNormalizedValue(8, 0.5);
        });
        EXPECT_EQ(invocationsHolding("(8, "),
                  std::vector<std::string>{first + "engine_computed_text_from_normalized_value(8, 0.500)"});
        onDocumentThread([&] { core::releasePluginInstance(*device); });
        id += 100;
    }
}

} // namespace
} // namespace kst::plugin_test
