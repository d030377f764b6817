"""Writes airmix's table of audio file types (audio_types.h) from the Python
package's, so that both pick a folder's audio files, and name what they
render into a folder, by the one list.

    audio_types.py <python/guitar_air_mixer/_audio_types.py> <audio_types.h>
"""
import runpy
import sys


def main(source, header):
    types = runpy.run_path(source)

    def listed(name):
        return ", ".join(f'"{e}"' for e in types[name])

    with open(header, "w") as f:
        f.write("// Written by tools/airmix/audio_types.py from python/guitar_air_mixer/_audio_types.py.\n"
                "#pragma once\n\n"
                f"#define AIRMIX_AUDIO_EXTENSIONS {listed('READ_EXTENSIONS')}\n"
                f"#define AIRMIX_WRITTEN_EXTENSIONS {listed('WRITTEN_EXTENSIONS')}\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
