# The set-up and every job of the project. `make demo` converts the sample, `make check` tests.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

WINDOWS_BUILD ?= $(BUILD)-windows

.PHONY: all build demo check check-wine-e2e bench fuzz package package-windows install uninstall \
  clean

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
	@$(MAKE) --no-print-directory check-wine-e2e

# The end-to-end tests again, against reelout.exe under Wine (the ctest entries wine.*, in
# $(BUILD)-wine): the native test binary runs the exe through wine, with one prefix and one
# wineserver for all of them.
check-wine-e2e:
	@tools/install-deps windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_BUILD) --target reelout reelout_windows_helper
	cmake -S . -B $(BUILD)-wine -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=ON \
	  -DREELOUT_WINDOWS_PROGRAM=$(abspath $(WINDOWS_BUILD))/reelout.exe
	cmake --build $(BUILD)-wine --target reelout_tests
	ctest --test-dir $(BUILD)-wine -L wine --output-on-failure -j $(JOBS)

# Prints figures; nothing here asserts a time.
bench:
	@tools/install-deps bench
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=OFF -DREELOUT_BENCH=ON
	cmake --build $(BUILD)-bench
	python3 bench/run_bench.py $(BUILD)-bench/reelout .
	$(BUILD)-bench/reelout_bench --benchmark_min_time=0.2

# libFuzzer on whole conversions, for FUZZ_SECONDS.
fuzz:
	@tools/install-deps fuzz
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DREELOUT_FUZZ=ON
	cmake --build $(BUILD)-fuzz --target reelout_fuzz
	python3 fuzz/make_seeds.py examples/MOVIE.DAT $(BUILD)-fuzz/seeds
	@mkdir -p $(BUILD)-fuzz/corpus
	$(BUILD)-fuzz/reelout_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=12000 -print_final_stats=1 $(BUILD)-fuzz/corpus $(BUILD)-fuzz/seeds

# Every package; the Windows zip is one of them.
package: package-windows

# reelout-VERSION-windows-x86_64.zip in $(BUILD): reelout.exe and README.txt, checked.
package-windows:
	@tools/install-deps windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_BUILD) --target reelout
	tools/package-windows $(WINDOWS_BUILD) $(BUILD)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/reelout $(DESTDIR)$(PREFIX)/share/man/man1/reelout.1

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz $(WINDOWS_BUILD) $(BUILD)-wine
