# The two commands of the README: `make run` and `make test`. `make` alone only builds.
JOBS ?= $(shell nproc)

.PHONY: all build setup run test test-fast bench fuzz clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

run: build
	build/emulator/ev40 run build/firmware/varn.elf $(RUN_ARGS)

# The suite runs twice: once optimised, once under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	@cd build && ctest --output-on-failure -j $(JOBS)
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@cd build-sanitize && ctest --output-on-failure -j $(JOBS)

test-fast: build
	@cd build && ctest --output-on-failure -j $(JOBS)

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@build-bench/bench/ev40_bench

clean:
	rm -rf build build-sanitize build-bench out
