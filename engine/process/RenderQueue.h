// engine/process/RenderQueue.h — renders a project's queued rendering tasks offline, each once, inside the
// document's "ask_engine_to_process_render_queue": the audio thread lets go of the project, the document thread
// runs the engine block by block into each task's outputs, and the front end hears of every task's start and end
// and of each output that could not be written.
//
// Document thread, inside that one action; the front end sees the progress through flushed changes.
#pragma once

namespace kst::core {

class KestrelDocument;

/// Renders every task of the document's "queued_rendering_tasks" not rendered before. A task that renders in
/// real time finishes unsuccessfully: this engine renders offline only.
void processRenderQueue(KestrelDocument& document);

/// Makes processRenderQueue the documents' render-queue handler; once at start-up.
void installRenderQueue() noexcept;

} // namespace kst::core
