#include "dbf/code_tables.h"

void clampCode(std::uint8_t& code, std::uint8_t highest) {
  if (code == 0) code = highest;
  if (code > highest) code = 1;
}

std::string_view decodeCode(std::uint8_t& code, const CodeTable& table) {
  clampCode(code, table.highest);
  // Not substr: a clamped code is always in range, and substr would pull in the exception path.
  return {table.texts.data() + std::size_t{code - 1u} * table.width, table.width};
}
