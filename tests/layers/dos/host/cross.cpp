// A backend that reaches into another backend.
#include "dos/fat/fat_volume.h"
