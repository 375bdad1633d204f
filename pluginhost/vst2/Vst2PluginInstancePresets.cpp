// pluginhost/vst2/Vst2PluginInstancePresets.cpp — the preset files of a VST 2 instance: program (".fxp") and bank
// (".fxb") files with parameter values or an opaque chunk, read in either byte order and written big-endian; a
// vendor's text presets (".h2p"); and any file the plug-in declares it loads itself through our vendor-specific
// calls. Everything here runs on the plug-in host's main thread.
//
// A file is outside input: its counts never size memory (values are read one at a time, a chunk only once the
// file is known to hold it), and the plug-in sees effBeginSetProgram only for a file whose header, kind and id
// are right, always followed by effEndSetProgram. A save writes a temporary file beside the target and replaces
// the target only once that file is complete.
#include "pluginhost/vst2/Vst2PluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/OutputStream.h"
#include "pluginhost/FileReplacement.h"
#include "pluginhost/PresetPath.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <vector>

namespace pluginhost {

namespace {

using base::core::EndianMode;
using base::core::IOException;
using base::core::String;

/// The index of effGetChunk and effSetChunk for a program and for a bank.
constexpr vst2::VstInt32 PROGRAM_CHUNK = 1;
constexpr vst2::VstInt32 BANK_CHUNK = 0;
/// Our vendor-specific calls: the characters Z, K, S and the way of loading.
constexpr vst2::VstInt32 LOAD_PRESET_FILE = 0x5A4B5301;
constexpr vst2::VstInt32 LOAD_PRESET_FROM_CONTAINER = 0x5A4B5302;
constexpr std::size_t VENDOR_ERROR_LENGTH = 128;
/// Zeroed room a plug-in may write into behind the texts it is asked for.
constexpr std::size_t PRESET_TEXT_ROOM = 1024;
/// A version field read big-endian below this is a big-endian file; a little-endian version 1 reads 0x1000000.
constexpr std::int32_t LITTLE_ENDIAN_VERSIONS = 0x1000000;
constexpr std::int32_t PROGRAM_NAME_LENGTH = sizeof(vst2::fxProgram::prgName);
constexpr std::int32_t BANK_FUTURE_LENGTH = sizeof(vst2::fxBank::future);
/// The byteSize fields as written: a program record without its values, a bank header without its content.
constexpr std::int64_t PROGRAM_BYTE_SIZE = 52;
constexpr std::int64_t BANK_BYTE_SIZE = 152;
constexpr std::int32_t PROGRAM_FILE_VERSION = 1;
constexpr std::int32_t BANK_FILE_VERSION = 2;
constexpr std::int32_t BANK_PROGRAM_VERSION = 2;
constexpr std::int32_t PATCH_CHUNK_INFO_VERSION = 1;

/// One plug-in shipped under two unique ids: each id's files load into the other.
constexpr std::int32_t INTERCHANGEABLE_IDS[] = {0x70727355, 0x75685057};

bool sameEffect(std::int32_t fileId, std::int32_t effectId)
{
    const auto interchangeable = [](std::int32_t id) {
        return id == INTERCHANGEABLE_IDS[0] || id == INTERCHANGEABLE_IDS[1];
    };
    return fileId == effectId || (interchangeable(fileId) && interchangeable(effectId));
}

String numberText(std::int64_t value)
{
    return String(std::to_string(value).c_str());
}

/// The magic number with its bytes in reverse order, as some little-endian files carry it.
constexpr std::int32_t reversed(std::int32_t magic)
{
    return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(magic)));
}

/// A byteSize field: the fixed part and the content, refused when the sum does not fit the field (a plug-in's
/// answers and counts decide the content).
std::int32_t byteSizeField(std::int64_t fixed, std::int64_t content)
{
    if (content < 0 || content > INT32_MAX - fixed) {
        throw IOException("The plug-in's data is too large for a preset file: " + numberText(content) + " bytes");
    }
    return static_cast<std::int32_t>(fixed + content);
}

/// Sets the instance's preset-operation flag when it was clear and clears it again however the scope ends.
class PresetOperation {
public:
    explicit PresetOperation(PluginInstance& instance)
        : mInstance(instance), mSetHere(!instance.isHostOperationInProgress())
    {
        mInstance.setHostOperationInProgress(true);
    }
    ~PresetOperation()
    {
        if (mSetHere) {
            mInstance.setHostOperationInProgress(false);
        }
    }
    PresetOperation(const PresetOperation&) = delete;
    PresetOperation& operator=(const PresetOperation&) = delete;

private:
    PluginInstance& mInstance;
    bool mSetHere;
};

