# Set-up commands: `make demo` builds and plays the demo song, `make test` builds and runs the tests.
JOBS ?= $(shell nproc)

.PHONY: deps release debug test demo bench fuzz clean

deps:
	@scripts/install-deps

release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

test: debug
	ctest --preset debug -j $(JOBS)

demo: release
	scripts/play-demo build/release

bench: release
	scripts/run-benchmarks build/release

clean:
	rm -rf build
