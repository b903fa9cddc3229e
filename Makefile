# A thin front for CMake.  `make demo` decodes the bundled sample image and
# draws its tiles, `make test` builds and runs every test.  Both first check
# the Debian packages they need with scripts/deps (VARK_NO_DEPS=1 skips it).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
DEMO := $(BUILD)/demo

FUZZ_SECONDS ?= 45

# Runs a CMake build in build folder $(1) (extra arguments $(2)) with its
# output kept in $(1)/build.log, shown only when the build fails or warns.
quiet_build = echo "building in $(1)/ (log: $(1)/build.log)"; \
  cmake --build $(1) --parallel $(JOBS) $(2) > $(1)/build.log 2>&1 \
  || { $(call show_log,$(1)); echo "build failed (log: $(1)/build.log)"; exit 1; }; \
  ! grep -q 'warning:' $(1)/build.log || $(call show_log,$(1))
# Configures $(BUILD); the summary of what it builds and skips, and any
# warning, go to standard error.
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
show_log = grep -v -e ': Entering directory' -e ': Leaving directory' $(1)/build.log

.PHONY: all build demo test test-fresh asan fuzz seeds sample bench windows test-windows clean web test-web test-web-engines

all: build

build:
	@$(configure)
	@$(call quiet_build,$(BUILD))

# The two programs alone, not the tests.
demo:
	@scripts/deps demo
	@$(configure)
	@$(call quiet_build,$(BUILD),--target varkestrolium_d varkestrolium_c)
	@mkdir -p $(DEMO)
	$(BUILD)/varkestrolium_d examples/sample.smc $(DEMO)/worked_example.bin 0x200
	@printf '\n\n'
	$(BUILD)/varkestrolium_d examples/sample.smc $(DEMO)/large_block.bin 0x400 > $(DEMO)/large_block.trace
	@echo
	@echo "Worked example (block at 0x200): $(DEMO)/worked_example.bin, $$(wc -c < $(DEMO)/worked_example.bin) bytes: $$(cat $(DEMO)/worked_example.bin)"
	@echo "Larger block (at 0x400): $(DEMO)/large_block.bin, $$(wc -c < $(DEMO)/large_block.bin) bytes; its trace: $(DEMO)/large_block.trace"
	@echo
	$(BUILD)/varkestrolium_c tiles -f --palette 0x1800 examples/sample.smc 0x1000 $(DEMO)/tiles.png
	@echo "Tile banner (block at 0x1000, colours at 0x1800): $(DEMO)/tiles.png, a picture to edit and put back (docs/tiles.md)"
	$(BUILD)/varkestrolium_c map -f examples/sample.smc $(DEMO)/map.png
	@echo "Map of the image (a row a bank): $(DEMO)/map.png (docs/scan.md)"
	$(BUILD)/varkestrolium_c text dump -f examples/sample.smc '$$00:B000' --table examples/sample.tbl --pointers 0 -o $(DEMO)/script.txt
	@echo "The sample's script through examples/sample.tbl: $(DEMO)/script.txt, to edit and put back with text insert (docs/text.md)"

test:
	@scripts/deps test
	@$(configure)
	@$(call quiet_build,$(BUILD))
	@cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS)

# make demo and make test in a fresh clone of this repository's last commit,
# with the optional packages hidden and nothing installed.
test-fresh:
	@tests/fresh_clone_test.sh

# Every test again under AddressSanitizer and UBSan.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DVARK_SANITIZE=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF"

# The fuzz targets under libFuzzer (clang), $(FUZZ_SECONDS) seconds each:
# every one runs, and make fails after them if any found a fault.
FUZZ_TARGETS = decode roundtrip png png_chunks palette notation header edit relative_search \
  table script patch manifest capi
fuzz:
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVARK_FUZZ=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF $(CMAKE_FLAGS) >/dev/null
	@$(call quiet_build,build-fuzz,--target $(FUZZ_TARGETS:%=%_fuzz))
	@failed=; for target in $(FUZZ_TARGETS); do \
	  echo "fuzz/run $$target ($(FUZZ_SECONDS) s)"; \
	  fuzz/run build-fuzz/fuzz/$${target}_fuzz fuzz/corpus/$$target $(FUZZ_SECONDS) || failed="$$failed $$target"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzzing found faults in:$$failed" >&2; exit 1; fi

# Both programs as static 64-bit Windows executables in dist/ (MinGW-w64).
windows:
	@cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVARK_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@$(call quiet_build,build-windows,--target varkestrolium_d varkestrolium_c)
	@mkdir -p dist && cp build-windows/varkestrolium_d.exe build-windows/varkestrolium_c.exe dist/
	@echo "dist/varkestrolium_d.exe dist/varkestrolium_c.exe"

# The end-to-end tests against the Windows executables, under Wine.
test-windows: build windows
	@tests/run_under_wine $(BUILD)

# Regenerates the fuzz seed corpora from fuzz/make_seeds.cc.
seeds: build
	$(BUILD)/fuzz/make_seeds fuzz/corpus

