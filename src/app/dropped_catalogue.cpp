#include "app/dropped_catalogue.h"

#include <cstring>

#include "platform/command_line.h"

#ifdef _WIN32
#include "platform/process_win32.h"
#endif

namespace {

// A Windows command text holds at most 32767 UTF-16 units, each at most 3 bytes of UTF-8.
constexpr std::size_t kLongestPath = 3 * 32767;
constexpr char kTableExtension[] = ".DBF";
char table[kLongestPath + sizeof kTableExtension];

}  // namespace

const char* droppedCatalogueTable() {
#ifdef _WIN32
  if (argumentCount() == 1 && onConsoleOfItsOwn()) return tableBeside(argument(1));
#endif
  return nullptr;
}

const char* tableBeside(const char* catalogue) {
  std::size_t length = std::strlen(catalogue);
  if (length > kLongestPath) return nullptr;
  std::size_t stem = length;  // where the extension of the last part starts, if it has one
  for (std::size_t i = 0; i < length; ++i) {
    if (catalogue[i] == '\\' || catalogue[i] == '/') stem = length;
    if (catalogue[i] == '.') stem = i;
  }
  std::memcpy(table, catalogue, stem);
  std::memcpy(table + stem, kTableExtension, sizeof kTableExtension);
  return table;
}
