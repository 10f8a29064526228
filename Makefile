# The set-up and every job of the project. `make demo` converts the sample, `make check` tests.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all build demo check cross-check bench fuzz package package-deb install uninstall clean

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
	@$(MAKE) --no-print-directory cross-check

# The program built for s390x (big-endian) and aarch64, run under qemu-user on the sample, random
# catalogues and early stops: table, console, exit status and catalogue the same as the native run.
cross-check: build
	@tools/install-deps cross
	tools/cross-check $(BUILD)/reelout $(BUILD)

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

# Every package. The Windows zip joins the Debian package here, as its own target.
package: package-deb

package-deb: build
	@tools/install-deps package
	cmake --build $(BUILD) --target reelout_debian_files
	rm -f $(BUILD)/reelout_*.deb
	cd $(BUILD) && cpack -G DEB
	@deb=$$(ls $(abspath $(BUILD))/reelout_*.deb) && tools/check-package "$$deb" . && \
	  echo "The Debian package is $$deb."

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/reelout $(DESTDIR)$(PREFIX)/share/man/man1/reelout.1

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-s390x $(BUILD)-aarch64
