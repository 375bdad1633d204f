// VST 2 preset files over the test plug-in: program and bank files of both kinds and byte orders built from the
// published layout, every failure message a corrupt file can reach (with the plug-in's program changes balanced
// and the preset-operation flag back after each), the choice between our loaders and the plug-in's own, text
// presets, and saving: the bytes written, round trips, and failed saves that keep the file already there.
#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "pluginhost/LocalPluginHostProxy.h"
#include "pluginhost/tests/PresetFileSupport.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst2/tests/Vst2Fixture.h"
#include "pluginhost/vst2/tests/Vst2PresetFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

// The tests put preset files in a temporary folder, load them into an opened instance of the test
// plug-in, and compare the plug-in's log with the calls expected. Saving goes the other way: the
// instance writes a file, and WrittenFile reads its fields back by offset. The fixture's load and
// save turn a thrown IOException into its message, with this empty text for success, and also
// check that program changes are balanced and the preset-operation flag is back. Both empty the
// log, so a test that wants the calls passes a place to receive them.
constexpr const char* NOTHING_THROWN = "";

// Builds a behaviour table: parameterTable(2, 3) gives "programs 3" and then the lines for P0 and
// P1. Each line ends with a line feed, so more can follow directly and needs no separator in
// front.
std::string parameterTable(int parameters, int programs, const std::string& more = "")
{
    std::string table = "programs " + std::to_string(programs) + "\n";
    for (int i = 0; i < parameters; ++i) {
        table += "parameter P" + std::to_string(i) + "|%|1\n";
    }
    return table + more;
}

/// A plug-in with program chunks: bank chunk "BANK", program chunk "PROG".
std::string chunkTable(const std::string& more = "")
{
    // In the effect flags 48 is 32 + 16, and 32 is the bit that announces program chunks. The
    // extra lines come last, so a test can give chunk 0 or 1 again and have its own value used.
    return "flags 48\nprograms 2\nparameter Gain|dB|1\nchunk 0|BANK\nchunk 1|PROG\n" + more;
}

// Matches the way the plug-in logs chunk bytes, so that control characters can be compared as
// text: a line feed becomes 0a.
std::string hexOf(const std::string& bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string result;
    for (const char byte : bytes) {
        // Without the cast, a byte such as FF could be negative where char is signed, and the
        // shift would index in front of the table. As unsigned it is 255, giving 15 and 15, hence
        // ff.
        result += DIGITS[static_cast<unsigned char>(byte) >> 4];
        result += DIGITS[static_cast<unsigned char>(byte) & 0xF];
    }
    return result;
}

// The log line for one value. std::to_string writes six decimals, so 0.25 reads 0.250000 and
// differences below that are not seen.
std::string setParameter(int index, float value)
{
    return "setParameter " + std::to_string(index) + " " + std::to_string(value);
}

// The log line of effSetProgram, opcode 2: for program 1 it is "dispatch 2 0 1 0.000000".
std::string selectProgram(int program)
{
    return "dispatch 2 0 " + std::to_string(program) + " 0.000000";
}

/// What a load hands the plug-in: values, chunks, names, bank announcements and program switches.
Lines handedOver(const Lines& log)
{
    Lines result;
    for (const std::string& line : log) {
        // The space after "dispatch 2" keeps out opcodes such as 23. No prefix here begins
        // another, so a line is added once at most and the loop needs no break.
        for (const char* prefix : {"setParameter", "setChunk", "setProgramName", "beginLoadBank", "dispatch 2 ",
                                   "loadFile", "loadFromContainer"}) {
            if (line.rfind(prefix, 0) == 0) {
                result.push_back(line);
            }
        }
    }
    return result;
}

/// Big-endian fields of a written file.
class WrittenFile {
public:
    // Reads the whole file at once. A file that cannot be opened leaves no bytes, and the size
    // checks then fail instead of the reading.
    explicit WrittenFile(const std::string& path)
    {
        std::ifstream input(path, std::ios::binary);
        mBytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    }
    std::size_t size() const { return mBytes.size(); }
    // A field that reaches past the end gives an empty text, which matches none of the names or
    // magic numbers expected.
    std::string text(std::size_t offset, std::size_t length) const
    {
        return offset + length <= mBytes.size() ? std::string(mBytes.data() + offset, length) : std::string();
    }
    // Reads four bytes, highest first. A field past the end gives -999, a value no test expects,
    // so a short file fails its comparison without a read out of bounds.
    std::int32_t number(std::size_t offset) const
    {
        if (offset + 4 > mBytes.size()) {
            return -999;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Each step moves the earlier bytes up by eight bits: 00 00 00 40 in hexadecimal ends
            // as 64. The cast keeps a byte of 80 or more from spreading its sign over the upper
            // bits.
            value = value << 8 | static_cast<unsigned char>(mBytes[offset + i]);
        }
        return static_cast<std::int32_t>(value);
    }
    // Takes the bits as they are, without conversion. The -999 of a missing field has the bit
    // pattern of a NaN, which equals no expected value.
    float real(std::size_t offset) const { return std::bit_cast<float>(number(offset)); }
    // False as well when the range leaves the file, so missing padding does not count as zero
    // padding.
    bool zeroFrom(std::size_t offset, std::size_t length) const
    {
        return offset + length <= mBytes.size() &&
               std::all_of(mBytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           mBytes.begin() + static_cast<std::ptrdiff_t>(offset + length),
                           [](char c) { return c == 0; });
    }
    const std::string& bytes() const { return mBytes; }

private:
    std::string mBytes;
};

