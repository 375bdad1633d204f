// bench/NoteProcessorsBenchReference.h — plain loops of the same math as the envelope, the note voice expander's
// voice rendering and the converter stages, the yardstick of NoteProcessorsBench: compiled at -O3 in a
// translation unit of their own, over plain arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::reference {

/// The envelope's one-pole steps (attack, decay to sustain, release by gate), four interpolated samples each.
/// state holds the level, the previous level and the previous output.
void envelope(float* out, std::size_t frames, float attack, float decay, float sustain, float release, bool gate,
              float state[3]);
/// voices voices of frames frames: the pitch ramp plus the glide, and the pitch minus the key.
void voicePitch(float* pitch, float* pitchMinusKey, std::size_t voices, std::size_t frames, float* ramp,
                const float* increment, float* glide, const float* target, float step, float key);
/// Mono to stereo and stereo to mono (the mean).
void monoToStereo(const float* in, float* out, std::size_t frames);
void stereoToMono(const float* in, float* out, std::size_t frames);
/// Stereo at twice the rate to stereo: the mean of each frame pair.
void downsampleStereo(const float* in, float* out, std::size_t outFrames);

} // namespace bench::reference
