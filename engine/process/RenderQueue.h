// engine/process/RenderQueue.h — renders a project's queued rendering tasks, each once, inside the document's
// "ask_engine_to_process_render_queue": offline, the audio thread lets go of the project and the document thread
// runs the engine block by block into each task's outputs; in real time, the running device plays each task's
// range while a bounce records it and the document thread waits. The front end hears of every task's start and
// end and of each output that could not be written.
//
// Document thread, inside that one action; the front end sees the progress through flushed changes.
#pragma once

namespace kst::core {

class KestrelDocument;

/// Renders every task of the document's "queued_rendering_tasks" not rendered before: all of them in real time
/// when one of them asks for it, otherwise all offline.
void processRenderQueue(KestrelDocument& document);

/// Makes processRenderQueue the documents' render-queue handler; once at start-up.
void installRenderQueue() noexcept;

} // namespace kst::core
