// engine/process/TestRender.h — renders the running project into one WAVE file for automated tests, inside the
// document's "ask_engine_to_render_for_test": the front end positions and starts the transport, and the document
// thread then renders callback after callback on the dummy "testing" device, capturing its outputs, until the
// transport has passed the end. The front end hears "engine_finished_test_rendering" whatever happened.
//
// Document thread, inside that one action.
#pragma once

#include "base/core/String.h"

namespace kst::core {

class KestrelDocument;

/// Renders into outputFile (absolute, or relative to the project directory) until the block in which the
/// transport passes endBeatTime, or stops, or the engine's ending has begun (EngineEnding), and then tells the
/// front end. An empty outputFile renders nothing;
/// a file that cannot be written, an end that is not a position, or an engine that is not on the running
/// "testing" device renders nothing either, with a line on the error stream.
void renderForTest(KestrelDocument& document, const base::core::String& outputFile, double endBeatTime);

/// Makes renderForTest the documents' test-render handler; once at start-up.
void installTestRender() noexcept;

} // namespace kst::core