# Regenerates examples/sample.smc and its script's table examples/sample.tbl
# from tests/make_sample.cc.
sample: build
	$(BUILD)/tests/make_sample examples/sample.smc examples/sample.tbl

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-windows build-fresh dist

# Times the program on the largest traces against cat of the same bytes,
# the packer against lz4, the library in-process against liblz4, and the
# page's engine in headless Chromium against the native build.
bench: build
	@bench/run
	@echo
	@bench/run_scan
	@echo
	@bench/run_build
	@echo
	@bench/run_web

# The web page: the library and the engines compiled to WebAssembly by
# Debian's emscripten (one script with the WebAssembly inside) and the page,
# in dist/web/; it works opened from disk and from any static host.  Two
# builds of the same engines: one with WebAssembly's SIMD (and its bulk
# memory moves, which every browser with SIMD has), which the page loads
# where the browser has it, and a plain one for the others.
WEB_SOURCES := $(wildcard format/*.cc decoder/*.cc memory/*.cc encoder/*.cc scan/*.cc quote/*.cc snes/*.cc gfx/*.cc room/*.cc) \
  $(wildcard edit/*.cc patch/*.cc text/*.cc) lib/varkestrolium.cc cli/json.cc web/glue.cc third_party/zlib_stored/zlib_stored.cc
WEB_FLAGS := -O2 -std=c++17 -Wall -Wextra -DNDEBUG -I. -Iinclude -Ithird_party/zlib_stored
WEB_LINK := -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=VarkestroliumModule -sALLOW_MEMORY_GROWTH=1 \
  -sEXPORTED_FUNCTIONS=_malloc,_free,_vark_compress,_vark_compress_bound,_vark_decode -sEXPORTED_RUNTIME_METHODS=HEAPU8,ccall
WEB_INPUTS := $(WEB_SOURCES) $(wildcard */*.h third_party/zlib_stored/*.h) Makefile

dist/web/varkestrolium.js: $(WEB_INPUTS)
	@mkdir -p dist/web
	@echo "compiling the engines to WebAssembly (em++)"
	@# The page's own code must be warning-free; the engines' warnings are
	@# shown, and made errors by the native builds.
	@NODE_PATH=/usr/share/nodejs em++ $(WEB_FLAGS) -Werror -fsyntax-only web/glue.cc third_party/zlib_stored/zlib_stored.cc
	@NODE_PATH=/usr/share/nodejs em++ $(WEB_FLAGS) $(WEB_LINK) $(WEB_SOURCES) -o $@

dist/web/varkestrolium-simd.js: $(WEB_INPUTS)
	@mkdir -p dist/web
	@echo "compiling the engines to WebAssembly with SIMD (em++ -msimd128 -mbulk-memory)"
	@NODE_PATH=/usr/share/nodejs em++ $(WEB_FLAGS) -msimd128 -mbulk-memory $(WEB_LINK) $(WEB_SOURCES) -o $@

web:
	@$(MAKE) --no-print-directory -j2 dist/web/varkestrolium.js dist/web/varkestrolium-simd.js
	@cp web/index.html web/app.js web/style.css dist/web/
	@echo "dist/web/index.html: open it in a browser"

# The engines' agreement checks (tests/decode_agreement.cc, the fast decoder
# against the token decoder; tests/finder_agreement.cc, the match finder
# against trying every displacement) built as each of the page's two engines
# is, run in Node: the WebAssembly build decodes and walks its trees by ways
# of its own.
WEB_DECODER := decoder/decode_within.cc decoder/decode_loop.cc decoder/trace.cc format/block_walk.cc
WEB_FINDER := encoder/match_finder.cc
web_check = NODE_PATH=/usr/share/nodejs em++ $(WEB_FLAGS) -Werror $(1) -o $(BUILD)/web-check/$(2)
test-web-engines:
	@mkdir -p $(BUILD)/web-check
	@$(call web_check,tests/decode_agreement.cc $(WEB_DECODER),decode-plain.js)
	@$(call web_check,-msimd128 -mbulk-memory tests/decode_agreement.cc $(WEB_DECODER),decode-simd.js)
	@$(call web_check,-sALLOW_MEMORY_GROWTH=1 tests/finder_agreement.cc $(WEB_FINDER),finder-plain.js)
	@$(call web_check,-sALLOW_MEMORY_GROWTH=1 -msimd128 -mbulk-memory tests/finder_agreement.cc $(WEB_FINDER),finder-simd.js)
	@for check in decode-plain decode-simd finder-plain finder-simd; do \
	  node --no-experimental-fetch $(BUILD)/web-check/$$check.js || exit 1; done

# The page's end-to-end tests in headless Chromium, against the programs in $(BUILD).
test-web: web build test-web-engines
	@cd web/test && { [ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund; }
	@cd web/test && VARK_BUILD=$(abspath $(BUILD)) node --test --test-concurrency=1 --test-timeout=120000 e2e.test.js
