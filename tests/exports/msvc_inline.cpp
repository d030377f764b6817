// What an optimising Microsoft-ABI compiler makes of the one inline member:
// it inlines append_hex_binary into the host and reads the table through the
// import of hexdigits, the library's exported constant. Compiled at -O2, so
// that the client imports all 62 names.
#include "text/fixed_string.h"

__attribute__((flatten)) void append_hex_inline(JNFixedStringBase& s, const unsigned char* data, unsigned int length) {
    s.append_hex_binary(data, length);
}
