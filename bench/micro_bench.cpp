// The inner loop, per row: converting a movie record and writing its row.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/pending_io_error.h"
#include "platform/record_file.h"

namespace {

MovieRecord sampleMovie() {
  MovieRecord movie;
  for (std::size_t i = 0; i < sizeof movie; ++i) {
    reinterpret_cast<std::uint8_t*>(&movie)[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return movie;
}

void BM_ConvertMovieRecord(benchmark::State& state) {
  MovieRecord movie = sampleMovie();
  HeaderRecord header;
  std::memset(&header, 'h', sizeof header);
  std::uint8_t row[kRowWidth];
  for (auto _ : state) {
    convertMovieRecord(movie, header, row);
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertMovieRecord);

[[noreturn]] void heldRowFailed(IoErrorCode) { std::abort(); }

// A row and the check that follows it, rows held across checks as in a run.
void BM_WriteRowAndTake(benchmark::State& state) {
  static RecordFile file;
  bindPath(file, "/dev/null");
  createFile(file, 1);
  holdRows(file, heldRowFailed);
  DbfWriter writer{file, {}};
  std::uint8_t row[kRowWidth];
  std::memset(row, 'r', sizeof row);
  for (auto _ : state) {
    writeRow(writer, row);
    benchmark::DoNotOptimize(takeIoError());
  }
  endHoldingRows(file);
  closeFile(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRowAndTake);

}  // namespace

BENCHMARK_MAIN();
