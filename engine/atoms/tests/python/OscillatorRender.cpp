// Renders the classic oscillator for the numpy checks beside this file and writes raw native floats to standard
// output. "tables" writes the pitch ratios, their reciprocals and the step table; otherwise the arguments are
// frames and key=value settings (rate, block, voices, pitch, pitch_end, shape, sub, width1, width2, sync,
// detune, reset (a frame, repeatable), outport, seed) and the output is the interleaved rendering.
#include "engine/atoms/tests/ClassicOscillatorRig.h"

#include "engine/dsp/SharedConstants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// True only if all the floats were accepted. Output may still sit in the stream's buffer, so
// callers also flush before they report success.
bool write(const float* values, std::size_t count)
{
    return std::fwrite(values, sizeof(float), count, stdout) == count;
}

// Writes the three tables back to back with no header or separator, so the reader must know their
// lengths and this order. The first failed write skips the rest and gives exit code 1.
int writeTables()
{
    using engine::SharedConstants;
    const bool written =
        write(SharedConstants::pitchRatios(), SharedConstants::PITCH_RATIOS) &&
        write(SharedConstants::inversePitchRatios(), SharedConstants::PITCH_RATIOS) &&
        write(SharedConstants::oscillatorSincTable(),
              std::size_t{SharedConstants::OSCILLATOR_SINC_ROWS} * SharedConstants::OSCILLATOR_SINC_ROW_FLOATS);
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

// Exits with 2 for bad arguments, 1 if the output could not be written and 0 otherwise. All
// settings are parsed before rendering, so a bad one leaves standard output empty.
int main(int argc, char** argv)
{
    // Tested first, because as a frame count the word would parse as 0.
    if (argc > 1 && std::strcmp(argv[1], "tables") == 0) {
        return writeTables();
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s tables | frames [key=value]...\n", argv[0]);
        return 2;
    }
    using kst::common_atoms::tests::OscillatorSettings;
    OscillatorSettings settings;
    // Maps each key to the float member it sets; a new float setting needs only a row here.
    const struct {
        const char* key;
        float OscillatorSettings::*member;
    } floats[] = {{"pitch", &OscillatorSettings::pitch},   {"pitch_end", &OscillatorSettings::pitchEnd},
                  {"shape", &OscillatorSettings::shape},   {"sub", &OscillatorSettings::sub},
                  {"width1", &OscillatorSettings::width1}, {"width2", &OscillatorSettings::width2},
                  {"sync", &OscillatorSettings::sync},     {"detune", &OscillatorSettings::detune}};
    const std::uint64_t frames = std::strtoull(argv[1], nullptr, 10);
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not a setting: %s\n", argv[i]);
            return 2;
        }
        const std::string key = argument.substr(0, equals);
        // Points into argv just past the equals sign: for "pitch=60" equals is 5 and value is
        // "60".
        const char* value = argv[i] + equals + 1;
        // Parsed for every key but used only by the integer ones; rate, reset and the floats parse
        // the text themselves.
        const auto number = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
        bool known = true;
        if (key == "rate") {
            settings.sampleRate = std::strtod(value, nullptr);
        } else if (key == "block") {
            settings.blockFrames = static_cast<std::uint32_t>(number);
        } else if (key == "voices") {
            settings.voices = number;
        } else if (key == "reset") {
            // Repeats add up in the order given, whereas for other keys the last one wins.
            settings.resetFrames.push_back(std::strtoull(value, nullptr, 10));
        } else if (key == "outport") {
            // Read in base 10, so a code such as 0x8014 is passed as 32788.
            settings.outportCode = number;
        } else if (key == "seed") {
            settings.seed = static_cast<std::uint32_t>(number);
        } else {
            known = false;
            for (const auto& entry : floats) {
                if (key == entry.key) {
                    // The dot binds tighter than the member pointer operator, so entry.member is
                    // looked up first and then applied to settings.
                    settings.*entry.member = std::strtof(value, nullptr);
                    known = true;
                }
            }
        }
        if (!known) {
            std::fprintf(stderr, "unknown setting: %s\n", key.c_str());
            return 2;
        }
    }
    // The whole rendering is held in memory and written in one go.
    const std::vector<float> samples = kst::common_atoms::tests::renderOscillator(settings, frames);
    return write(samples.data(), samples.size()) && std::fflush(stdout) == 0 ? 0 : 1;
}
