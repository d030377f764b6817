"""The file types that a folder's audio files are picked by, and those a
render into a folder keeps, kept once for this package and for airmix:
airmix's build writes its table from this file (tools/airmix/audio_types.py).
Only plain literals, so that it reads alone."""

# The types libsndfile reads, in lower case and without the dot.
READ_EXTENSIONS = ("wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus", "au", "snd", "caf", "w64", "rf64",
                   "mp3")

# The types a file rendered into a folder keeps its extension in; any other
# input is written as .wav.
WRITTEN_EXTENSIONS = ("wav", "aif", "aiff", "flac")
