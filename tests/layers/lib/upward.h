// The shared library may use the platform layer, not a program.
#include "dos/dos.h"
#include "zlist/zlist.h"
