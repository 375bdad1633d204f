// Writes a compiler-cache entry file as the front end does, through the "quench_cache" classes in the compact
// binary format, for the Quench atom's end-to-end tests:
//
//   QuenchEntryWriter ENTRY IR PREFIX RATE BLOCK [PORT...]
//
// The entry names the entry points "<PREFIX>_ctor", "_dtor", "_start", "_sizeof" and "_process" of the
// intermediate code in the file IR, compiled for RATE and BLOCK. Each PORT is "ai", "ao", "ei" or "eo" (audio or
// event, input or output), then ":index:size": the engine port index and the channel count (audio) or bytes per
// event (events). With IR "-" the file holds a "port_info" instead of an entry. The file gets mode 0644.
#include "engine/model/quench_cache/PortInfo.h"
#include "engine/model/quench_cache/QuenchCacheModule.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_test/QuenchTestRegistration.h"

#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/WriteOptions.h"

#include "base/core/LocalFileSystem.h"
#include "base/core/String.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

using base::core::SmartPtr;
using base::core::String;

template <typename Record>
SmartPtr<Record> make(orrery::core::Model& model, const char* name)
{
    SmartPtr<orrery::core::ModelObject> object(model.getClass(String(name))->newInstance());
    object->initializeProperties();
    return SmartPtr<Record>(static_cast<Record*>(object.get()));
}

String utf8(const std::string& text)
{
    return String(text.c_str());
}

/// "ai:0:1" into the entry's list; false for a malformed one.
bool addPort(orrery::core::Model& model, quench_cache::QuenchCompilerCacheEntry& entry, const std::string& portText)
{
    const std::string kind = portText.substr(0, 2);
    int index = 0;
    int size = 0;
    if (std::sscanf(portText.c_str() + 2, ":%d:%d", &index, &size) != 2) {
        return false;
    }
    auto port = make<quench_cache::PortInfo>(model, "quench_cache.port_info");
    const bool audio = kind[0] == 'a';
    port->setName(utf8(portText));
    port->setIndex(index);
    port->setIsInput(kind[1] == 'i');
    port->setKind(audio ? &quench_cache::PortKind::AUDIO : &quench_cache::PortKind::EVENT);
    port->setChannelCount(audio ? size : 1);
    port->setEventSize(audio ? 0 : size);
    if (kind == "ai") {
        entry.insertIntoAudioInputs(port.get(), entry.getAudioInputsCount());
    } else if (kind == "ao") {
        entry.insertIntoAudioOutputs(port.get(), entry.getAudioOutputsCount());
    } else if (kind == "ei") {
        entry.insertIntoEventInputs(port.get(), entry.getEventInputsCount());
    } else if (kind == "eo") {
        entry.insertIntoEventOutputs(port.get(), entry.getEventOutputsCount());
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s ENTRY IR PREFIX RATE BLOCK [PORT...]\n", argv[0]);
        return 2;
    }
    const SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    quench::registerQuenchTestModule(*model);
    const std::string ir = argv[2];
    SmartPtr<orrery::core::ModelObject> written;
    if (ir == "-") {
        written = make<quench_cache::PortInfo>(*model, "quench_cache.port_info");
    } else {
        std::ifstream file(ir);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", ir.c_str());
            return 1;
        }
        std::ostringstream text;
        text << file.rdbuf();
        auto entry = make<quench_cache::QuenchCompilerCacheEntry>(*model, "quench_cache.quench_compiler_cache_entry");
        const std::string prefix = argv[3];
        entry->setLlvmIr(utf8(text.str()));
        entry->setConstructorSymbol(utf8(prefix + "_ctor"));
        entry->setDestructorSymbol(utf8(prefix + "_dtor"));
        entry->setStartSymbol(utf8(prefix + "_start"));
        entry->setSizeofSymbol(utf8(prefix + "_sizeof"));
        entry->setProcessSymbol(utf8(prefix + "_process"));
        entry->setName(utf8(prefix));
        entry->setIsPolyphonic(false);
        entry->setSampleRate(std::stoi(argv[4]));
        entry->setBlockSize(std::stoi(argv[5]));
        entry->setIsInputConnected({});
        entry->setIsOutputConnected({});
        for (int k = 6; k < argc; ++k) {
            if (!addPort(*model, *entry, argv[k])) {
                std::fprintf(stderr, "malformed port %s\n", argv[k]);
                return 2;
            }
        }
        written = entry;
    }
    const std::string path = argv[1];
    orrery::core::CompactBinaryObjectOutput output(base::core::LocalFileSystem::INSTANCE.createOutputStream(
        base::core::LocalFileSystem::getAbsolutePath(utf8(path)), nullptr));
    orrery::core::writeObject(*written, output, *orrery::core::WriteOptions::DEFAULT);
    output.close();
    return ::chmod(path.c_str(), 0644) == 0 ? 0 : 1;
}
