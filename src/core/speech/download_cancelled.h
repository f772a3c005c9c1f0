#pragma once
// Raised by downloads that stopped because their caller set the cancel flag.

#include <stdexcept>

namespace talvix {

class DownloadCancelled : public std::runtime_error {
 public:
  DownloadCancelled() : std::runtime_error("download cancelled") {}
};

}  // namespace talvix
