# The two commands: `make demo` and `make test`. Both install what is missing first.
# JOBS: parallel jobs of every build (the third-party pieces' too) and of the test runs;
# default: every core. On a shared machine: make test JOBS=3.
BUILD  := build
CROSS  := $(BUILD)/mingw
NATIVE := $(BUILD)/native
BENCH_NATIVE := $(BUILD)/bench-native
FUZZ   := $(BUILD)/fuzz
DEPS   := $(BUILD)/deps
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=
CMAKE_ARGS ?=
# make fuzz: executions per target, libFuzzer jobs per target, and which targets (default all).
FUZZ_RUNS ?= 10000000
FUZZ_JOBS ?= $(JOBS)
FUZZ_TARGETS ?=

MAKEFLAGS += --no-print-directory

.PHONY: all deps configure-mingw build shipped native bench-native fuzzers test test-native test-fuzz test-wine fuzz demo \
        bench dist dist-check clean

all: build

deps:
	@scripts/bootstrap-system.sh
	@JOBS=$(JOBS) DEPS_DIR=$(DEPS) scripts/bootstrap-deps.sh

configure-mingw: deps
	@mkdir -p $(BUILD)
	@[ -f $(CROSS)/CMakeCache.txt ] || echo "cmake: configuring the mingw build in $(CROSS) (log: $(BUILD)/configure-mingw.log)"
	@cmake --preset mingw $(CMAKE_ARGS) >$(BUILD)/configure-mingw.log \
	    || { cat $(BUILD)/configure-mingw.log; exit 1; }

# Everything: the DLL, the programs, every test program and the benchmark.
build: configure-mingw
	cmake --build $(CROSS) -j $(JOBS)

# Only what ships and what the demo runs: rallix.dll, rallix-host.exe, rallix-provision.exe.
shipped: configure-mingw
	cmake --build $(CROSS) -j $(JOBS) --target shipped

native: deps
	@mkdir -p $(BUILD)
	@[ -f $(NATIVE)/CMakeCache.txt ] || echo "cmake: configuring the native build in $(NATIVE) (log: $(BUILD)/configure-native.log)"
	@cmake --preset native $(CMAKE_ARGS) >$(BUILD)/configure-native.log \
	    || { cat $(BUILD)/configure-native.log; exit 1; }
	cmake --build $(NATIVE) -j $(JOBS)

bench-native: deps
	@mkdir -p $(BUILD)
	@[ -f $(BENCH_NATIVE)/CMakeCache.txt ] || echo "cmake: configuring the bench-native build in $(BENCH_NATIVE) (log: $(BUILD)/configure-bench-native.log)"
	@cmake --preset bench-native $(CMAKE_ARGS) >$(BUILD)/configure-bench-native.log \
	    || { cat $(BUILD)/configure-bench-native.log; exit 1; }
	cmake --build $(BENCH_NATIVE) -j $(JOBS)

# The libFuzzer targets, built by clang beside the native build.
fuzzers: deps
	@mkdir -p $(BUILD)
	@[ -f $(FUZZ)/CMakeCache.txt ] || echo "cmake: configuring the fuzz build in $(FUZZ) (log: $(BUILD)/configure-fuzz.log)"
	@cmake --preset fuzz $(CMAKE_ARGS) >$(BUILD)/configure-fuzz.log \
	    || { cat $(BUILD)/configure-fuzz.log; exit 1; }
	cmake --build $(FUZZ) -j $(JOBS)

# Their scratch folders lie below build/, so that even a killed run leaves nothing elsewhere.
test-native: native
	@mkdir -p $(NATIVE)/tmp
	TMPDIR=$(abspath $(NATIVE))/tmp ctest --test-dir $(NATIVE) -j $(JOBS) --output-on-failure $(CTEST_ARGS)

# Each fuzz target briefly, from a fresh corpus.
test-fuzz: fuzzers
	ctest --test-dir $(FUZZ) -j $(JOBS) --output-on-failure $(CTEST_ARGS)

test-wine: build
	@echo "wine: the tests under Wine, about five to nine minutes (the tools' tests share the agent's state and run one at a time); the soak (SoakTests) alone takes 25-60 s"
	scripts/wine-session.sh $(abspath $(CROSS))/wineprefix \
	    ctest --test-dir $(CROSS) -j $(JOBS) --output-on-failure $(CTEST_ARGS)

test: test-native test-fuzz test-wine

# The campaign: FUZZ_RUNS executions of each target; its corpus grows in build/fuzz/campaign.
fuzz: fuzzers
	FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz.sh $(FUZZ)/fuzzers.list $(FUZZ_RUNS) $(abspath $(FUZZ))/campaign $(FUZZ_TARGETS)

demo: shipped
	scripts/wine-session.sh $(abspath $(CROSS))/demo-prefix scripts/demo.sh $(abspath $(CROSS))

bench: configure-mingw bench-native
	cmake --build $(CROSS) -j $(JOBS) --target rallix-bench
	scripts/wine-session.sh $(abspath $(CROSS))/wineprefix $(CROSS)/wine-run $(CROSS)/bin/rallix-bench.exe
	$(BENCH_NATIVE)/bench/rallix-digest-bench
	scripts/count-digest-instructions.sh $(BENCH_NATIVE)/bench/rallix-digest-count
	scripts/count-ini-instructions.sh $(BENCH_NATIVE)/bench/rallix-ini-count

# The release archives (build/release/dist), reproducible and signed; dist-check builds
# them a second time elsewhere and compares.
dist: deps
	@scripts/bootstrap-system.sh dist
	JOBS=$(JOBS) scripts/dist.sh $(CMAKE_ARGS)

dist-check: dist
	JOBS=$(JOBS) scripts/dist-check.sh $(CMAKE_ARGS)

# Keeps build/deps (the third-party pieces) and build/signing (the test certificate).
clean:
	rm -rf $(CROSS) $(NATIVE) $(BENCH_NATIVE) $(FUZZ) $(BUILD)/release
