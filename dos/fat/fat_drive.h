// A FAT volume seen as a DOS drive (image files: MakeImageDrive).
#pragma once

#include <memory>

#include "dos/disk/disk.h"
#include "dos/drive.h"

namespace zepho::dos::fat {

// A drive of the FAT volume on `disk`: the whole disk, or partition 1 to 4
// of its partition table (0: the whole disk, else its first FAT partition).
std::unique_ptr<Drive> MakeDiskDrive(std::shared_ptr<disk::Disk> disk, int partition);

}  // namespace zepho::dos::fat
