/* A shared library that is not a GuitarAirMixer library: the loader test
 * checks that a missing GuitarAirMixerProc is reported plainly. */
int air_test_something_else(void) { return 42; }
