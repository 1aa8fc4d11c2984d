# Set-up commands: `make demo` builds and plays the demo song, `make test` builds and runs the tests
# (and the library's thread tests under ThreadSanitizer), `make dos` builds the DOS programs and
# `make dos-test` runs them in DOSBox; `make install PREFIX=DIR` installs the release build under DIR (DESTDIR is honoured);
# `make web` builds the web page into build/web (scripts/serve-web serves it), `make web-test` tests it in Chromium
# and `make bench-web` measures its live sound there.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: deps release debug test demo bench fuzz clean dos dos-test install web web-test bench-web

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

# emscripten's tools take acorn from Debian's node modules, which another node does not search.
web: release
	@scripts/install-deps scripts/web-packages
	NODE_PATH=/usr/share/nodejs cmake --preset web
	NODE_PATH=/usr/share/nodejs cmake --build --preset web -j $(JOBS)

web-test: web
	cd web && npm ci --no-audit --no-fund
	node --test --test-reporter=spec web/test/browser.test.mjs

bench-web: web
	cd web && npm ci --no-audit --no-fund
	node bench/web/web_bench.mjs

clean:
	rm -rf build
