// VST 3 presets over the test plug-in: ".vstpreset" files written and checked field by field, read back into a
// fresh instance, a table of files built here that load or fail, the plug-in's own preset-loading extensions,
// raw state for the controller, the parameter-values mark, and failed saves that keep the preset already there.
#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "pluginhost/LocalPluginHostProxy.h"
#include "pluginhost/tests/PresetFileSupport.h"
#include "pluginhost/vst3/Vst3Plugin.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// What failure() returns for an action that threw nothing, so a case table can hold success and
// error texts in the same column.
constexpr const char* LOADED = "";
const std::string PROCESSOR_ID =
    Fuid(Steinberg::inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x50726F63)).toString();
const std::string SECOND_ID = Fuid(Steinberg::inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x50726F32)).toString();
// The filter given to calls(): every call that can hand preset data to the plug-in. Other logged
// calls are left out, so the tests can compare these exactly and in order.
const Lines STATE_CALLS = {"Processor::setState", "Controller::setComponentState", "Controller::setState",
                           "PresetFileLoading::load", "PresetContainerFileLoading::load"};

// Writes the lowest `bytes` bytes of the value, low byte first: little(1, 4) is 01 00 00 00.
// `bytes` must not exceed 8, since a shift by 64 or more is undefined. A negative number cast to
// unsigned keeps its two's complement form, so -1 in eight bytes is eight times FF.
std::string little(std::uint64_t value, int bytes)
{
    std::string result;
    for (int i = 0; i < bytes; ++i) {
        result += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return result;
}

// One record of the chunk list, 20 bytes in the file: a four-character id, then offset and size in
// 8 bytes each. The offset counts from the start of the file. Both numbers are signed so that a
// case can store a negative one.
struct Entry {
    std::string id;
    std::int64_t offset;
    std::int64_t size;
};

/// A preset file of the chunks in order; `edit` may change the list's entries and its count before they are
/// written.
std::string presetFile(const std::string& classId, const std::vector<std::pair<std::string, std::string>>& chunks,
                       const std::function<void(std::vector<Entry>&, std::int32_t&)>& edit = {})
{
    std::string body;
    std::vector<Entry> entries;
    for (const auto& [id, bytes] : chunks) {
        // Chunks start right after the 48-byte header: 4 for "VST3", 4 for the version, 32 for the
        // class id and 8 for the list's offset. For "Comp" with "ab" and "Cont" with "cd" the
        // offsets are 48 and 50, the list begins at 52, and the file is 52 + 8 + 2 * 20 = 100
        // bytes long.
        entries.push_back({id, 48 + static_cast<std::int64_t>(body.size()), static_cast<std::int64_t>(bytes.size())});
        body += bytes;
    }
    auto count = static_cast<std::int32_t>(entries.size());
    // Runs once the true offsets are known and touches only the list. The body and the header's
    // list offset still describe the real chunks, so a case damages exactly what it edits. The
    // count is separate from the entries, which lets it disagree with how many are written.
    if (edit) {
        edit(entries, count);
    }
    std::string file = "VST3" + little(1, 4) + classId + little(48 + body.size(), 8) + body + "List" +
                       little(static_cast<std::uint32_t>(count), 4);
    for (const Entry& entry : entries) {
        file += entry.id + little(static_cast<std::uint64_t>(entry.offset), 8) +
                little(static_cast<std::uint64_t>(entry.size), 8);
    }
    return file;
}

// Shorthand for an undamaged list under the class id that the test plug-in's default class has.
std::string presetFile(const std::vector<std::pair<std::string, std::string>>& chunks)
{
    return presetFile(PROCESSOR_ID, chunks);
}

std::string lowerCase(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for a negative char value.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The inverse of little(), building the value from the highest byte down. A count of 4 is
// sign-extended from 32 bits, and 8 gives the full 64-bit value. at() throws on an offset beyond
// the text, so a short file fails the test instead of being read past its end.
std::int64_t readLittle(const std::string& bytes, std::size_t offset, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
    }
    return count == 4 ? static_cast<std::int32_t>(value) : static_cast<std::int64_t>(value);
}

// Adds a folder for preset files to the plug-in fixture, along with load and save helpers that
// turn a thrown IOException into its message. Comparing that message with a table column covers
// success and failure in one expectation.
class Vst3PresetTest : public Vst3Fixture {
protected:
    // Replaces a file of the same name, which lets loops reuse one path. The temporary stream
    // closes within its statement, so the bytes are on disk before the path is returned.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = mFolder.native(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    /// The message of the IOException the action throws ("End of stream" only from an EOSException), empty
    /// when none.
    static std::string failure(const std::function<void()>& action)
    {
        // The end-of-stream type has its own handler, so the second one can insist that its text
        // never arrives under another type. Exceptions of other kinds pass through and fail the
        // test.
        try {
            action();
        } catch (const base::core::EOSException& exception) {
            return exception.getMessage().toUtf8();
        } catch (const base::core::IOException& exception) {
            const std::string message = exception.getMessage().toUtf8();
            EXPECT_NE(message, "End of stream") << "an end of stream that is no EOSException";
            return message;
        }
        return LOADED;
    }
    // Clears the log first, so calls() afterwards shows only what this one load handed over and
    // nothing from creating the instance or from earlier loads. It hides the fixture's load(),
    // which loads the module.
    std::string load(Vst3PluginInstance& made, const std::string& path)
    {
        mLibrary.clearLog();
        return failure([&] { made.loadPreset(path.c_str()); });
    }
    std::string save(Vst3PluginInstance& made, const std::string& path)
    {
        return failure([&] { made.savePreset(path.c_str()); });
    }
    std::vector<std::string> filesInFolder() const { return folderEntries(mFolder.native()); }
    /// Whether the instance's state changes, processed now, tell the engine to read every parameter again.
    bool valuesAnnounced(Vst3PluginInstance& made)
    {
        // Old notifications are cleared so that only those sent by this processing count.
        // Processing also uses up pending changes, so calling this once and ignoring the result
        // gives a clean start.
        mSink->notifications.clear();
        asAction([&] { made.processStateChanges(); });
        return std::count(mSink->notifications.begin(), mSink->notifications.end(),
                          "UpdateAllParameterNotification") > 0;
    }

    // GoogleTest builds a new fixture object for each test, so each test begins with its own
    // folder.
    base::core::tests::TemporaryDirectory mFolder;
};

TEST_F(Vst3PresetTest, ASavedFileHasTheLayoutAndLoadsBackIntoAFreshInstance)
{
    SmartPtr<Vst3PluginInstance> source = instance("state=component bytes\ncontroller state=controller bytes");
    const std::string path = mFolder.native("saved.vstpreset");
    EXPECT_EQ(save(*source, path), LOADED);
    const std::string file = fileContents(path);
    const std::string component = "component bytes";
    const std::string controller = "controller bytes";
    // Here 48 + 15 + 16 + 8 + 40 = 127 bytes. The check is fatal because the offsets used below
    // are only meaningful in a file of this size.
    ASSERT_EQ(file.size(), 48 + component.size() + controller.size() + 8 + 20 * 2);
    EXPECT_EQ(file.substr(0, 4), "VST3");
    EXPECT_EQ(readLittle(file, 4, 4), 1);
    EXPECT_EQ(file.substr(8, 32), PROCESSOR_ID);
    // The list follows both states at 48 + 15 + 16 = 79. Its entries begin 8 bytes later, after
    // "List" and the count, and the second one is 20 bytes further on, hence the 28 below.
    const std::size_t list = 48 + component.size() + controller.size();
    EXPECT_EQ(readLittle(file, 40, 8), static_cast<std::int64_t>(list));
    EXPECT_EQ(file.substr(48, component.size()), component);
    EXPECT_EQ(file.substr(48 + component.size(), controller.size()), controller);
    EXPECT_EQ(file.substr(list, 4), "List");
    EXPECT_EQ(readLittle(file, list + 4, 4), 2);
    EXPECT_EQ(file.substr(list + 8, 4), "Comp");
    EXPECT_EQ(readLittle(file, list + 12, 8), 48);
    EXPECT_EQ(readLittle(file, list + 20, 8), static_cast<std::int64_t>(component.size()));
    EXPECT_EQ(file.substr(list + 28, 4), "Cont");
    EXPECT_EQ(readLittle(file, list + 32, 8), static_cast<std::int64_t>(48 + component.size()));
    EXPECT_EQ(readLittle(file, list + 40, 8), static_cast<std::int64_t>(controller.size()));
    // The finished preset must be alone in the folder, with no working file beside it.
    EXPECT_THAT(filesInFolder(), ElementsAre("saved.vstpreset"));

    // This instance has no states configured, so the bytes logged below can only come from the
    // file.
    SmartPtr<Vst3PluginInstance> fresh = instance("");
    EXPECT_EQ(load(*fresh, path), LOADED);
    // The order matters: the processor first, then the controller learns the component's state,
    // and last it gets its own. The number after "at" matches the length of the component state,
    // 15 here.
    EXPECT_THAT(calls(STATE_CALLS),
                ElementsAre("Processor::setState component bytes at 15",
                            "Controller::setComponentState component bytes", "Controller::setState controller bytes"));
}

TEST_F(Vst3PresetTest, AFileLoadsOnlyWithItsClassAComponentStateAndAWholeList)
{
    const std::string junk = "Junk";
    // Builds an edit that replaces the list with 200 entries, all but one of them empty junk, and
    // puts the real component entry at the given index.
    const auto manyEntries = [](int componentAt) {
        return [componentAt](std::vector<Entry>& entries, std::int32_t& count) {
            // Copied, not referenced, because assign() below overwrites the element.
            const Entry component = entries.front();
            entries.assign(200, Entry{"Junk", 48, 0});
            entries[static_cast<std::size_t>(componentAt)] = component;
            count = 200;
        };
    };
    // `table` configures the plug-in, `message` is the outcome of the load, and `handed` lists the
    // state calls expected in order. An empty `handed` means the file was turned down before the
    // plug-in saw any of it.
    struct Case {
        const char* name;
        std::string table;
        std::string file;
        std::string message;
        Lines handed;
    };
    const std::string fileName = "table.vstpreset";
    const std::string error = "Error loading VST3 preset: " + mFolder.native(fileName);
    const std::string whole = presetFile({{"Comp", "ab"}, {"Cont", "cd"}});
    // Result 3 from the processor's setState is tolerated and the load goes on, while result 1
    // stops it before the controller is called. Index 127 is found and 128 is not, so the search
    // covers 128 entries. A count of 5 over one real entry still loads, since the entries read
    // whole before the data ends are kept; a count of 0 leaves no component and fails.
    const Case cases[] = {
        {"another class's id", "", presetFile(SECOND_ID, {{"Comp", "ab"}}), error, {}},
        {"a lower-case class id", "", presetFile(lowerCase(PROCESSOR_ID), {{"Comp", "ab"}}), LOADED,
         {"Processor::setState ab at 2", "Controller::setComponentState ab"}},
        {"no controller state", "", presetFile({{"Comp", "ab"}}), LOADED,
         {"Processor::setState ab at 2", "Controller::setComponentState ab"}},
        {"a component that implements no state", "fail Processor::setState=3", whole, LOADED,
         {"Processor::setState ab at 2", "Controller::setComponentState ab", "Controller::setState cd"}},
        {"a refused component state", "fail Processor::setState=1", whole, error, {"Processor::setState ab at 2"}},
        {"a refused controller state", "fail Controller::setState=2", whole, error,
         {"Processor::setState ab at 2", "Controller::setComponentState ab", "Controller::setState cd"}},
        {"no component state", "", presetFile({{"Cont", "cd"}}), error, {}},
        {"the component as the 128th of 200 entries", "",
         presetFile(PROCESSOR_ID, {{"Comp", "ab"}}, manyEntries(127)), LOADED,
         {"Processor::setState ab at 2", "Controller::setComponentState ab"}},
        {"the component as the 129th", "", presetFile(PROCESSOR_ID, {{"Comp", "ab"}}, manyEntries(128)), error, {}},
        {"a count of 0", "", presetFile(PROCESSOR_ID, {{"Comp", "ab"}}, [](auto&, std::int32_t& count) { count = 0; }),
         error, {}},
        {"a count beyond the entries", "",
         presetFile(PROCESSOR_ID, {{"Comp", "ab"}}, [](auto&, std::int32_t& count) { count = 5; }), LOADED,
         {"Processor::setState ab at 2", "Controller::setComponentState ab"}},
        {"an entry past the end", "",
         presetFile(PROCESSOR_ID, {{"Comp", "ab"}}, [](std::vector<Entry>& entries, auto&) { entries[0].size = 99; }),
         error, {}},
        {"an entry at a negative offset", "",
         presetFile(PROCESSOR_ID, {{"Comp", "ab"}}, [](std::vector<Entry>& entries, auto&) { entries[0].offset = -1; }),
         error, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst3PluginInstance> made = instance(test.table);
        EXPECT_EQ(load(*made, write(fileName, test.file)), test.message);
        EXPECT_THAT(calls(STATE_CALLS), ElementsAreArray(test.handed));
    }
    // Every cut before the first entry is whole fails; one inside the last entry leaves the entries before it.
    SmartPtr<Vst3PluginInstance> made = instance("");
    // Entries are 20 bytes, so in this 100-byte file the last one starts at 80. Cuts to 0 through
    // 79 bytes lack the complete component entry and fail; cuts to 80 through 99 bytes keep it and
    // load.
    const std::size_t lastEntry = whole.size() - 20;
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(load(*made, write(fileName, whole.substr(0, length))), length < lastEntry ? error : LOADED);
    }
    // Each load clears the log, so this shows the final cut of 99 bytes. The controller's entry is
    // one byte short there, and its state is not handed over although its bytes are in the file.
    EXPECT_THAT(calls(STATE_CALLS), ElementsAre("Processor::setState ab at 2", "Controller::setComponentState ab"));
    const std::string missing = mFolder.native("missing.vstpreset");
    // A file that cannot be opened is reported with the system's error number, 2 for no such file,
    // and not with the general preset error.
    EXPECT_EQ(load(*made, missing), "Could not open " + missing + " for reading: errno = 2");
}

TEST_F(Vst3PresetTest, OnlyOneVendorsUnsuccessfulLoadsPassWithALine)
{
    SmartPtr<Vst3PluginInstance> made = instance("vendor=Waves");
    // The file carries another class's id, a failure for other vendors, so a clean return below is
    // due to the vendor name alone.
    const std::string path = write("waves.vstpreset", presetFile(SECOND_ID, {{"Comp", "ab"}}));
    // Capturing starts right before the load. The two streams are joined for the check because the
    // test does not care which of them gets the line.
    startCapture();
    EXPECT_EQ(load(*made, path), LOADED);
    const auto [out, err] = stopCapture();
    const std::string line = "Could not load preset for Waves plug-in - ignoring as they incorrectly report this: ";
    EXPECT_THAT(out + err, HasSubstr(line + path));
    // The same name in lower case gets the ordinary error, so the vendor comparison is
    // case-sensitive.
    SmartPtr<Vst3PluginInstance> other = instance("vendor=waves");
    EXPECT_EQ(load(*other, path), "Error loading VST3 preset: " + path);
}

TEST_F(Vst3PresetTest, OtherFilesGoToThePluginsExtensionsOrToTheControllerAsRawState)
{
    // The ending is matched with case: in capitals it does not select the preset reader, which
    // would reject these bytes for having no header.
    const std::string raw = write("patch.VSTPRESET", "raw bytes");
    struct Case {
        const char* name;
        std::string table;
        std::string path;
        std::string message;
        Lines handed;
    };
    const std::string container = "Cannot load a preset from within a container file as the "
                                  "IPresetContainerFileLoading interface is not supported";
    // A line feed with text after it splits the path into container and entry, so
    // "/presets/bank.lib\nLead One" reaches the container extension as two parts. Without that
    // extension the load fails, even when the file extension is there. Any other path goes to the
    // file extension if present, otherwise the file's bytes go to the controller. With nothing
    // after the line feed, the whole path, line feed included, counts as a file name.
    const Case cases[] = {
        {"an upper-case ending as raw state", "", raw, LOADED, {"Controller::setState raw bytes"}},
        {"an upper-case ending to the extension", "presetFile=1", raw, LOADED, {"PresetFileLoading::load " + raw}},
        {"a refused file", "presetFile=1\npresetFile refuse=Not mine", raw, "Not mine",
         {"PresetFileLoading::load " + raw}},
        {"refused raw state", "fail Controller::setState=1", raw, "Error setting state from contents of preset file",
         {"Controller::setState raw bytes"}},
        {"a container entry", "presetContainer=1\npresetFile=1", "/presets/bank.lib\nLead One", LOADED,
         {"PresetContainerFileLoading::load /presets/bank.lib|Lead One"}},
        {"a refused container entry", "presetContainer=1\npresetContainer refuse=No such entry", "/p/a\nb",
         "No such entry", {"PresetContainerFileLoading::load /p/a|b"}},
        {"a container entry without the extension", "presetFile=1", "/presets/bank.lib\nLead", container, {}},
        {"a trailing line feed names a file", "presetFile=1\npresetContainer=1", "/presets/x.lib\n", LOADED,
         {"PresetFileLoading::load /presets/x.lib\\n"}},
        {"an empty file as raw state", "", write("empty.bin", ""), "End of stream", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst3PluginInstance> made = instance(test.table);
        EXPECT_EQ(load(*made, test.path), test.message);
        EXPECT_THAT(calls(STATE_CALLS), ElementsAreArray(test.handed));
    }
}

TEST_F(Vst3PresetTest, TheReaderAndRawStateMarkTheParameterValuesTheExtensionsDoNot)
{
    const std::string preset = write("p.vstpreset", presetFile({{"Comp", "ab"}}));
    const std::string raw = write("raw.bin", "raw");
    // `marked` says whether the load must make the engine read every parameter again. It is false
    // where the plug-in's own extension did the loading.
    struct Case {
        const char* name;
        std::string table;
        std::string path;
        bool marked;
    };
    const Case cases[] = {
        {"a preset file", "", preset, true},
        {"raw state", "", raw, true},
        {"the file extension", "presetFile=1", raw, false},
        {"the container extension", "presetContainer=1", "/a\nb", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst3PluginInstance> made = instance(test.table);
        made->finishInitialization(mSink.get());
        made->markReady();
        // The result is ignored on purpose: this uses up whatever initialization left pending,
        // which would otherwise be taken for the effect of the load.
        valuesAnnounced(*made);
        EXPECT_EQ(load(*made, test.path), LOADED);
        EXPECT_EQ(valuesAnnounced(*made), test.marked);
        // Not while the host reads or writes the whole state itself.
        made->setHostOperationInProgress(true);
        EXPECT_EQ(load(*made, test.path), LOADED);
        // The flag is cleared before checking, which shows that the mark was never set during the
        // operation and not merely held back until its end.
        made->setHostOperationInProgress(false);
        EXPECT_FALSE(valuesAnnounced(*made));
    }
}

TEST_F(Vst3PresetTest, TheHostsPresetRequestsRoundTripTheStateAndSayWhyAFileDidNotLoad)
{
    configure("state=requested state");
    // The host finds the standard by its type, as the engine's host providers install it.
    Vst3PluginApi::get();
    const SmartPtr<LocalPluginHostProxy> proxy = new LocalPluginHostProxy(*mHost);
    const SmartPtr<RecordedAnswers> answers = new RecordedAnswers();
    const std::string bundle = vst3TestPluginPath(VST3_TEST_PLUGIN);
    const std::int32_t id =
        proxy->createPluginInstance(PluginApi::VST3, bundle.c_str(), {}, {}, answers, new IgnoredNotifications());
    // Requests are posted, so the id is known at once but the instance exists only after the queue
    // has run. The next line stops the test if creation failed and prints the first error.
    runPosted();
    ASSERT_NE(mHost->findInstance(id), nullptr) << (answers->errors().empty() ? "" : answers->errors()[0]);
    // The test does not create the "saved" folder, yet expects the request to succeed. A direct
    // savePreset into a missing folder fails instead.
    const std::string saved = mFolder.native("saved/state.vstpreset");
    proxy->savePreset(id, saved.c_str(), answers);
    const std::string corrupt = write("corrupt.vstpreset", presetFile(SECOND_ID, {{"Comp", "ab"}}));
    runPosted();
    // Forgets the calls made by creating and saving, so the processor calls checked below belong
    // to the two loads.
    mLibrary.clearLog();
    proxy->loadPreset(id, saved.c_str(), answers);
    proxy->loadPreset(id, corrupt.c_str(), answers);
    runPosted();
    // Two loads were requested but only one state arrives: the file with the other class's id is
    // refused before the processor is called.
    EXPECT_THAT(calls({"Processor::setState"}), ElementsAre("Processor::setState requested state at 15"));
    // Four requests give three replies, because the refused load is answered through errors()
    // instead.
    EXPECT_THAT(answers->replies(), ElementsAre(PluginHostReply::CREATE_PLUGIN_INSTANCE, PluginHostReply::SAVE_PRESET,
                                              PluginHostReply::LOAD_PRESET));
    EXPECT_THAT(answers->errors(), ElementsAre("Could not load preset: Error loading VST3 preset: " + corrupt));
    // Destruction is posted like the other requests, so the queue has to run once more before the
    // fixture goes away.
    proxy->destroyPluginInstance(id);
    runPosted();
}

TEST_F(Vst3PresetTest, AFailedSaveKeepsThePreviousFileByteForByteAndLeavesNothingBehind)
{
    const std::string previous = "the preset saved before";
    const std::string path = write("kept.vstpreset", previous);
    // Either half of the state can refuse to be read, and each refusal must abandon the whole
    // save, since a preset with one half missing would look valid.
    for (const char* table : {"fail Processor::getState=1", "fail Controller::getState=2"}) {
        SCOPED_TRACE(table);
        SmartPtr<Vst3PluginInstance> made = instance(table);
        EXPECT_EQ(save(*made, path), "Error saving VST3 preset: " + path);
        EXPECT_EQ(fileContents(path), previous);
        EXPECT_THAT(filesInFolder(), ElementsAre("kept.vstpreset"));
    }

    // A write the file system refuses part of the way.
    SmartPtr<Vst3PluginInstance> large = instance("state=" + std::string(4096, 's'));
    // The state alone is 4096 bytes against a limit of 512, so the write breaks off partway. The
    // old file survives only if the new bytes do not go directly into it.
    const std::string message = withFileSizeLimit(512, [&] { return save(*large, path); });
    EXPECT_EQ(message, "Error saving VST3 preset: " + path);
    EXPECT_EQ(fileContents(path), previous);
    EXPECT_THAT(filesInFolder(), ElementsAre("kept.vstpreset"));

    const std::string nowhere = mFolder.native("missing/folder.vstpreset");
    // Here opening fails before any byte is written, so the message names the path and error
    // number 2 instead of the general saving error.
    EXPECT_EQ(save(*large, nowhere), "Could not open " + nowhere + " for writing: errno = 2");
    EXPECT_THAT(filesInFolder(), ElementsAre("kept.vstpreset"));
}

} // namespace
} // namespace pluginhost::test
