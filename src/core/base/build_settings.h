#pragma once
// Settings chosen when the program is built (the TALVIX_* CMake cache variables). Each text
// can be overridden at run time by the environment variable of the same name, which is how
// tests reach loopback servers. The values live in one generated source file, so that builds
// that differ only in them share every other compilation.

#include <string>

namespace talvix::build_settings {

std::string update_server();
std::string website();
std::string groq_host();
std::string package_index();
std::string sentry_dsn();
// Semicolon-separated.
std::string vendor_token_prefixes();
// Where the package installed its data files; empty in a development build.
std::string data_dir();
extern const bool PACKAGED_BUILD;

}  // namespace talvix::build_settings
