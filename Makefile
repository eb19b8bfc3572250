# Thin wrapper over the CMake presets. Every target first makes sure the build's Debian packages are present.
JOBS ?= $(shell n=$$(nproc); echo $$(( n > 3 ? n - 1 : n )))
FUZZ_SECONDS ?= 60
SAN_JOBS ?= 3

export ASAN_OPTIONS ?= abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1
export SOAK_SECONDS SOAK_CALLS SOAK_KILLS SOAK_KILL_MS

.PHONY: deps build test sanitize asan tsan lint format bench fuzz demo soak install-check clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: build
	@ctest --preset release -j $(JOBS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

sanitize: asan tsan

lint: deps
	@cmake --preset release >/dev/null
	@JOBS=$(JOBS) scripts/lint.sh

format: deps
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

bench: build
	@build/release/bin/morvane_bench

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzzers.sh build/fuzz/bin $(FUZZ_SECONDS)

demo: build
	@scripts/run-demo.sh build/release

soak: build
	@build/release/bin/morvane-soak

install-check: build
	@scripts/install-check.sh

clean:
	@rm -rf build
