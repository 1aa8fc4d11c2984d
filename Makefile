# Set-up commands: `make demo` builds and plays the demo song, `make test` builds and runs the tests
# (and the library's thread tests under ThreadSanitizer), `make dos` builds the DOS programs and
# `make dos-test` runs them in DOSBox; `make install PREFIX=DIR` installs the release build under DIR (DESTDIR is honoured).
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: deps release debug test demo bench fuzz clean dos dos-test install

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
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	build/tsan/tests/orbelle/threads_test

demo: release
	scripts/play-demo build/release

install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

bench: release
	scripts/run-benchmarks build/release

dos:
	@scripts/install-deps scripts/dos-packages
	$(MAKE) -f platform/dos/dos.mk DOS_OUT=build/dos

dos-test: debug dos
	tests/dos/run-tests build/debug build/dos

clean:
	rm -rf build
