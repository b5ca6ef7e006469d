# Everything starts here: `make test` and `make run` bootstrap the machine, configure and build.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
ENGINE := $(RELEASE_DIR)/engine/corvane

.PHONY: bootstrap test run build bench fuzz clean

bootstrap:
	@scripts/bootstrap

# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
# -Og -g1: sanitizer reports keep function, file, line and inlined frames; compiling is about 40 %
# cheaper than -O1 -g, which mostly went into optimizing and describing local variables. For a
# gdb session with locals: make test TEST_CXX_FLAGS="-O1 -g".
TEST_CXX_FLAGS ?= -Og -g1
# After ctest: the web UI's unit tests, then its browser test against the engine and test_child of
# this build.
test: bootstrap
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_CXX_FLAGS)"
	cmake --build $(TEST_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)
	cd ui && npm test
	cd ui && CORVANE_ENGINE=$(abspath $(TEST_DIR)/engine/corvane) \
	  CORVANE_TEST_CHILD=$(abspath $(TEST_DIR)/engine/tests/test_child) npm run e2e

build: bootstrap
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The staged desktop application. Without a display it gets a private Xvfb, started in a session of
# its own so that Ctrl+C reaches only the app; the Xvfb goes when the app ends.
STAGE_DIR := build/stage
run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
	  -DCORVANE_STAGE_DIR=$(CURDIR)/$(STAGE_DIR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@set -e; xvfb=; \
	if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  number=$$(mktemp); \
	  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$$number" 2>/dev/null & xvfb=$$!; \
	  trap 'kill $$xvfb 2>/dev/null; rm -f "$$number"' EXIT; trap : INT TERM; \
	  for i in $$(seq 100); do [ -s "$$number" ] && break; sleep 0.1; done; \
	  [ -s "$$number" ] || { echo "Xvfb did not start" >&2; exit 1; }; \
	  export DISPLAY=:$$(head -n1 "$$number"); echo "Display: $$DISPLAY (Xvfb)"; \
	else trap : INT TERM; fi; \
	echo "Corvane API: http://127.0.0.1:7340 (embedded engine; an installed OS service answers on 7333)"; \
	status=0; WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 $(STAGE_DIR)/bin/corvane-desktop || status=$$?; \
	exit $$status

# The scripts of engine/bench race whole executables against other programs and run for minutes
# (vs_supervisord about 55 minutes), so only those named run, after the programs:
#   make bench BENCH_SCRIPTS="vs_supervisord api_list"
BENCH_SCRIPTS ?=
bench: bootstrap
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/engine/bench/*_bench; do echo "== $$b"; $$b; done
	@for s in $(BENCH_SCRIPTS); do echo "== $$s"; BUILD=$(BENCH_DIR) engine/bench/$$s.sh || exit 1; done

# libFuzzer targets need clang 19 (scripts/bootstrap --fuzz installs it; Debian 12's default
# clang 14 cannot compile the engine's coroutines with the sanitizers); they are not part of CI,
# which replays their seed corpora instead. A run, e.g. (new inputs go into the first folder):
#   mkdir -p build/fuzz/corpus/query_fuzz
#   build/fuzz/engine/fuzz/query_fuzz -max_total_time=1800 build/fuzz/corpus/query_fuzz engine/fuzz/corpus/query_fuzz
# template_bounds_fuzz takes the seeds of engine/fuzz/corpus/template_fuzz, with -timeout=1
# -rss_limit_mb=256.
FUZZ_CXX ?= clang++-19
fuzz:
	@scripts/bootstrap --fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF \
	  -DCORVANE_APP=OFF -DCORVANE_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

clean:
	rm -rf build
