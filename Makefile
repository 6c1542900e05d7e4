# Front door: `make run` builds and starts Vexorant, `make test` builds and runs the tests.
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: run test test-long deps build-release build-dev bench fuzz clean

deps:
	bash scripts/install-deps

build-release: deps
	cmake --preset release -DVEXORANT_WERROR=$(WERROR)
	cmake --build --preset release -j $(JOBS)

build-dev: deps
	cmake --preset dev -DVEXORANT_WERROR=$(WERROR)
	cmake --build --preset dev -j $(JOBS)

run: build-release
	./build/release/src/main/vexorant $(ARGS)

test: build-dev
	ctest --test-dir build/dev --output-on-failure -j $(JOBS) -LE long

# The cases that need real length (long recordings, many rounds of pieces); a short case
# of each behaviour runs in `make test`.
test-long: build-dev
	ctest --test-dir build/dev --output-on-failure -j $(JOBS) -L long

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXORANT_BUILD_TESTS=ON -DVEXORANT_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bash bench/compare build/bench

# libFuzzer targets under build/fuzz/tests/fuzz; run one with a copy of its seed corpus, e.g.
#   build/fuzz/tests/fuzz/subtitle_readers_fuzz -max_total_time=600 <copy of tests/fuzz/corpus/subtitle_readers>
fuzz:
	bash scripts/install-deps --fuzz
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
	  -DCMAKE_CXX_COMPILER=clang++-19 -DVEXORANT_BUILD_TESTS=ON -DVEXORANT_BUILD_FUZZ=ON
	cmake --build build/fuzz --target fuzz_targets -j $(JOBS)

clean:
	rm -rf build