/// The fields a program file, a bank file and a program record inside a bank start with.
void writeRecordStart(base::core::OutputStream& output, const vst2::AEffect& effect, std::int32_t byteSize,
                      std::int32_t fxMagic, std::int32_t version, std::int32_t count)
{
    output.writeInt32BE(vst2::cMagic);
    output.writeInt32BE(byteSize);
    output.writeInt32BE(fxMagic);
    output.writeInt32BE(version);
    output.writeInt32BE(effect.uniqueID);
    output.writeInt32BE(effect.version);
    output.writeInt32BE(count);
}

void writeChunk(base::core::OutputStream& output, const void* data, vst2::VstIntPtr size)
{
    output.writeInt32BE(static_cast<std::int32_t>(size));
    if (size != 0) {
        output.write(data, static_cast<std::size_t>(size));
    }
}

/// The stream that writes the replacement's temporary file, once it is made.
base::core::SmartPtr<base::core::OutputStream> createReplacement(FileReplacement& replacement)
{
    replacement.create();
    return base::core::FileOutputStream::open(replacement.getTemporaryPath(), nullptr);
}

void blankGlobalScaleLine(std::vector<char>& text, std::size_t size)
{
    static constexpr char KEY[] = "\nGScale=";
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(size);
    const auto found = std::search(text.begin(), end, KEY, KEY + sizeof KEY - 1);
    if (found == end) {
        return;
    }
    const auto lineStart = found + 1;
    std::fill(lineStart, std::find(lineStart, end, '\n'), ' ');
}

} // namespace

/// A program or bank file being read: the byte order its version field showed, and how much of it is left, so
/// that a chunk it declares is taken only when the file holds it.
class Vst2PluginInstance::PresetReader {
public:
    /// The file layer's IOException when the file cannot be opened.
    explicit PresetReader(const String& path)
        : mInput(base::core::FileInputStream::open(path, nullptr)),
          mLeft(base::core::LocalFileSystem::INSTANCE.getFileSize(base::core::LocalFileSystem::getAbsolutePath(path)))
    {
    }
    ~PresetReader() { mInput->close(); }
    PresetReader(const PresetReader&) = delete;
    PresetReader& operator=(const PresetReader&) = delete;

    /// Four bytes as they stand in the file, compared with the magic numbers whatever the byte order.
    std::int32_t readMagic()
    {
        consume(4);
        return mInput->readInt32BE();
    }
    /// The version field, which decides the byte order of every value after it.
    std::int32_t readVersion()
    {
        const std::int32_t bigEndian = readMagic();
        if (bigEndian < LITTLE_ENDIAN_VERSIONS) {
            return bigEndian;
        }
        mOrder = EndianMode::LITTLE;
        return reversed(bigEndian);
    }
    bool isLittleEndian() const noexcept { return mOrder == EndianMode::LITTLE; }
    std::int32_t readInt32()
    {
        consume(4);
        return mInput->readInt32(mOrder);
    }
    float readFloat()
    {
        consume(4);
        return mInput->readFloat(mOrder);
    }
    void skip(std::int64_t count)
    {
        consume(count);
        mInput->skip(static_cast<std::size_t>(count));
    }
    void readFully(char* data, std::int32_t count)
    {
        consume(count);
        mInput->readFully(data, static_cast<std::size_t>(count));
    }
    /// A chunk of size bytes (0 < size); EOSException, with nothing allocated, when the file holds fewer.
    std::vector<char> readChunk(std::int32_t size)
    {
        if (size <= 0 || size > mLeft) {
            throw base::core::EOSException();
        }
        std::vector<char> chunk(static_cast<std::size_t>(size));
        readFully(chunk.data(), size);
        return chunk;
    }

private:
    void consume(std::int64_t count)
    {
        if (count > mLeft) {
            throw base::core::EOSException();
        }
        mLeft -= count;
    }

    base::core::SmartPtr<base::core::InputStream> mInput;
    std::int64_t mLeft;
    EndianMode mOrder = EndianMode::BIG;
};

/// effBeginSetProgram now and effEndSetProgram however the scope ends.
class Vst2PluginInstance::ProgramChange {
public:
    explicit ProgramChange(Vst2PluginInstance& instance) : mInstance(instance)
    {
        mInstance.dispatch(vst2::effBeginSetProgram);
    }
    ~ProgramChange() { mInstance.dispatch(vst2::effEndSetProgram); }
    ProgramChange(const ProgramChange&) = delete;
    ProgramChange& operator=(const ProgramChange&) = delete;

private:
    Vst2PluginInstance& mInstance;
};

