# The set-up and every job of the project. `make demo` converts the sample, `make check` tests.
# demo, check, cross-check, bench, fuzz, package and web first install what they need that is missing
# (tools/install-deps); build, install and uninstall use what is there and install no package.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
GENERATOR ?= $(if $(shell command -v ninja),Ninja,Unix Makefiles)

# cmake -S . -B DIR OPTIONS; a directory configured before keeps its generator, as CMake insists.
configure = cmake -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)") $(2)
WINDOWS_BUILD ?= $(BUILD)-windows
# The page: the program built by emscripten in WASM_BUILD, the page itself in WEB_DIR; the page's
# tests and benchmark get puppeteer-core (package.json, lock file) in NODE_DIR.
WASM_BUILD ?= $(BUILD)-wasm
WEB_DIR ?= $(BUILD)-web
NODE_DIR ?= $(BUILD)-node
# What check-web leaves to look at: pictures of the result at a phone's width and a desktop's.
WEB_CHECK_DIR ?= $(BUILD)-check-web
# What the page bundles from npm (web/package.json, lock file): the zip library, in PAGE_LIB_DIR.
PAGE_LIB_DIR ?= $(BUILD)-page-lib
ZIP_LIBRARY = $(abspath $(PAGE_LIB_DIR))/node_modules/@zip.js/zip.js/dist/zip.min.js
# Debian's emscripten: its JavaScript tools find their modules here whichever node runs them, and
# its own prebuilt cache is used (an EM_CACHE of the caller's would be built anew, or be stale).
emscripten_env = env -u EM_CACHE NODE_PATH=/usr/share/nodejs

.PHONY: all build demo check cross-check check-windows check-wine-e2e check-web web web-node bench
.PHONY: page-lib
.PHONY: bench-web fuzz lint-js package package-deb package-page check-reproducible
.PHONY: package-windows install uninstall clean

all: build

build:
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release)
	cmake --build $(BUILD) --target reelout

# The run writes record 0 of its input back, so it converts a copy of the sample.
demo:
	@tools/install-deps build
	@$(MAKE) --no-print-directory build
	@mkdir -p $(BUILD)/demo
	cp examples/MOVIE.DAT $(BUILD)/demo/MOVIE.DAT
	$(BUILD)/reelout $(BUILD)/demo/MOVIE.DAT $(BUILD)/MOVIE.DBF
	@echo "The table is $(BUILD)/MOVIE.DBF ($$(stat -c %s $(BUILD)/MOVIE.DBF) bytes)."

# One build's tests, with TMPDIR on a fresh directory of their own: a test that leaves anything
# there fails the run. The directory is open to all, as the tests' unprivileged children need.
define run_tests
@tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/reelout-check-XXXXXX") && chmod 755 "$$tmp" && \
	echo "TMPDIR=$$tmp ctest --test-dir $(1) --output-on-failure -j $(JOBS)" && \
	status=0 && { TMPDIR="$$tmp" ctest --test-dir $(1) --output-on-failure -j $(JOBS) || status=$$?; } && \
	left=$$(ls -A "$$tmp") && rm -rf "$$tmp" && \
	if [ -n "$$left" ]; then echo "make check: the tests left in TMPDIR:" $$left >&2; exit 1; fi && \
	exit $$status
endef

# Every test three times, every warning an error: a Release build (with static analysis), under
# ASan and UBSan, and built by clang; the cross builds and the Windows build; the release files
# built twice, apart; then the tree must hold no file the run left behind.
check:
	@tools/install-deps check
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=ON -DREELOUT_WERROR=ON)
	cmake --build $(BUILD)
	$(call run_tests,$(BUILD))
	$(call configure,$(BUILD)-asan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELOUT_TESTS=ON -DREELOUT_SANITIZE=ON -DREELOUT_WERROR=ON)
	cmake --build $(BUILD)-asan
	$(call run_tests,$(BUILD)-asan)
	$(call configure,$(BUILD)-clang,-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DREELOUT_TESTS=ON -DREELOUT_WERROR=ON)
	cmake --build $(BUILD)-clang
	$(call run_tests,$(BUILD)-clang)
	@$(MAKE) --no-print-directory cross-check
	@$(MAKE) --no-print-directory check-windows
	tools/lint --windows $(WINDOWS_BUILD)
	@$(MAKE) --no-print-directory check-wine-e2e
	@$(MAKE) --no-print-directory check-web
	tools/lint --web $(WASM_BUILD)
	@$(MAKE) --no-print-directory lint-js
	@$(MAKE) --no-print-directory check-reproducible
	tools/check-tree

