// A whole conversion of arbitrary catalogue bytes, checked for what must hold of every run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string catalogue(reinterpret_cast<const char*>(data), size);
  checkAnyRun(catalogue, convert(catalogue, nullptr, nullptr));
  return 0;
}