void Vst2PluginInstance::loadPreset(const String& path)
{
    if (mEffect == nullptr) {
        throw IOException("The plug-in is not open");
    }
    if (presetPathEndsWith(path, ".fxp") || presetPathEndsWith(path, ".fxb")) {
        loadProgramOrBank(path);
        return;
    }
    const std::int32_t separator = containerEntrySeparator(path);
    if (separator >= 0) {
        if (canDo("ZelkovaPresetContainerFileLoading") < 1) {
            throw IOException("Preset container file loading not supported");
        }
        const std::string whole = path.toUtf8();
        const std::string name = path.substring(separator + 1).toUtf8();
        const char* texts[] = {whole.c_str(), name.c_str()};
        loadThroughPlugin(LOAD_PRESET_FROM_CONTAINER, reinterpret_cast<vst2::VstIntPtr>(texts));
        return;
    }
    if (canDo("ZelkovaPresetFileLoading") >= 1) {
        const std::string file = path.toUtf8();
        loadThroughPlugin(LOAD_PRESET_FILE, reinterpret_cast<vst2::VstIntPtr>(file.c_str()));
        return;
    }
    if (presetPathEndsWith(path, ".h2p")) {
        loadTextPreset(path);
        return;
    }
    throw IOException("Preset file type not understood");
}

void Vst2PluginInstance::loadThroughPlugin(vst2::VstInt32 index, vst2::VstIntPtr value)
{
    char error[PRESET_TEXT_ROOM] = {};
    if (dispatch(vst2::effVendorSpecific, index, value, error) == 0) {
        throw IOException(decodePluginText(error, VENDOR_ERROR_LENGTH));
    }
}

// The plug-in takes the text as its program chunk, with the line of the global scale blanked: the text's own
// scale is not to replace the one the user set.
void Vst2PluginInstance::loadTextPreset(const String& path)
{
    base::core::LocalFileSystem& files = base::core::LocalFileSystem::INSTANCE;
    const String absolute = base::core::LocalFileSystem::getAbsolutePath(path);
    const std::int64_t size = files.getFileSize(absolute);
    const base::core::SmartPtr<base::core::InputStream> input = files.createInputStream(absolute, nullptr);
    if (size <= 0) {
        throw base::core::EOSException();
    }
    std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
    input->readFully(text.data(), static_cast<std::size_t>(size));
    input->close();
    blankGlobalScaleLine(text, static_cast<std::size_t>(size));
    dispatch(vst2::effSetChunk, PROGRAM_CHUNK, static_cast<vst2::VstIntPtr>(size), text.data());
}

void Vst2PluginInstance::loadProgramOrBank(const String& path)
{
    const PresetOperation operation(*this);
    PresetReader file(path);
    const std::int32_t chunkMagic = file.readMagic();
    if (chunkMagic != vst2::cMagic) {
        throw IOException("Invalid format id: " + numberText(chunkMagic));
    }
    file.skip(sizeof(vst2::fxProgram::byteSize));
    const std::int32_t fxMagic = file.readMagic();
    const std::int32_t version = file.readVersion();
    const bool chunks = (mEffect->flags & vst2::effFlagsProgramChunks) != 0;
    if (fxMagic == (chunks ? vst2::chunkPresetMagic : vst2::fMagic)) {
        loadProgram(file, chunks);
    } else if (fxMagic == (chunks ? vst2::chunkBankMagic : vst2::bankMagic)) {
        loadBank(file, chunks, version);
    } else {
        throw IOException("Error loading vst2 bank/preset: " + path);
    }
}

void Vst2PluginInstance::loadProgram(PresetReader& file, bool chunks)
{
    const std::int32_t id = file.readInt32();
    file.readInt32(); // fxVersion
    const std::int32_t numParams = file.readInt32();
    if (!sameEffect(id, mEffect->uniqueID)) {
        throw IOException("Incorrect device id in program");
    }
    // The name of a single program is not applied.
    file.skip(PROGRAM_NAME_LENGTH);
    const ProgramChange change(*this);
    if (!chunks) {
        const std::int32_t count = std::min(numParams, mEffect->numParams);
        for (std::int32_t index = 0; index < count; ++index) {
            mEffect->setParameter(mEffect, index, file.readFloat());
        }
        return;
    }
    const std::int32_t size = file.readInt32();
    if (size < 0) {
        throw IOException("Data size is negative");
    }
    std::vector<char> chunk = file.readChunk(size);
    dispatch(vst2::effSetChunk, PROGRAM_CHUNK, size, chunk.data());
}

