/* A second C unit including the public header: its definitions must not clash with the
 * first's, and both must name the same object. */
#include <windows.h>

#include "tarvelo/isonrelsetting.h"
#include "dsfilter/public_header_clients.h"

const GUID* c99_second_unit_clsid(void) { return &CLSID_TarveloResampler; }
