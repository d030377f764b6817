/* A host linked with the static designer: opens the library for this
 * processor with air_load_auto(), or with air_load_auto_from(FOLDER) when
 * given one, and prints its path (exit 0) or the loader's sentence on
 * stderr (exit 1). static_loader_test.sh starts it in the ways a user
 * would. */
#include <stdio.h>

#include "GuitarAirMixer/designer.h"

int main(int argc, char** argv) {
    AirLibrary* library = NULL;
    char error[1024];
    const int status = argc > 1 ? air_load_auto_from(argv[1], &library, NULL, error, sizeof error)
                                : air_load_auto(&library, NULL, error, sizeof error);
    if (status != AIR_OK) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    printf("%s\n", air_library_path(library));
    air_library_close(library);
    return 0;
}
