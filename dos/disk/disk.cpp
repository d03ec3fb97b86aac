/*
 * Gives Disk's virtual destructor its one out-of-line definition.
 */
#include "dos/disk/disk.h"

namespace zepho::dos::disk {

Disk::~Disk() = default;

}  // namespace zepho::dos::disk
