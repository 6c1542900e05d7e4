# Front door: `make run` builds and starts Vexorant, `make test` builds and runs the tests.
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: run test deps build-release build-dev bench clean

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
	ctest --test-dir build/dev --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXORANT_BUILD_TESTS=ON -DVEXORANT_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
