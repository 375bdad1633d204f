// engine/audio_io/tests/JackLibraryFailures.h — JACK client libraries that cannot serve, with the failure each
// gives: a file that is not there and the test's stub that lacks "jack_port_flags" (its path is
// JACK_STUB_LIBRARY, which the test's build defines relative to the test executable's folder).
#pragma once

#include "base/core/tests/BesideTestProgram.h"

#include <string>

namespace kst::preferences::testing {

struct JackLibraryFailure {
    std::string file;
    std::string failure;
};

inline const JackLibraryFailure JACK_LIBRARY_FAILURES[] = {
    {"libjack-not-installed.so.0", "Could not load dynamic library \"libjack-not-installed.so.0\""},
    {base::core::tests::besideTestProgram(JACK_STUB_LIBRARY), "Could not find symbol with name jack_port_flags"},
};

} // namespace kst::preferences::testing
