/*
 * Holds one table that ties each command's name, synopsis lines, summary and examples to the
 * function that runs it. docs.cpp builds the man page and the shell completions from the same
 * rows, so a text changed here changes there too. That code relies on the shape of the texts:
 * newlines in a summary are only hand wrapping, its part before the first full stop and space
 * becomes the zsh description, and an example splits at its first space, hash, space into command
 * and remark.
 */
#include "commands/commands.h"

namespace airmix {

const std::vector<Command>& commands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it. The order of the rows is the order in which the man
    // page and the completions list the commands.
    static const std::vector<Command> table = {
        {"render",
         {"render IN OUT [options]", "render IN... --out-dir DIR [options]"},
         "Renders IN (mono or stereo; WAV, AIFF, FLAC, OGG and what else libsndfile reads) to OUT (.wav, .aiff or\n"
         ".flac), ambience tail included. - reads standard input or writes standard output (AU by default, which\n"
         "sox, ffmpeg and soundfile read from a pipe). Several inputs or folders go to --out-dir, spread over the\n"
         "cores; one that fails does not stop the others.",
         {"airmix render guitar.wav guitar-hall.wav -p hall-air # the hall-air preset",
          "airmix render dry.flac wet.flac -s decay=2.5 -s wet=-6 # two settings changed from studio",
          "airmix render takes/ -o rendered/ # every audio file in takes/, into rendered/",
          "sox in.wav -t au - | airmix render - - | sox - out.wav # through pipes on both sides"},
         run_render},
        {"demo",
         {"demo [OUT.wav] [options]"},
         "Synthesises a clean-guitar phrase and renders it with the default preset; writes OUT (default\n"
         "airmix-demo.wav) and the dry phrase beside it (OUT-dry.wav).",
         {"airmix demo # airmix-demo.wav and airmix-demo-dry.wav here"},
         run_demo},
        {"ir",
         {"ir [options]"},
         "The wet impulse response of a preset: its figures, and a plot or a file.",
         {"airmix ir -p hall-air --plot hall.png # the figures and a picture of the response",
          "airmix ir -s decay=1.2 -r 44100 --wav ir.wav # a response to load in a convolver"},
         run_ir},
        {"analyze",
         {"analyze [--table] FILE..."},
         "The same measures as ir, of impulse responses in files (impulse at the first frame, at most 60 s read);\n"
         "the level and loudness of any file, and a note for one that does not look like an impulse response.",
         {"airmix analyze ir.wav # the measures of one response",
          "airmix analyze --table a.wav b.wav # one Markdown table, a column per file"},
         run_analyze},
        {"presets", {"presets"}, "The presets and every setting with its range.", {}, run_presets},
        {"libraries",
         {"libraries [options]"},
         "The libraries, whether each loads here, and which one auto picks and why.",
         {},
         run_libraries},
    };
    return table;
}

}  // namespace airmix
