// Word lists imported from CSV files.
#include <stdexcept>

#include "core/text/dictionary_csv.h"
#include "fuzz_support.h"

// The skipped_summary() call puts the report on skipped rows through the same input as the parser.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    talvix::dictionary_csv::from_csv(talvix::fuzz::text(data, size)).skipped_summary();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
