#pragma once
// One named logger per module, all writing through one sink on standard error as
// "HH:MM:SS [LEVEL] name: message".

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace talvix::log {

// Sets the level of every logger, existing and future: INFO, or DEBUG when verbose.
void setup_logging(bool verbose);

// The logger for a dotted module path such as "talvix.core.pipeline"; made on first use.
std::shared_ptr<spdlog::logger> get(const std::string& name);

}  // namespace talvix::log