void Vst2PluginInstance::loadBank(PresetReader& file, bool chunks, std::int32_t version)
{
    const std::int32_t id = file.readInt32();
    const std::int32_t fxVersion = file.readInt32();
    const std::int32_t numPrograms = file.readInt32();
    if (!sameEffect(id, mEffect->uniqueID)) {
        throw IOException("Incorrect unique id");
    }
    const std::int32_t currentProgram = file.readInt32();
    file.skip(BANK_FUTURE_LENGTH);
    const ProgramChange change(*this);
    vst2::VstPatchChunkInfo info{};
    info.version = PATCH_CHUNK_INFO_VERSION;
    info.pluginUniqueID = id;
    info.pluginVersion = fxVersion;
    info.numElements = numPrograms;
    if (dispatch(vst2::effBeginLoadBank, 0, 0, &info) == -1) {
        throw IOException("Vst-plugin refused to load bank");
    }
    const bool selectsProgram = version >= 2;
    if (!chunks) {
        const std::int32_t count = std::min(numPrograms, mEffect->numPrograms);
        const ProgramChange programs(*this);
        for (std::int32_t program = 0; program < count; ++program) {
            dispatch(vst2::effSetProgram, 0, program);
            loadBankProgram(file, program);
        }
        if (selectsProgram) {
            setCurrentProgram(currentProgram);
        }
        return;
    }
    const std::int32_t size = file.readInt32();
    if (size < 0) {
        throw IOException("Data size is negative");
    }
    if (size == 0) {
        return;
    }
    std::vector<char> chunk = file.readChunk(size);
    dispatch(vst2::effSetChunk, BANK_CHUNK, size, chunk.data());
    if (selectsProgram) {
        setCurrentProgram(currentProgram);
    }
}

void Vst2PluginInstance::loadBankProgram(PresetReader& file, std::int32_t program)
{
    const std::int32_t chunkMagic = file.readMagic();
    file.skip(sizeof(vst2::fxProgram::byteSize));
    const std::int32_t fxMagic = file.readMagic();
    const bool little = file.isLittleEndian();
    const bool magicRight = chunkMagic == vst2::cMagic || (little && chunkMagic == reversed(vst2::cMagic));
    const bool kindRight = fxMagic == vst2::fMagic || (little && fxMagic == reversed(vst2::fMagic));
    if (!magicRight || !kindRight) {
        throw IOException("Incorrect program format id for progam " + numberText(program));
    }
    file.skip(sizeof(vst2::fxProgram::version));
    if (!sameEffect(file.readInt32(), mEffect->uniqueID)) {
        throw IOException("Incorrect unique id for program " + numberText(program));
    }
    file.skip(sizeof(vst2::fxProgram::fxVersion));
    const std::int32_t numParams = file.readInt32();
    char name[PRESET_TEXT_ROOM] = {};
    file.readFully(name, PROGRAM_NAME_LENGTH);
    dispatch(vst2::effSetProgramName, 0, 0, name);
    for (std::int32_t index = 0; index < numParams; ++index) {
        const float value = file.readFloat();
        if (index < mEffect->numParams) {
            mEffect->setParameter(mEffect, index, value);
        }
    }
}

void Vst2PluginInstance::savePreset(const String& path)
{
    if (mEffect == nullptr) {
        throw IOException("The plug-in is not open");
    }
    const PresetOperation operation(*this);
    if (presetPathEndsWith(path, ".fxp")) {
        try {
            saveProgram(path);
        } catch (const IOException&) {
            throw;
        } catch (const base::core::Exception&) {
            throw IOException("Error saving vst2 preset : " + path);
        } catch (const std::exception&) {
            throw IOException("Error saving vst2 preset : " + path);
        }
        return;
    }
    try {
        saveBank(path);
    } catch (const IOException& exception) {
        throw IOException("Error saving vst2 preset \"" + path + "\": " + exception.getMessage());
    }
}

