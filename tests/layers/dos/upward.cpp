// A platform file that reaches up into the shared library: the layer check
// must refuse it.
#include "dos/dos.h"
#include "lib/text.h"
