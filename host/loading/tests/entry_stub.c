/* Built with -m32 in the test setup: a 32-bit library that does export
 * GuitarAirMixerProc, so that only its architecture is wrong. */
void GuitarAirMixerProc(void) {}