void Vst2PluginInstance::saveProgram(const String& path)
{
    const bool chunks = (mEffect->flags & vst2::effFlagsProgramChunks) != 0;
    const std::int32_t numParams = std::max(mEffect->numParams, 0);
    void* data = nullptr;
    vst2::VstIntPtr size = 0;
    std::int32_t byteSize = 0;
    if (chunks) {
        size = dispatch(vst2::effGetChunk, PROGRAM_CHUNK, 0, &data);
        if (size == 0) {
            throw IOException("The plug-in returned a data size of 0");
        }
        if (data == nullptr) {
            throw IOException("The plug-in returned null data");
        }
        byteSize = byteSizeField(PROGRAM_BYTE_SIZE, size);
    } else {
        byteSize = byteSizeField(PROGRAM_BYTE_SIZE, 4 * static_cast<std::int64_t>(numParams));
    }
    FileReplacement replacement(path);
    const base::core::SmartPtr<base::core::OutputStream> output = createReplacement(replacement);
    writeRecordStart(*output, *mEffect, byteSize, chunks ? vst2::chunkPresetMagic : vst2::fMagic,
                     PROGRAM_FILE_VERSION, numParams);
    const char noName[PROGRAM_NAME_LENGTH] = {};
    output->write(noName, sizeof noName);
    if (chunks) {
        writeChunk(*output, data, size);
    } else {
        for (std::int32_t index = 0; index < numParams; ++index) {
            output->writeFloatBE(mEffect->getParameter(mEffect, index));
        }
    }
    output->close();
    replacement.commit();
}

void Vst2PluginInstance::saveBank(const String& path)
{
    const bool chunks = (mEffect->flags & vst2::effFlagsProgramChunks) != 0;
    const std::int32_t numPrograms = std::max(mEffect->numPrograms, 0);
    const std::int32_t numParams = std::max(mEffect->numParams, 0);
    void* data = nullptr;
    vst2::VstIntPtr size = 0;
    std::int32_t byteSize = 0;
    if (chunks) {
        size = dispatch(vst2::effGetChunk, BANK_CHUNK, 0, &data);
        // A size without its bytes would make a file that declares a chunk it does not hold.
        if (size != 0 && data == nullptr) {
            throw IOException("The plug-in returned null data");
        }
        byteSize = byteSizeField(BANK_BYTE_SIZE, size);
    } else {
        const std::int64_t record = PROGRAM_BYTE_SIZE + 4 * static_cast<std::int64_t>(numParams);
        std::int64_t content = 0;
        if (__builtin_mul_overflow(record, static_cast<std::int64_t>(numPrograms), &content)) {
            content = INT64_MAX;
        }
        byteSize = byteSizeField(BANK_BYTE_SIZE, content);
    }
    const auto currentProgram = static_cast<std::int32_t>(dispatch(vst2::effGetProgram));
    FileReplacement replacement(path);
    const base::core::SmartPtr<base::core::OutputStream> output = createReplacement(replacement);
    writeRecordStart(*output, *mEffect, byteSize, chunks ? vst2::chunkBankMagic : vst2::bankMagic, BANK_FILE_VERSION,
                     numPrograms);
    output->writeInt32BE(currentProgram);
    const char future[BANK_FUTURE_LENGTH] = {};
    output->write(future, sizeof future);
    if (chunks) {
        writeChunk(*output, data, size);
    } else if (numPrograms < 2) {
        for (std::int32_t program = 0; program < numPrograms; ++program) {
            writeBankProgram(*output, program, numParams);
        }
    } else {
        // Each program's values are the effect's current ones once it is selected; the program the user had
        // is selected again however the writing ends.
        const ProgramChange change(*this);
        struct Reselect {
            Vst2PluginInstance& instance;
            std::int32_t program;
            ~Reselect() { instance.dispatch(vst2::effSetProgram, 0, program); }
        } const reselect{*this, currentProgram};
        for (std::int32_t program = 0; program < numPrograms; ++program) {
            dispatch(vst2::effSetProgram, 0, program);
            writeBankProgram(*output, program, numParams);
        }
    }
    output->close();
    replacement.commit();
}

void Vst2PluginInstance::writeBankProgram(base::core::OutputStream& output, std::int32_t program,
                                          std::int32_t numParams)
{
    // The bank's byteSize, checked before anything was written, holds every record's.
    const auto byteSize = static_cast<std::int32_t>(PROGRAM_BYTE_SIZE + 4 * static_cast<std::int64_t>(numParams));
    writeRecordStart(output, *mEffect, byteSize, vst2::fMagic, BANK_PROGRAM_VERSION, numParams);
    char name[PRESET_TEXT_ROOM] = {};
    dispatch(vst2::effGetProgramNameIndexed, program, 0, name);
    output.write(name, PROGRAM_NAME_LENGTH);
    for (std::int32_t index = 0; index < numParams; ++index) {
        output.writeFloatBE(mEffect->getParameter(mEffect, index));
    }
}

} // namespace pluginhost
