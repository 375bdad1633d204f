// quench/JitProgram.h — one Quench program as the JIT takes it: the intermediate code, the names of its entry
// points and its ports, as plain data. The Quench atom copies them out of its compiler-cache entry, so the
// runtime never depends on the document model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quench {

struct JitPort {
    /// The engine's port index.
    std::int32_t index = 0;
    std::int32_t channelCount = 0;
    /// Bytes per event (event ports).
    std::int32_t eventSize = 0;
    bool isDoublePrecision = false;
};

struct JitProgram {
    /// LLVM intermediate code as text, UTF-8. The whole text identifies the program in the pool.
    std::string llvmIr;
    std::string constructorSymbol;
    std::string destructorSymbol;
    std::string startSymbol;
    std::string stopSymbol;
    std::string sizeofSymbol;
    std::string processSymbol;
    std::string initValueOutportsSymbol;
    /// Read only when isPolyphonic is set and monoSizeofSymbol is not empty.
    std::string monoConstructorSymbol;
    std::string monoDestructorSymbol;
    std::string monoSizeofSymbol;
    bool isPolyphonic = false;
    std::int32_t sampleRate = 0;
    std::int32_t blockSize = 0;
    bool parallelVoiceProcessing = false;
    std::vector<JitPort> audioInputs;
    std::vector<JitPort> audioOutputs;
    std::vector<JitPort> eventInputs;
    std::vector<JitPort> eventOutputs;
    /// Indexed by port index; the compile pads inputs with false and outputs with true.
    std::vector<bool> isInputConnected;
    std::vector<bool> isOutputConnected;
    /// Shown in the compile's log line.
    std::string name;
};

} // namespace quench
