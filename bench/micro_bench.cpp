// The inner loop, per row: converting a movie record and writing its row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/row_batch.h"
#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/console.h"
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

// A batch of rows and the check that follows it, as a run writes them; the titles go to the null
// device, as a run's console to a file would.
void BM_WriteRowBatch(benchmark::State& state) {
  static RecordFile file;
  static RowBatch batch;
  int console = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  bindPath(file, "/dev/null");
  createFile(file, 1);
  startBatch(batch, file);
  const std::uint8_t title[] = {'T', 'i', 't', 'l', 'e'};
  for (auto _ : state) {
    if (!hasRoom(batch, sizeof title)) storeRows(batch);
    std::memset(rowColumns(addRow(batch, title, sizeof title)).data(), 'r', kRowWidth);
    benchmark::DoNotOptimize(takeIoError());
  }
  storeRows(batch);
  closeFile(file);
  finishConsole();
  dup2(console, 1);
  close(console);
  close(null);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRowBatch);

}  // namespace

BENCHMARK_MAIN();
