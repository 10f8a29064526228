// The one job: the catalogue at the input path into a table at the output path.
#pragma once
#include <string_view>

// Returns only after a completed conversion; every other end of a run ends the process inside it.
void runConversion(std::string_view inputPath, std::string_view outputPath);
