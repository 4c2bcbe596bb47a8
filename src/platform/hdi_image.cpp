// Hard-disk .hdi images: the eight words of the .fdi header with a drive type of 0, then the
// linear disk (fdi_image.hpp), whose physical sector 1 holds the partition table.
#include "platform/fdi_image.hpp"

namespace platform {

DiskOpening open_hdi_disk(HostFile& file) {
  return open_hard_disk_with_fdi_header(file, ImageFormat::hdi, ".hdi");
}

}  // namespace platform