# The program built for s390x (big-endian) and aarch64, run under qemu-user on the sample, random
# catalogues and early stops: table, console, exit status and catalogue the same as the native run.
cross-check: build
	@tools/install-deps cross
	tools/cross-check $(BUILD)/reelout $(BUILD)

# reelout.exe and the unit tests cross-built with MinGW-w64, the tests run under Wine. The program
# is $(BUILD)-windows/reelout.exe.
check-windows:
	@tools/install-deps windows
	$(call configure,$(WINDOWS_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=ON -DREELOUT_WERROR=ON)
	cmake --build $(WINDOWS_BUILD)
	tools/wine-ctest $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# The end-to-end tests again, against reelout.exe under Wine (the ctest entries wine.*, in
# $(BUILD)-wine): the native test binary runs the exe through wine, with one prefix and one
# wineserver for all of them. Then the exe beside the native build on the sample and on random
# catalogues, byte for byte.
check-wine-e2e: build
	@tools/install-deps windows
	$(call configure,$(WINDOWS_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release)
	cmake --build $(WINDOWS_BUILD) --target reelout reelout_windows_helper
	$(call configure,$(BUILD)-wine,-DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=ON \
	  -DREELOUT_WINDOWS_PROGRAM=$(abspath $(WINDOWS_BUILD))/reelout.exe)
	cmake --build $(BUILD)-wine --target reelout_tests
	ctest --test-dir $(BUILD)-wine -L wine --output-on-failure -j $(JOBS)
	tools/cross-check --windows $(BUILD)/reelout $(WINDOWS_BUILD)/reelout.exe

# The page in $(WEB_DIR)/: one index.html that holds everything, to host anywhere or open from disk.
web: page-lib
	$(emscripten_env) emcmake $(call configure,$(WASM_BUILD),-DCMAKE_BUILD_TYPE=Release -DREELOUT_WERROR=ON \
	  -DREELOUT_ZIP_LIBRARY=$(ZIP_LIBRARY))
	$(emscripten_env) cmake --build $(WASM_BUILD) --target reelout_page
	rm -rf $(WEB_DIR)
	mkdir -p $(WEB_DIR)
	cp $(WASM_BUILD)/page/index.html $(WEB_DIR)/index.html
	@echo "The page is $(WEB_DIR)/index.html ($$(stat -c %s $(WEB_DIR)/index.html) bytes)."

# The page's zip library as web/package-lock.json pins it, without install scripts.
page-lib:
	@tools/install-deps web
	@mkdir -p $(PAGE_LIB_DIR)
	cp web/package.json web/package-lock.json $(PAGE_LIB_DIR)/
	cd $(PAGE_LIB_DIR) && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

# puppeteer-core as the lock file says, without its install scripts; it downloads no browser.
web-node:
	@tools/install-deps web
	@mkdir -p $(NODE_DIR)
	cp tests/web/package.json tests/web/package-lock.json $(NODE_DIR)/
	cd $(NODE_DIR) && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

# The page in Chromium, Firefox ESR and WebKitGTK (REELOUT_ENGINES may name fewer), served from
# 127.0.0.1 and opened from disk, beside the native build on the same catalogues: table, console
# text and status byte for byte; the files taken by clicking their links; the CSV and the preview
# against dbfread, the workbook through openpyxl and LibreOffice (and the workbook builder on its
# own in node first). TMPDIR is fresh, and must be empty again afterwards; the pictures of the
# result in each engine go into $(WEB_CHECK_DIR).
check-web: build web web-node
	@rm -rf $(WEB_CHECK_DIR) && mkdir -p $(WEB_CHECK_DIR)
	@tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/reelout-web-XXXXXX") && \
	status=0 && { TMPDIR="$$tmp" REELOUT_PAGE=$(abspath $(WEB_DIR))/index.html \
	  REELOUT_OUTPUT_DIR=$(abspath $(WEB_CHECK_DIR)) \
	  REELOUT_NATIVE=$(abspath $(BUILD))/reelout REELOUT_NODE_DIR=$(abspath $(NODE_DIR)) \
	  REELOUT_ZIP_LIBRARY=$(ZIP_LIBRARY) node --test --test-concurrency=1 tests/web/worker_test.mjs \
	    tests/web/xlsx_test.mjs tests/web/page_test.mjs || status=$$?; } && \
	left=$$(ls -A "$$tmp") && rm -rf "$$tmp" && \
	if [ -n "$$left" ]; then echo "check-web: the tests left in TMPDIR:" $$left >&2; exit 1; fi && \
	exit $$status

# ESLint (its version in tools/eslint's lock file) on the page's scripts.
ESLINT_DIR ?= $(BUILD)-eslint
lint-js:
	@tools/install-deps web
	@mkdir -p $(ESLINT_DIR)
	cp tools/eslint/package.json tools/eslint/package-lock.json tools/eslint/eslint.config.mjs $(ESLINT_DIR)/
	cd $(ESLINT_DIR) && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
	REELOUT_SOURCE_DIR=$(CURDIR) $(ESLINT_DIR)/node_modules/.bin/eslint \
	  --config $(ESLINT_DIR)/eslint.config.mjs --max-warnings 0 web/

# Prints figures; nothing here asserts a time. The program as it was at BENCH_BASE is built from
# that commit's own files beside the current one, so that both are timed in the same run; the copy
# and the conversion run on a tmpfs and on the disk that holds the build.
BENCH_BASE ?= 2ea4c3f43b727742d2f733d9dbbf629f2b4d9954
BENCH_BASE_DIR = $(BUILD)-bench/base
bench:
	@tools/install-deps bench
	$(call configure,$(BUILD)-bench,-DCMAKE_BUILD_TYPE=Release -DREELOUT_TESTS=OFF -DREELOUT_BENCH=ON)
	cmake --build $(BUILD)-bench
	@if git rev-parse -q --verify '$(BENCH_BASE)^{commit}' >/dev/null; then \
	  if [ "$$(cat $(BENCH_BASE_DIR)/commit 2>/dev/null)" != '$(BENCH_BASE)' ]; then \
	    rm -rf $(BENCH_BASE_DIR) && mkdir -p $(BENCH_BASE_DIR)/src && \
	    git archive '$(BENCH_BASE)' | tar -x -C $(BENCH_BASE_DIR)/src && \
	    echo '$(BENCH_BASE)' >$(BENCH_BASE_DIR)/commit; fi && \
	  echo "make bench: reelout before, from $(BENCH_BASE), in $(BENCH_BASE_DIR)/build" && \
	  cmake -S $(BENCH_BASE_DIR)/src -B $(BENCH_BASE_DIR)/build -G "$(GENERATOR)" \
	    -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build $(BENCH_BASE_DIR)/build --target reelout >/dev/null; \
	else echo "make bench: $(BENCH_BASE) is not a commit of this clone: no figures from before"; \
	  rm -rf $(BENCH_BASE_DIR); fi
	python3 bench/run_bench.py $(BUILD)-bench/reelout $(BUILD)-bench/plain_converter \
	  $(BUILD)-bench/plain_copy . --disk $(BUILD)-bench \
	  $$([ -x $(BENCH_BASE_DIR)/build/reelout ] && echo --before $(BENCH_BASE_DIR)/build/reelout)
	$(BUILD)-bench/reelout_bench --benchmark_min_time=0.2
	@$(MAKE) --no-print-directory bench-web

# The 65,535-record catalogues (random and real-looking) converted in the page in each engine
# against the native run; then the workbook builder beside today's on the rows of both.
bench-web: build web web-node
	REELOUT_NODE_DIR=$(abspath $(NODE_DIR)) node bench/page_bench.mjs \
	  $(abspath $(WEB_DIR))/index.html $(abspath $(BUILD))/reelout
	REELOUT_NODE_DIR=$(abspath $(NODE_DIR)) node bench/xlsx_bench.mjs \
	  $(abspath $(BUILD))/reelout $(ZIP_LIBRARY)

# libFuzzer on whole conversions, FUZZ_SECONDS for each fuzzer: the plain one, then the one that
# makes a system call fail. Corpora, crash files and scratch files stay in $(BUILD)-fuzz.
FUZZ_DIR = $(BUILD)-fuzz
FUZZ_FLAGS = -max_total_time=$(FUZZ_SECONDS) -timeout=20 -print_final_stats=1
fuzz:
	@tools/install-deps fuzz
	$(call configure,$(FUZZ_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DREELOUT_FUZZ=ON)
	cmake --build $(FUZZ_DIR) --target reelout_fuzz reelout_fuzz_faults
	rm -rf $(FUZZ_DIR)/seeds $(FUZZ_DIR)/tmp
	python3 fuzz/make_seeds.py examples/MOVIE.DAT $(FUZZ_DIR)/seeds
	mkdir -p $(FUZZ_DIR)/tmp $(FUZZ_DIR)/crashes $(FUZZ_DIR)/corpus/plain $(FUZZ_DIR)/corpus/faults
	TMPDIR=$(abspath $(FUZZ_DIR)/tmp) $(FUZZ_DIR)/reelout_fuzz $(FUZZ_FLAGS) -max_len=12000 \
	  -artifact_prefix=$(FUZZ_DIR)/crashes/plain- $(FUZZ_DIR)/corpus/plain $(FUZZ_DIR)/seeds/plain
	TMPDIR=$(abspath $(FUZZ_DIR)/tmp) $(FUZZ_DIR)/reelout_fuzz_faults $(FUZZ_FLAGS) -max_len=12006 \
	  -artifact_prefix=$(FUZZ_DIR)/crashes/faults- $(FUZZ_DIR)/corpus/faults $(FUZZ_DIR)/seeds/faults
	@rmdir $(FUZZ_DIR)/tmp || { echo "fuzz: a fuzzer left scratch files behind" >&2; exit 1; }

# The release files in $(BUILD): the Debian package, the Windows zip and the page, each checked,
# and SHA256SUMS naming them. Every time inside them is tools/source-date-epoch's, so the same
# commit gives the same bytes (tools/check-reproducible).
VERSION = $(shell sed -n -E 's/^project.reelout VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
release_files = reelout_$(VERSION)_$(shell dpkg --print-architecture).deb \
  reelout-$(VERSION)-windows-x86_64.zip reelout-$(VERSION).html

package: package-deb package-windows package-page
	cd $(BUILD) && sha256sum $(release_files) > SHA256SUMS && sha256sum -c SHA256SUMS

package-deb: build
	@tools/install-deps package
	cmake --build $(BUILD) --target reelout_debian_files
	rm -f $(BUILD)/reelout_*.deb
	stamp=$$(tools/source-date-epoch) && cd $(BUILD) && umask 022 && \
	  SOURCE_DATE_EPOCH=$$stamp cpack -G DEB
	@deb=$$(ls $(abspath $(BUILD))/reelout_*.deb) && tools/check-package "$$deb" . $(BUILD) && \
	  echo "The Debian package is $$deb."

# The page as a release file: the same bytes as $(WEB_DIR)/index.html.
package-page: web
	@mkdir -p $(BUILD)
	cp $(WEB_DIR)/index.html $(BUILD)/reelout-$(VERSION).html
	@echo "The page is $(abspath $(BUILD))/reelout-$(VERSION).html."

# The last commit cloned twice and packaged in each, apart: the same release files, byte for byte.
check-reproducible:
	@tools/install-deps package
	tools/check-reproducible

# reelout-VERSION-windows-x86_64.zip in $(BUILD): reelout.exe, README.txt and LICENSE.txt, checked.
package-windows:
	@tools/install-deps windows
	$(call configure,$(WINDOWS_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release)
	cmake --build $(WINDOWS_BUILD) --target reelout
	tools/package-windows $(WINDOWS_BUILD) $(BUILD)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/reelout $(DESTDIR)$(PREFIX)/share/man/man1/reelout.1

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-clang $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-s390x \
	  $(BUILD)-aarch64 $(WINDOWS_BUILD) $(BUILD)-wine $(WASM_BUILD) $(WEB_DIR) $(NODE_DIR) \
	  $(PAGE_LIB_DIR) $(ESLINT_DIR) $(WEB_CHECK_DIR)
