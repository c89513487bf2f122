# The two commands of the README: `make run` and `make test`. `make` alone only builds.
JOBS ?= $(shell nproc)

.PHONY: all build build-sanitize setup run test test-fast bench soak fuzz package clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# Headless, ev40 runs an image plainly; the photo frame then plays its tour unless RUN_ARGS
# chooses the stylus or a window.
RUN_HEADLESS = $(or $(findstring --headless,$(RUN_ARGS)),$(if $(DISPLAY)$(WAYLAND_DISPLAY),,yes))
RUN_OWN_STYLUS = $(or $(findstring --script,$(RUN_ARGS)),$(findstring --tour,$(RUN_ARGS)),$(findstring --window,$(RUN_ARGS)))
RUN_TOUR = $(if $(RUN_HEADLESS),$(if $(RUN_OWN_STYLUS),,--tour))
run: build
	build/emulator/ev40 run build/firmware/varn.elf $(RUN_TOUR) $(RUN_ARGS)

# The host code again under AddressSanitizer and UndefinedBehaviorSanitizer (Clang), for the
# second pass of the suite. A tree another compiler configured is configured afresh: CMake would
# drop its cache for the new compiler and with it the preset's settings, sanitizers included.
SANITIZE_FRESH = $(if $(shell grep -s '^CMAKE_CXX_COMPILER:.*clang' build-sanitize/CMakeCache.txt),,--fresh)
build-sanitize: build
	@cmake --preset sanitize $(SANITIZE_FRESH) >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)

# The suite runs twice: once optimised, once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Both are built first; the second pass runs even after failures in the first, and the last line,
# "N passed, M failed", counts both (scripts/run-tests). bench/build_times.sh times each part.
test: build-sanitize
	@scripts/run-tests $(JOBS) build build-sanitize

test-fast: build
	@scripts/run-tests $(JOBS) build

# The Debian package of ev40 and its SDK (sdk/CMakeLists.txt), in build/package/.
package: build
	@cmake --build --preset default --target package

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@build-bench/bench/ev40_bench

# Hours of board time with a seeded random stylus (see bench/soak.cpp); stops early at the host cap.
SOAK_HOURS ?= 24
SOAK_HOST_MINUTES ?= 120
SOAK_SEED ?= 1
soak: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS) --target ev40_soak
	@build-bench/bench/ev40_soak --hours $(SOAK_HOURS) --host-minutes $(SOAK_HOST_MINUTES) --seed $(SOAK_SEED)

# libFuzzer targets (fuzz/), built with clang in build-fuzz/, each run for FUZZ_SECONDS from the
# committed seeds; new inputs go to build-fuzz/corpus, crashes to build-fuzz/artifacts.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = elf_image photo_convert check_picture stylus_script firmware_bmp loop_skipping gdb_session input_log state_file state_body \
	serve_messages shard_spec semihosting signal_list eeprom_file
fuzz: setup
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DEV40_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@mkdir -p build-fuzz/artifacts
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t; \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
		build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=build-fuzz/artifacts/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t \
			2>build-fuzz/fuzz_$$t.log || { tail -40 build-fuzz/fuzz_$$t.log; exit 1; }; \
		grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz_$$t.log; \
	done

clean:
	rm -rf build build-sanitize build-bench build-fuzz out
