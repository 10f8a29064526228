# The set-up and every job of the project. `make demo` converts the sample, `make check` tests.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all build demo check bench fuzz install uninstall clean

all: build

build:
	@tools/install-deps build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) --target reelout

# The run writes record 0 of its input back, so it converts a copy of the sample.
demo: build
	@mkdir -p $(BUILD)/demo
	cp examples/MOVIE.DAT $(BUILD)/demo/MOVIE.DAT
	$(BUILD)/reelout $(BUILD)/demo/MOVIE.DAT $(BUILD)/MOVIE.DBF
	@echo "The table is $(BUILD)/MOVIE.DBF ($$(stat -c %s $(BUILD)/MOVIE.DBF) bytes)."

# Every test twice: in the Release build (with static analysis) and under ASan and UBSan.
check:
	@tools/install-deps check
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=ON
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELOUT_TESTS=ON -DREELOUT_SANITIZE=ON
	cmake --build $(BUILD)-asan
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# Prints figures; nothing here asserts a time.
bench:
	@tools/install-deps bench
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=OFF -DREELOUT_BENCH=ON
	cmake --build $(BUILD)-bench
	python3 bench/run_bench.py $(BUILD)-bench/reelout .
	$(BUILD)-bench/reelout_bench --benchmark_min_time=0.2

# libFuzzer on whole conversions, FUZZ_SECONDS for each fuzzer: the plain one, then the one that
# makes a system call fail. Corpora, crash files and scratch files stay in $(BUILD)-fuzz.
FUZZ_DIR = $(BUILD)-fuzz
FUZZ_FLAGS = -max_total_time=$(FUZZ_SECONDS) -timeout=20 -print_final_stats=1
fuzz:
	@tools/install-deps fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DREELOUT_FUZZ=ON
	cmake --build $(FUZZ_DIR) --target reelout_fuzz reelout_fuzz_faults
	rm -rf $(FUZZ_DIR)/seeds $(FUZZ_DIR)/tmp
	python3 fuzz/make_seeds.py examples/MOVIE.DAT $(FUZZ_DIR)/seeds
	mkdir -p $(FUZZ_DIR)/tmp $(FUZZ_DIR)/crashes $(FUZZ_DIR)/corpus/plain $(FUZZ_DIR)/corpus/faults
	TMPDIR=$(abspath $(FUZZ_DIR)/tmp) $(FUZZ_DIR)/reelout_fuzz $(FUZZ_FLAGS) -max_len=12000 \
	  -artifact_prefix=$(FUZZ_DIR)/crashes/plain- $(FUZZ_DIR)/corpus/plain $(FUZZ_DIR)/seeds/plain
	TMPDIR=$(abspath $(FUZZ_DIR)/tmp) $(FUZZ_DIR)/reelout_fuzz_faults $(FUZZ_FLAGS) -max_len=12003 \
	  -artifact_prefix=$(FUZZ_DIR)/crashes/faults- $(FUZZ_DIR)/corpus/faults $(FUZZ_DIR)/seeds/faults
	@rmdir $(FUZZ_DIR)/tmp || { echo "fuzz: a fuzzer left scratch files behind" >&2; exit 1; }

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/reelout $(DESTDIR)$(PREFIX)/share/man/man1/reelout.1

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz
