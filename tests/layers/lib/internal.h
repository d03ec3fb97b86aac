// The shared library reaching into dos/'s own headers.
#include "dos/drive.h"