// Adds preset files to the plug-in fixture: a folder per test, writing raw files, and loading and
// saving with the checks that hold for each operation.
class Vst2PresetTest : public Vst2Fixture {
protected:
    // Gives an instance ready for presets. The log is emptied after open, so the calls of creation
    // and opening do not mix with those of the load or save under test.
    SmartPtr<Vst2PluginInstance> opened(const std::string& table)
    {
        SmartPtr<Vst2PluginInstance> made = instance(table);
        made->open();
        takeLog();
        return made;
    }
    std::string write(const std::string& name, const std::vector<char>& bytes)
    {
        const std::string path = mFolder.native(name);
        // The stream is a temporary and closes with the statement, so the bytes are in the file
        // before the path is handed on. Binary mode keeps line feeds in chunks unchanged.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string write(const std::string& name, const PresetBytes& file) { return write(name, file.bytes); }

    /// Loads; the message of the IOException thrown ("End of stream" only from an EOSException), empty when
    /// none. Whatever the outcome, every effBeginSetProgram sent has its effEndSetProgram and the
    /// preset-operation flag is as it was.
    std::string load(Vst2PluginInstance& made, const std::string& path, Lines* log = nullptr)
    {
        // Taken before the load because a caller may have set the flag already; the load must
        // restore that value and not simply clear it.
        const bool flagBefore = made.isHostOperationInProgress();
        std::string message = NOTHING_THROWN;
        // The handler for EOSException comes first, so the second one sees the other IOExceptions.
        // It refuses the end-of-stream text, which lets a test that compares the message know the
        // exception's type as well. Anything that is no IOException leaves the function and fails
        // the test.
        try {
            made.loadPreset(path.c_str());
        } catch (const base::core::EOSException& exception) {
            message = exception.getMessage().toUtf8();
        } catch (const base::core::IOException& exception) {
            message = exception.getMessage().toUtf8();
            EXPECT_NE(message, "End of stream") << "an end of stream that is no EOSException";
        }
        const Lines lines = takeLog();
        // Opcodes 67 and 68 are effBeginSetProgram and effEndSetProgram. Equal counts are demanded
        // after failures too, since a plug-in left inside a program change would stay there.
        EXPECT_EQ(count(lines, "dispatch 67 "), count(lines, "dispatch 68 ")) << path;
        EXPECT_EQ(made.isHostOperationInProgress(), flagBefore) << path;
        if (log != nullptr) {
            *log = lines;
        }
        return message;
    }
    // The counterpart of load for writing. It returns the message, or the empty text, and makes
    // the same balance check; the flag is expected to be clear afterwards, so it is meant for
    // instances whose flag no caller has set.
    std::string save(Vst2PluginInstance& made, const std::string& path, Lines* log = nullptr)
    {
        std::string message = NOTHING_THROWN;
        try {
            made.savePreset(path.c_str());
        } catch (const base::core::IOException& exception) {
            message = exception.getMessage().toUtf8();
        }
        const Lines lines = takeLog();
        EXPECT_EQ(count(lines, "dispatch 67 "), count(lines, "dispatch 68 ")) << path;
        EXPECT_FALSE(made.isHostOperationInProgress());
        if (log != nullptr) {
            *log = lines;
        }
        return message;
    }
    // Lists what is in the folder, so that tests can show that a save left no extra file behind.
    std::vector<std::string> filesInFolder() const { return folderEntries(mFolder.native()); }

    // Holds the files of one test, and as a member it is new for each test.
    base::core::tests::TemporaryDirectory mFolder;
};

TEST_F(Vst2PresetTest, ProgramsAndBanksOfBothKindsLoadInEitherByteOrder)
{
    const std::string parameters = parameterTable(8, 2);
    // The front part of the bank announcement. The 7 is the plug-in version that bankHeader
    // writes; each case appends the number of programs the file declares.
    const std::string beginLoadBank = "beginLoadBank 1 " + std::to_string(TEST_PLUGIN_ID) + " 7 ";
    struct Case {
        const char* name;
        std::string table;
        // A function and not finished bytes, because each case is built once per byte order.
        std::function<PresetBytes(bool)> file;
        Lines handed;
        // Set for the case that uses reversed magic numbers, which a big-endian bank is not
        // allowed to hold.
        bool littleOnly = false;
    };
    const std::vector<float> ten = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
    Lines eight;
    // The file has ten values and the plug-in eight parameters, so the calls stop at index 7 and
    // 0.9 and 1.0 are dropped.
    for (int i = 0; i < 8; ++i) {
        eight.push_back(setParameter(i, ten[static_cast<std::size_t>(i)]));
    }
    // Holds one program more than the plug-in has. The third has a name and a value found nowhere
    // else, so handing it over would show up in the log.
    const auto bankOfThree = [&](bool little, std::int32_t version, std::int32_t current) {
        PresetBytes file = bankHeader(little, "FxBk", version, 3, current);
        file.append(bankProgram(little, "Soft", {0.25f, 0.5f}));
        file.append(bankProgram(little, "Loud", {0.75f}));
        return file.append(bankProgram(little, "Unread", {0.125f}));
    };
    // The announcement carries the file's count of 3 although two programs are loaded. Each
    // program is selected before its name and values are sent, because setParameter acts on the
    // current program.
    const Lines twoPrograms = {beginLoadBank + "3", selectProgram(0), "setProgramName 0 Soft", setParameter(0, 0.25f),
                               setParameter(1, 0.5f), selectProgram(1), "setProgramName 1 Loud",
                               setParameter(0, 0.75f)};
    // A version 2 bank also stores a current program, so one more selection follows the last
    // program's values.
    Lines selectingCurrent = twoPrograms;
    selectingCurrent.push_back(selectProgram(1));
    // In the setChunk lines the first number is 1 for a program chunk and 0 for a bank chunk, and
    // the second is the length: the five letters of state, a line feed and one more byte make 7.
    // The empty chunk bank is a success in which neither a chunk nor a program selection is sent.
    const Case cases[] = {
        {"ten values for eight parameters", parameters, [&](bool little) { return parameterProgram(little, ten); },
         eight},
        {"four values", parameters,
         [](bool little) { return parameterProgram(little, {0.5f, 0.25f, 0.125f, 1.0f}); },
         {setParameter(0, 0.5f), setParameter(1, 0.25f), setParameter(2, 0.125f), setParameter(3, 1.0f)}},
        {"a chunk program", chunkTable(), [](bool little) { return chunkProgram(little, "state\n\x01"); },
         {"setChunk 1 7 " + hexOf("state\n\x01")}},
        {"three programs for two, version 2", parameters, [&](bool little) { return bankOfThree(little, 2, 1); },
         selectingCurrent},
        {"version 1 selects nothing", parameters, [&](bool little) { return bankOfThree(little, 1, 1); },
         twoPrograms},
        {"a current program the plug-in lacks is not selected", parameters,
         [&](bool little) { return bankOfThree(little, 2, 2); }, twoPrograms},
        {"a chunk bank", chunkTable(), [](bool little) { return chunkBank(little, 2, 1, "bank", 4); },
         {beginLoadBank + "2", "setChunk 0 4 " + hexOf("bank"), selectProgram(1)}},
        {"an empty chunk bank", chunkTable(), [](bool little) { return chunkBank(little, 2, 1, "", 0); },
         {beginLoadBank + "2"}},
        {"reversed magic numbers inside a little-endian bank", parameters,
         [](bool little) {
             // The first record has both magic numbers reversed and the second just its kind, so
             // each of the two is accepted in either form on its own.
             PresetBytes file = bankHeader(little, "FxBk", 1, 2, 0);
             file.append(bankProgram(little, "A", {0.5f}, TEST_PLUGIN_ID, "KncC", "kCxF"));
             return file.append(bankProgram(little, "B", {0.25f}, TEST_PLUGIN_ID, "CcnK", "kCxF"));
         },
         {beginLoadBank + "2", selectProgram(0), "setProgramName 0 A", setParameter(0, 0.5f), selectProgram(1),
          "setProgramName 1 B", setParameter(0, 0.25f)},
         true},
    };
    for (const Case& test : cases) {
        for (const bool little : {false, true}) {
            if (test.littleOnly && !little) {
                continue;
            }
            SCOPED_TRACE(std::string(test.name) + (little ? ", little-endian" : ", big-endian"));
            // A new instance per run, so that no program or value from the run before influences
            // the calls.
            SmartPtr<Vst2PluginInstance> made = opened(test.table);
            Lines log;
            EXPECT_EQ(load(*made, write("preset.fxb", test.file(little)), &log), NOTHING_THROWN);
            EXPECT_THAT(handedOver(log), ElementsAreArray(test.handed));
            // Handing over has to happen inside a program change; the balance check in load would
            // also be satisfied by none.
            EXPECT_GE(count(log, "dispatch 67 "), 1);
        }
    }
}

TEST_F(Vst2PresetTest, TheTwoInterchangeableIdsAcceptEachOthersFiles)
{
    // Each id takes both roles, once as the plug-in's and once as the file's, so the exchange is
    // shown to work in both directions.
    for (const auto& [effectId, fileId] : {std::pair{0x70727355, 0x75685057}, std::pair{0x75685057, 0x70727355}}) {
        SCOPED_TRACE(effectId);
        SmartPtr<Vst2PluginInstance> made = opened(parameterTable(1, 1, "id " + std::to_string(effectId)));
        Lines log;
        EXPECT_EQ(load(*made, write("p.fxp", parameterProgram(false, {0.5f}, fileId)), &log), NOTHING_THROWN);
        EXPECT_THAT(handedOver(log), ElementsAre(setParameter(0, 0.5f)));
        // A bank carries the id in its header and again in each record, and both have to be
        // accepted.
        PresetBytes bank = bankHeader(false, "FxBk", 1, 1, 0, fileId);
        bank.append(bankProgram(false, "One", {0.25f}, fileId));
        EXPECT_EQ(load(*made, write("b.fxb", bank)), NOTHING_THROWN);
        // This id is one above the first of the pair. It is refused, so the exception covers the
        // exact pair and not ids close to it.
        EXPECT_EQ(load(*made, write("other.fxp", parameterProgram(false, {0.5f}, 0x70727356))),
                  "Incorrect device id in program");
    }
}

TEST_F(Vst2PresetTest, EachCorruptFileFailsWithItsMessage)
{
    // Three programs, so that the loader gets as far as the third record; with two, the faulty
    // record would be passed over.
    const std::string parameters = parameterTable(2, 3);
    struct Case {
        const char* name;
        std::string table;
        PresetBytes file;
        std::string message;
    };
    // The first two records are sound and the fault sits in the third, so the messages must name
    // index 2, and two programs have been handed over when the load fails.
    const auto threePrograms = [](std::int32_t thirdId, const char* thirdKind) {
        PresetBytes file = bankHeader(false, "FxBk", 2, 3, 0);
        file.append(bankProgram(false, "A", {0.5f}));
        file.append(bankProgram(false, "B", {0.5f}));
        return file.append(bankProgram(false, "C", {0.5f}, thirdId, "CcnK", thirdKind));
    };
    // The first four bytes are replaced after building, leaving the rest sound. KncC read highest
    // byte first is 4B6E6343 in hexadecimal, which is the 1265525571 in the expected message.
    PresetBytes reversedStart = parameterProgram(false, {0.5f});
    std::copy_n("KncC", 4, reversedStart.bytes.begin());
    // Just the header has the foreign id while the record matches, so the error has to come from
    // the header's check.
    PresetBytes bankOfForeignId = bankHeader(false, "FxBk", 2, 1, 0, 0x12345678);
    bankOfForeignId.append(bankProgram(false, "A", {0.5f}));
    // The same reversed pair that a little-endian bank may hold. Here the file's own order is
    // big-endian, and the record is refused.
    PresetBytes reversedInBigEndian = bankHeader(false, "FxBk", 2, 1, 0);
    reversedInBigEndian.append(bankProgram(false, "A", {0.5f}, TEST_PLUGIN_ID, "KncC", "kCxF"));
    // An empty chunk is an error in a program, though a bank may have one. The chunk declared as 4
    // bytes has 3 behind it, and the refused bank relies on the plug-in answering -1 to its
    // announcement.
    const Case cases[] = {
        {"reversed CcnK", parameters, reversedStart, "Invalid format id: 1265525571"},
        {"a chunk program for a parameter plug-in", parameters, chunkProgram(false, "x"),
         "Error loading vst2 bank/preset: " + mFolder.native("corrupt.fxp")},
        {"a parameter program for a chunk plug-in", chunkTable(), parameterProgram(false, {0.5f}),
         "Error loading vst2 bank/preset: " + mFolder.native("corrupt.fxp")},
        {"a foreign id in a program", parameters, parameterProgram(false, {0.5f}, 0x12345678),
         "Incorrect device id in program"},
        {"a foreign id in a bank", parameters, bankOfForeignId, "Incorrect unique id"},
        {"a foreign id in a bank's third program", parameters, threePrograms(0x12345678, "FxCk"),
         "Incorrect unique id for program 2"},
        {"a chunk kind in a bank's third program", parameters, threePrograms(TEST_PLUGIN_ID, "FPCh"),
         "Incorrect program format id for progam 2"},
        {"reversed magic numbers in a big-endian bank", parameters, reversedInBigEndian,
         "Incorrect program format id for progam 0"},
        {"a negative program chunk", chunkTable(), chunkProgram(false, "", -1), "Data size is negative"},
        {"a negative bank chunk", chunkTable(), chunkBank(false, 2, 0, "", -5), "Data size is negative"},
        {"a refused bank", chunkTable("beginLoadBank -1"), chunkBank(true, 2, 0, "abc", 3),
         "Vst-plugin refused to load bank"},
        {"an empty chunk program", chunkTable(), chunkProgram(false, ""), "End of stream"},
        {"a chunk longer than the file holds", chunkTable(), chunkProgram(true, "abc", 4), "End of stream"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst2PluginInstance> made = opened(test.table);
        Lines log;
        // The banks are written under the .fxp name as well and still fail with bank messages, so
        // the content decides between program and bank, not the ending.
        EXPECT_EQ(load(*made, write("corrupt.fxp", test.file), &log), test.message);
        // Whatever the fault, the plug-in must not receive a chunk from a file that is then
        // refused.
        EXPECT_EQ(count(log, "setChunk"), 0);
    }
    // The flag a caller had set stays set.
    SmartPtr<Vst2PluginInstance> made = opened(parameters);
    // The load itself compares the flag before and after; here that value is true, which a loader
    // that just cleared the flag would get wrong.
    made->setHostOperationInProgress(true);
    EXPECT_EQ(load(*made, write("corrupt.fxp", parameterProgram(false, {0.5f}, 1))), "Incorrect device id in program");
    EXPECT_TRUE(made->isHostOperationInProgress());
    // A missing file is reported as an IOException with its own text, not as an end of stream.
    EXPECT_THAT(load(*made, mFolder.native("missing.fxp")), StartsWith("Could not open file"));
}

TEST_F(Vst2PresetTest, AFileCutAnywhereEndsTheStreamAndNoProgramChangeIsLeftOpen)
{
    // Current program 1 is not the first, so the complete file also runs through the final
    // selection.
    PresetBytes parameterBank = bankHeader(false, "FxBk", 2, 2, 1);
    parameterBank.append(bankProgram(false, "A", {0.5f, 0.25f})).append(bankProgram(false, "B", {0.75f}));
    struct Case {
        const char* name;
        std::string table;
        PresetBytes file;
    };
    const Case cases[] = {
        {"a parameter program", parameterTable(2, 2), parameterProgram(false, {0.5f, 0.25f})},
        {"a chunk program", chunkTable(), chunkProgram(true, "chunk")},
        {"a parameter bank", parameterTable(2, 2), parameterBank},
        {"a chunk bank", chunkTable(), chunkBank(false, 2, 1, "chunk", 5)},
    };
    for (const Case& test : cases) {
        SmartPtr<Vst2PluginInstance> made = opened(test.table);
        // The complete file has to load first; otherwise the cut ones could be failing for another
        // reason.
        EXPECT_EQ(load(*made, write("whole.fxb", test.file)), NOTHING_THROWN) << test.name;
        // Tries each proper prefix, from the empty file to the one lacking its last byte. The
        // parameter program has 56 header bytes and two values of 4, 64 in all, so it is cut at 0
        // to 63.
        for (std::size_t length = 0; length < test.file.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(test.name) + " cut at " + std::to_string(length));
            const auto end = test.file.bytes.begin() + static_cast<std::ptrdiff_t>(length);
            const std::vector<char> cut(test.file.bytes.begin(), end);
            // The instance is used again for each cut, so a program change left open by one
            // failure would not be covered up by a new plug-in. The balance itself is checked in
            // load.
            EXPECT_EQ(load(*made, write("cut.fxb", cut)), "End of stream");
        }
    }
}

TEST_F(Vst2PresetTest, AChunkDeclaredBeyondTheFileIsNeverAllocated)
{
    for (const bool bank : {false, true}) {
        SCOPED_TRACE(bank ? "bank" : "program");
        SmartPtr<Vst2PluginInstance> made = opened(chunkTable());
        // The declared size is 2147483647, the largest a signed 32-bit field can hold. It
        // therefore passes the check for negative sizes, while just three bytes follow. The file
        // is written before counting starts.
        const std::string path = write("huge.fxb", bank ? chunkBank(false, 2, 0, "abc", 0x7FFFFFFF)
                                                        : chunkProgram(false, "abc", 0x7FFFFFFF));
        // Declared outside the block, because the counter ends with it and the check comes after.
        std::size_t bytes = 0;
        {
            const engine::tests::AllocationCounter counter;
            EXPECT_EQ(load(*made, path), "End of stream");
            bytes = counter.getBytes();
        }
        // One mebibyte leaves room for strings and log lines, yet is far below the two gibibytes
        // the size field asks for.
        EXPECT_LT(bytes, 1U << 20);
    }
}

TEST_F(Vst2PresetTest, TheLoaderIsChosenByEndingLineFeedAndTheCapabilitiesThePluginDeclares)
{
    // Tables in which the plug-in answers yes to one capability question: loading whole preset
    // files, and below, loading an entry out of a container file.
    const std::string files = "canDo ZelkovaPresetFileLoading|1\n";
    const std::string containers = "canDo ZelkovaPresetContainerFileLoading|1\n";
    // Longer than the 128 characters that the expected message keeps, so the cut is visible.
    const std::string longText(200, 'e');
    struct Case {
        const char* name;
        std::string table;
        std::string path;
        std::string message;
        Lines handed;
    };
    // A line feed inside the path separates a container from the entry in it, and the entry is
    // also passed on its own after the bar. At the very start or end of the path it separates
    // nothing, and the text goes to the plug-in as a plain file path. Endings are compared with
    // their case, so .FXP is not recognised. The log writes a line feed as a backslash and an n.
    const Case cases[] = {
        {"an upper-case ending", "", "/presets/x.FXP", "Preset file type not understood", {}},
        {"an unknown ending", "", "/presets/x.txt", "Preset file type not understood", {}},
        {"a container reference", containers, "/presets/bank.lib\nLead One", NOTHING_THROWN,
         {"loadFromContainer /presets/bank.lib\\nLead One|Lead One"}},
        {"a container reference without the capability", files, "/presets/bank.lib\nLead",
         "Preset container file loading not supported", {}},
        {"a line feed that ends the path", files, "/presets/x.lib\n", NOTHING_THROWN,
         {"loadFile /presets/x.lib\\n"}},
        {"a line feed that starts the path", files + containers, "\n/presets/x.lib", NOTHING_THROWN,
         {"loadFile \\n/presets/x.lib"}},
        {"a text preset the plug-in loads itself", files, "/presets/x.h2p", NOTHING_THROWN,
         {"loadFile /presets/x.h2p"}},
        {"a refused file", files + "vendorLoad 0|Not one of mine", "/presets/x.lib", "Not one of mine",
         {"loadFile /presets/x.lib"}},
        {"a refused container entry", containers + "vendorLoad 0|No such entry", "/presets/a\nb", "No such entry",
         {"loadFromContainer /presets/a\\nb|b"}},
        {"a reason longer than the buffer", files + "vendorLoad 0|" + longText, "/presets/x.lib",
         longText.substr(0, 128), {"loadFile /presets/x.lib"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst2PluginInstance> made = opened(test.table);
        Lines log;
        // These paths need no file on disk: the loader is chosen from the text, and the plug-in
        // receives the path. The refused cases return the plug-in's own reason as the message.
        EXPECT_EQ(load(*made, test.path, &log), test.message);
        EXPECT_THAT(handedOver(log), ElementsAreArray(test.handed));
        // A plug-in that loads the preset itself gets no program-change calls around it.
        EXPECT_EQ(count(log, "dispatch 67 "), 0);
    }
    // Program and bank files are ours to read even for a plug-in that loads files itself.
    SmartPtr<Vst2PluginInstance> made = opened(parameterTable(1, 1, files));
    Lines log;
    EXPECT_EQ(load(*made, write("p.fxp", parameterProgram(false, {0.5f})), &log), NOTHING_THROWN);
    // The value arrives through setParameter and no loadFile line is logged, although the plug-in
    // declares that capability.
    EXPECT_THAT(handedOver(log), ElementsAre(setParameter(0, 0.5f)));
}

TEST_F(Vst2PresetTest, TextPresetsReachThePluginAsAProgramChunkWithTheGlobalScaleBlanked)
{
    struct Case {
        const char* name;
        std::string text;
        std::string handed;
    };
    // The line is overwritten with as many spaces as it had characters, so the length stays:
    // GScale=2 leaves 8 and GScale=1.5 leaves 10. A match needs a line feed directly in front,
    // which is why the first line and XGScale stay as they are, and the replacement stops after
    // one.
    const Case cases[] = {
        {"on the second line", "#name=A\nGScale=2\nVCF1=0.5\n", "#name=A\n        \nVCF1=0.5\n"},
        {"on the last line", "#name=A\r\nGScale=1.5", "#name=A\r\n          "},
        {"only the first", "A=1\nGScale=2\nGScale=3\n", "A=1\n        \nGScale=3\n"},
        {"on the first line it stays", "GScale=2\nA=1\n", "GScale=2\nA=1\n"},
        {"as part of a longer key it stays", "A=1\nXGScale=2\n", "A=1\nXGScale=2\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst2PluginInstance> made = opened("");
        Lines log;
        EXPECT_EQ(load(*made, write("preset.h2p", std::vector<char>(test.text.begin(), test.text.end())), &log),
                  NOTHING_THROWN);
        // The 1 marks a program chunk, followed by its length and bytes. The first case has lines
        // of 8, 9 and 9 characters with their line feeds, so the log reads 26.
        EXPECT_THAT(handedOver(log), ElementsAre("setChunk 1 " + std::to_string(test.handed.size()) + " " +
                                                 hexOf(test.handed)));
    }
    SmartPtr<Vst2PluginInstance> made = opened("");
    // An empty text is not handed over as an empty chunk.
    EXPECT_EQ(load(*made, write("empty.h2p", std::vector<char>())), "End of stream");
    EXPECT_THAT(load(*made, mFolder.native("missing.h2p")), ::testing::HasSubstr("missing.h2p"));
}

TEST_F(Vst2PresetTest, SavedProgramsHaveThePublishedLayout)
{
    SmartPtr<Vst2PluginInstance> parameters = opened(parameterTable(3, 1, "version 9"));
    vst2::AEffect* effect = parameters->getEffect();
    // 0, 0.25 and 0.5 have exact binary forms, so the values read back can be compared for
    // equality.
    for (int i = 0; i < 3; ++i) {
        effect->setParameter(effect, i, 0.25f * static_cast<float>(i));
    }
    const std::string program = mFolder.native("values.fxp");
    EXPECT_EQ(save(*parameters, program), NOTHING_THROWN);
    const WrittenFile values(program);
    // 56 bytes of header and three values of 4 bytes. ASSERT ends the test here on a wrong size,
    // since the offsets below would then mean nothing.
    ASSERT_EQ(values.size(), 56U + 12U);
    EXPECT_EQ(values.text(0, 4), "CcnK");
    EXPECT_EQ(values.number(4), 52 + 12);
    EXPECT_EQ(values.text(8, 4), "FxCk");
    EXPECT_EQ(values.number(12), 1);
    EXPECT_EQ(values.number(16), TEST_PLUGIN_ID);
    // The version comes from the table's "version 9" line, and the 3 at offset 24 is the number of
    // parameters.
    EXPECT_EQ(values.number(20), 9);
    EXPECT_EQ(values.number(24), 3);
    // The name field of 28 bytes stays empty in a saved program file.
    EXPECT_TRUE(values.zeroFrom(28, 28));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(values.real(56 + 4 * static_cast<std::size_t>(i)), 0.25f * static_cast<float>(i));
    }

    SmartPtr<Vst2PluginInstance> chunks = opened(chunkTable());
    const std::string chunkProgramPath = mFolder.native("chunk.fxp");
    Lines log;
    EXPECT_EQ(save(*chunks, chunkProgramPath, &log), NOTHING_THROWN);
    // Opcode 23 is effGetChunk, and index 1 asks for the program's chunk and not the bank's.
    EXPECT_EQ(count(log, "dispatch 23 1 "), 1);
    const WrittenFile chunk(chunkProgramPath);
    // The header's 56 bytes, a length field of 4 and then the 4 bytes of PROG.
    ASSERT_EQ(chunk.size(), 60U + 4U);
    EXPECT_EQ(chunk.number(4), 52 + 4);
    EXPECT_EQ(chunk.text(8, 4), "FPCh");
    // The count at offset 24 is that of the table's single parameter, Gain, even though no values
    // are stored.
    EXPECT_EQ(chunk.number(24), 1);
    EXPECT_EQ(chunk.number(56), 4);
    EXPECT_EQ(chunk.text(60, 4), "PROG");
    EXPECT_THAT(filesInFolder(), ElementsAre("chunk.fxp", "values.fxp"));
}

TEST_F(Vst2PresetTest, SavedBanksHaveThePublishedLayoutAndSwitchProgramsOnlyWhenThereAreTwoOrMore)
{
    SmartPtr<Vst2PluginInstance> made =
        opened(parameterTable(2, 3, "program First\nprogram Second\nprogram Third\ncurrentProgram 1"));
    vst2::AEffect* effect = made->getEffect();
    // Gives each program values of its own, calling the effect directly. A bank saved without
    // switching programs would hold the same values three times.
    for (int program = 0; program < 3; ++program) {
        effect->dispatcher(effect, vst2::effSetProgram, 0, program, nullptr, 0.0f);
        effect->setParameter(effect, 0, 0.1f * static_cast<float>(program));
        effect->setParameter(effect, 1, 0.5f + 0.1f * static_cast<float>(program));
    }
    // Back to program 1, which the save has to record as current and return to; the log is then
    // emptied of these preparations.
    effect->dispatcher(effect, vst2::effSetProgram, 0, 1, nullptr, 0.0f);
    takeLog();
    const std::string path = mFolder.native("bank.fxb");
    Lines log;
    EXPECT_EQ(save(*made, path, &log), NOTHING_THROWN);
    // The current program is read first, because the loop changes it. Each program is then
    // selected and its name read, and the remembered one is selected again before the program
    // change ends.
    EXPECT_THAT(opcodes(log), ElementsAre(vst2::effGetProgram, vst2::effBeginSetProgram, vst2::effSetProgram,
                                          vst2::effGetProgramNameIndexed, vst2::effSetProgram,
                                          vst2::effGetProgramNameIndexed, vst2::effSetProgram,
                                          vst2::effGetProgramNameIndexed, vst2::effSetProgram,
                                          vst2::effEndSetProgram));
    EXPECT_EQ(log.back(), "dispatch 68 0 0 0.000000");
    // Program 1 is selected once on its turn and once at the end.
    EXPECT_EQ(count(log, selectProgram(1)), 2) << "the current program is selected again";
    const WrittenFile bank(path);
    // A record is a program file's 56 header bytes and two values of 4 bytes, 64 in all; three of
    // them after the 156 bytes of bank header make 348.
    const std::size_t record = 56 + 8;
    ASSERT_EQ(bank.size(), 156 + 3 * record);
    EXPECT_EQ(bank.text(0, 4), "CcnK");
    EXPECT_EQ(bank.number(4), 152 + 3 * (52 + 8));
    EXPECT_EQ(bank.text(8, 4), "FxBk");
    EXPECT_EQ(bank.number(12), 2);
    EXPECT_EQ(bank.number(16), TEST_PLUGIN_ID);
    EXPECT_EQ(bank.number(20), 1);
    EXPECT_EQ(bank.number(24), 3);
    // Offset 28 holds the current program, the one that was selected before saving started.
    EXPECT_EQ(bank.number(28), 1);
    EXPECT_TRUE(bank.zeroFrom(32, 124));
    const char* names[] = {"First", "Second", "Third"};
    for (std::size_t program = 0; program < 3; ++program) {
        SCOPED_TRACE(program);
        // The records start at 156, 220 and 284.
        const std::size_t at = 156 + program * record;
        EXPECT_EQ(bank.text(at, 4), "CcnK");
        EXPECT_EQ(bank.number(at + 4), 52 + 8);
        EXPECT_EQ(bank.text(at + 8, 4), "FxCk");
        EXPECT_EQ(bank.number(at + 12), 2);
        EXPECT_EQ(bank.number(at + 16), TEST_PLUGIN_ID);
        EXPECT_EQ(bank.number(at + 20), 1);
        EXPECT_EQ(bank.number(at + 24), 2);
        // The name is padded with zeros to the full field: First has 5 characters and is followed
        // by 23 zeros.
        EXPECT_EQ(bank.text(at + 28, 28), std::string(names[program]).append(28 - std::strlen(names[program]), '\0'));
        EXPECT_EQ(bank.real(at + 56), 0.1f * static_cast<float>(program));
        EXPECT_EQ(bank.real(at + 60), 0.5f + 0.1f * static_cast<float>(program));
    }

    SmartPtr<Vst2PluginInstance> single = opened(parameterTable(1, 1, "program Only"));
    EXPECT_EQ(save(*single, path, &log), NOTHING_THROWN);
    // With one program there is nothing to switch, so neither a selection nor the calls around it
    // are sent.
    EXPECT_EQ(count(log, "dispatch 2 "), 0);
    EXPECT_EQ(count(log, "dispatch 67 "), 0);
    EXPECT_EQ(WrittenFile(path).size(), 156U + 60U);
    EXPECT_EQ(WrittenFile(path).text(156 + 28, 4), "Only");

    SmartPtr<Vst2PluginInstance> chunks = opened(chunkTable("currentProgram 1"));
    EXPECT_EQ(save(*chunks, path, &log), NOTHING_THROWN);
    // Index 0 asks for the chunk of the whole bank.
    EXPECT_EQ(count(log, "dispatch 23 0 "), 1);
    const WrittenFile chunk(path);
    // 156 bytes of header, the length field at 156 and the chunk from 160 on.
    ASSERT_EQ(chunk.size(), 160U + 4U);
    EXPECT_EQ(chunk.number(4), 152 + 4);
    EXPECT_EQ(chunk.text(8, 4), "FBCh");
    EXPECT_EQ(chunk.number(24), 2);
    EXPECT_EQ(chunk.number(28), 1);
    EXPECT_EQ(chunk.number(156), 4);
    EXPECT_EQ(chunk.text(160, 4), "BANK");
    // A bank chunk of size 0 is a bank with an empty chunk.
    SmartPtr<Vst2PluginInstance> empty = opened(chunkTable("chunkSize 0"));
    EXPECT_EQ(save(*empty, path), NOTHING_THROWN);
    // The file ends right after the length field.
    EXPECT_EQ(WrittenFile(path).size(), 160U);
    EXPECT_THAT(filesInFolder(), ElementsAre("bank.fxb"));
}

TEST_F(Vst2PresetTest, SavingAndLoadingIntoAFreshInstanceRestoresValuesAndChunks)
{
    const std::string parameters = parameterTable(3, 2);
    SmartPtr<Vst2PluginInstance> source = opened(parameters);
    vst2::AEffect* effect = source->getEffect();
    // Program 0 gets 0.1, 0.2 and 0.3, program 1 gets 0.4, 0.5 and 0.6. No value occurs twice, so
    // a mixed-up program or index is noticed. The loop leaves program 1 selected.
    for (int program = 0; program < 2; ++program) {
        effect->dispatcher(effect, vst2::effSetProgram, 0, program, nullptr, 0.0f);
        for (int i = 0; i < 3; ++i) {
            effect->setParameter(effect, i, 0.1f * static_cast<float>(1 + i + 3 * program));
        }
    }
    // The values of the current program, or of every program in turn.
    const auto valuesOf = [](vst2::AEffect* of, int programs) {
        std::vector<float> values;
        // With 0 the body runs once and selects nothing, so it reads whichever program is current.
        for (int program = 0; program < std::max(programs, 1); ++program) {
            if (programs > 0) {
                of->dispatcher(of, vst2::effSetProgram, 0, program, nullptr, 0.0f);
            }
            for (int i = 0; i < 3; ++i) {
                values.push_back(of->getParameter(of, i));
            }
        }
        return values;
    };
    // Reading the bank ends on program 1 again, so the values taken next and the program file
    // saved below both belong to program 1.
    const std::vector<float> bankValues = valuesOf(effect, 2);
    const std::vector<float> programValues = valuesOf(effect, 0);
    const std::string bank = mFolder.native("bank.fxb");
    const std::string program = mFolder.native("program.fxp");
    EXPECT_EQ(save(*source, bank), NOTHING_THROWN);
    EXPECT_EQ(save(*source, program), NOTHING_THROWN);

    SmartPtr<Vst2PluginInstance> fresh = opened(parameters);
    EXPECT_EQ(load(*fresh, bank), NOTHING_THROWN);
    // Compared for equality: the values travel as their bits, so nothing is rounded on the way.
    EXPECT_EQ(valuesOf(fresh->getEffect(), 2), bankValues);
    // Another new instance, because the one above already holds the values from the bank.
    SmartPtr<Vst2PluginInstance> other = opened(parameters);
    EXPECT_EQ(load(*other, program), NOTHING_THROWN);
    EXPECT_EQ(valuesOf(other->getEffect(), 0), programValues);

    // The length is given, so the text is taken as 8 bytes whatever they are: three control or
    // high bytes and the five letters of state.
    const std::string state("\x01\x02\xFFstate", 8);
    // The extra mark makes the program chunk 9 bytes long against the bank's 8, so that one cannot
    // stand in for the other unnoticed.
    SmartPtr<Vst2PluginInstance> chunks = opened(chunkTable("chunk 0|" + state + "\nchunk 1|" + state + "!"));
    EXPECT_EQ(save(*chunks, bank), NOTHING_THROWN);
    EXPECT_EQ(save(*chunks, program), NOTHING_THROWN);
    // This instance starts with BANK and PROG as its chunks, so the logged bytes can have come
    // from the files alone.
    SmartPtr<Vst2PluginInstance> freshChunks = opened(chunkTable());
    Lines log;
    EXPECT_EQ(load(*freshChunks, bank, &log), NOTHING_THROWN);
    EXPECT_EQ(count(log, "setChunk 0 8 " + hexOf(state)), 1);
    EXPECT_EQ(load(*freshChunks, program, &log), NOTHING_THROWN);
    EXPECT_EQ(count(log, "setChunk 1 9 " + hexOf(state + "!")), 1);
}

TEST_F(Vst2PresetTest, AFailedSaveKeepsThePreviousFileByteForByteAndLeavesNothingBehind)
{
    const std::string previous = "the preset saved before";
    // Puts the earlier file in place and returns its path, so that each failing save has something
    // it could damage.
    const auto prepare = [&](const std::string& name) {
        return write(name, std::vector<char>(previous.begin(), previous.end()));
    };
    struct Case {
        const char* name;
        std::string table;
        const char* file;
        std::string message;
    };
    const std::string bankPath = mFolder.native("kept.fxb");
    // Bank errors are wrapped in a text with the path, while the two program errors are passed on
    // as they are. The last size fits a 32-bit number by itself, but a bank's size field adds 152:
    // 2147483600 + 152 is 2147483752, more than the 2147483647 the field can hold.
    const Case cases[] = {
        {"a program chunk of size 0", chunkTable("chunkSize 0"), "kept.fxp", "The plug-in returned a data size of 0"},
        {"a program chunk without data", chunkTable("chunkNull 1"), "kept.fxp", "The plug-in returned null data"},
        {"a bank chunk without data", chunkTable("chunkNull 1"), "kept.fxb",
         "Error saving vst2 preset \"" + bankPath + "\": The plug-in returned null data"},
        {"a chunk no preset file can hold", chunkTable("chunkSize 2147483600"), "kept.fxb",
         "Error saving vst2 preset \"" + bankPath +
             "\": The plug-in's data is too large for a preset file: 2147483600 bytes"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = prepare(test.file);
        SmartPtr<Vst2PluginInstance> made = opened(test.table);
        EXPECT_EQ(save(*made, path), test.message);
        // The bytes are compared and not just the file's presence, since a save that wrote
        // straight into the target would have changed them.
        EXPECT_EQ(WrittenFile(path).bytes(), previous);
        // A single entry means no partly written file stayed next to the kept one.
        EXPECT_THAT(filesInFolder(), ElementsAre(test.file));
        // The cases use two file names, so a file left over would show up in the next listing.
        std::filesystem::remove(path);
    }
    SmartPtr<Vst2PluginInstance> made = opened(chunkTable("chunkSize 0"));
    EXPECT_EQ(save(*made, mFolder.native("new.fxp")), "The plug-in returned a data size of 0");
    EXPECT_TRUE(filesInFolder().empty()) << "no file is made";

    // A write the file system refuses part of the way, in a bank that switches programs as it goes.
    SmartPtr<Vst2PluginInstance> large = opened(parameterTable(64, 4));
    const std::string path = prepare("kept.fxb");
    Lines log;
    const std::string message = withFileSizeLimit(512, [&] { return save(*large, path, &log); });
    // Just the beginning is compared, because the reason after it comes from the failed write.
    EXPECT_THAT(message, StartsWith("Error saving vst2 preset \"" + path + "\": "));
    EXPECT_EQ(WrittenFile(path).bytes(), previous);
    EXPECT_THAT(filesInFolder(), ElementsAre("kept.fxb"));
    // The program change is ended on the failure path too, and as the very last call.
    EXPECT_EQ(log.back(), "dispatch 68 0 0 0.000000");
    EXPECT_EQ(count(log, selectProgram(0)), 2) << "the current program is selected again";
}

TEST_F(Vst2PresetTest, TheHostsPresetRequestsRoundTripABankAndSayWhyAFileDidNotLoad)
{
    configure(parameterTable(2, 2));
    // The host finds the standard by its type, as the engine's host providers install it.
    Vst2PluginApi::get();
    const SmartPtr<LocalPluginHostProxy> proxy = new LocalPluginHostProxy(*mHost);
    const SmartPtr<RecordedAnswers> answers = new RecordedAnswers();
    const std::string library = vst2TestPluginPath(VST2_TEST_PLUGIN);
    // The id is returned at once, but the request is carried out by runPosted; before that call
    // the instance could not be looked up.
    const std::int32_t id =
        proxy->createPluginInstance(PluginApi::VST2, library.c_str(), {}, {}, answers, new IgnoredNotifications());
    runPosted();
    auto* made = static_cast<Vst2PluginInstance*>(mHost->findInstance(id));
    // If creation failed, the first recorded error is shown, and the test stops before it uses the
    // pointer.
    ASSERT_NE(made, nullptr) << (answers->errors().empty() ? "" : answers->errors()[0]);
    vst2::AEffect* effect = made->getEffect();
    effect->setParameter(effect, 1, 0.375f);
    // The folder saved does not exist yet, so the save has to create it.
    const std::string bank = mFolder.native("saved/bank.fxb");
    proxy->savePreset(id, bank.c_str(), answers);
    // The save must have run before the parameter changes below, or the bank would hold 1.0.
    runPosted();
    effect->setParameter(effect, 1, 1.0f);
    // Both loads are queued and run together afterwards, the good one first, so the failing one
    // also has the chance to spoil what was restored.
    proxy->loadPreset(id, bank.c_str(), answers);
    const std::string corrupt = write("corrupt.fxp", parameterProgram(false, {0.5f}, 0x12345678));
    proxy->loadPreset(id, corrupt.c_str(), answers);
    runPosted();
    // 0.375 is back in place of 1.0, and the refused file changed nothing about it.
    EXPECT_EQ(effect->getParameter(effect, 1), 0.375f);
    // Four requests have three replies: the load that failed is answered by the error checked next
    // and not by a reply.
    EXPECT_THAT(answers->replies(), ElementsAre(PluginHostReply::CREATE_PLUGIN_INSTANCE, PluginHostReply::SAVE_PRESET,
                                              PluginHostReply::LOAD_PRESET));
    EXPECT_THAT(answers->errors(), ElementsAre("Could not load preset: Incorrect device id in program"));
    EXPECT_FALSE(made->isHostOperationInProgress());
    EXPECT_FALSE(made->isLoadingPreset());
    // Destruction is a queued request as well, so the queue is run once more; the instance pointer
    // is not used after this.
    proxy->destroyPluginInstance(id);
    runPosted();
}

TEST_F(Vst2PresetTest, AFreshInstanceOfARealPluginLoadsTheValuesItsBankAndProgramSaved)
{
    // An empty path means the plug-in is not installed, and the test is then skipped, not failed.
    const std::string file = dpfPluginFile("3BandEQ");
    if (file.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh installs it)";
    }
    SmartPtr<Plugin> plugin = Vst2PluginApi::get().loadPlugin(*mHost, file.c_str());
    // Creates and opens an instance. The plug-in is captured by reference and has to outlive the
    // calls.
    const auto make = [&plugin]() {
        SmartPtr<PluginInstance> made = plugin->createInstance(1, "");
        made->open();
        return SmartPtr<Vst2PluginInstance>(static_cast<Vst2PluginInstance*>(made.get()));
    };
    const auto valuesOf = [](Vst2PluginInstance& of) {
        vst2::AEffect* effect = of.getEffect();
        std::vector<float> values;
        for (int i = 0; i < effect->numParams; ++i) {
            values.push_back(effect->getParameter(effect, i));
        }
        return values;
    };
    SmartPtr<Vst2PluginInstance> source = make();
    vst2::AEffect* effect = source->getEffect();
    ASSERT_GT(effect->numParams, 2);
    const std::vector<float> defaults = valuesOf(*source);
    for (int i = 0; i < effect->numParams; ++i) {
        // Spreads the values from 0.1 to just below 0.9, each different and away from both ends of
        // the range: with four parameters they would be 0.1, 0.3, 0.5 and 0.7.
        effect->setParameter(effect, i, 0.1f + 0.8f * static_cast<float>(i) / static_cast<float>(effect->numParams));
    }
    // Read back from the plug-in and not taken from the formula, so the comparison is with what it
    // really holds.
    const std::vector<float> changed = valuesOf(*source);
    // If nothing had changed, a load that did nothing would pass as well.
    EXPECT_NE(changed, defaults);
    for (const char* name : {"eq.fxb", "eq.fxp"}) {
        SCOPED_TRACE(name);
        const std::string path = mFolder.native(name);
        EXPECT_EQ(save(*source, path), NOTHING_THROWN);
        SmartPtr<Vst2PluginInstance> fresh = make();
        // A new instance still has the defaults, so the values found after loading come from the
        // file and not from state shared with the source.
        EXPECT_EQ(valuesOf(*fresh), defaults);
        EXPECT_EQ(load(*fresh, path), NOTHING_THROWN);
        // A small tolerance instead of equality, since a real plug-in need not return exactly the
        // value it was given.
        EXPECT_THAT(valuesOf(*fresh), ::testing::Pointwise(::testing::FloatNear(1e-6f), changed));
        fresh->close();
    }
    source->close();
}

} // namespace
} // namespace pluginhost::test
