# Two commands for a fresh Debian 12 machine (as root): `make run` and `make test`.
.PHONY: run test deps deps-test build test-default test-asan test-tsan bench fuzz fuzz-run fuzz-run-big \
        fuzz-smoke clean package check-package windows test-windows windows-deps

JOBS ?= $(shell nproc)

deps:
	scripts/install-deps.sh build

deps-test:
	scripts/install-deps.sh test

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# Builds, starts the local demo site and opens the window pointed at it.
run: build
	scripts/run-demo.sh

test: deps-test
	$(MAKE) test-default
	$(MAKE) check-package
	$(MAKE) test-asan test-tsan
	$(MAKE) fuzz-smoke

# The Debian package, built into build/default/quillvane_<version>_<arch>.deb.
package:
	scripts/install-deps.sh package
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	packaging/make-deb.sh build/default

# Packs build/default into a temporary folder and checks the package without installing it.
check-package:
	scripts/check-package.sh build/default

test-default:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

bench:
	scripts/install-deps.sh bench
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	scripts/run-benchmarks.sh

# The libFuzzer targets, built with clang into build-fuzz. `make fuzz-run FUZZ_SECONDS=3600` runs
# each for that long (corpora in build-fuzz/corpus/<name>, kept between runs; FUZZ_RUNS=N ends each
# after N inputs instead, with FUZZ_SECONDS=0); `make fuzz-smoke` (part of `make test`) runs each
# for a few seconds so that a target that no longer builds or crashes at once fails the tests.
# Inputs are at most FUZZ_MAX_LEN bytes, and the readers of the site's pages start from the
# captured answers that fit. `make fuzz-run-big` runs those readers on every captured answer (the
# largest about 30 KB) with inputs up to FUZZ_BIG_MAX_LEN, on corpora of their own in
# build-fuzz/corpus-big. One target by hand: build-fuzz/fuzz/<name> -max_total_time=60 DIR.
FUZZERS = text_fuzz codepage_fuzz cookies_fuzz regex_fuzz answer_fuzz form_fuzz article_text_fuzz \
          ledger_fuzz article_fuzz task_fuzz list_fuzz home_fuzz edit_form_fuzz upload_fuzz
PAGE_FUZZERS = answer_fuzz task_fuzz list_fuzz home_fuzz edit_form_fuzz upload_fuzz
FUZZ_SECONDS ?= 60
FUZZ_MAX_LEN ?= 4096
FUZZ_BIG_MAX_LEN ?= 65536
fuzz: deps-test
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	      -DQV_BUILD_FUZZ=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZERS)

fuzz-run: fuzz
	scripts/run-fuzzers.sh $(FUZZ_SECONDS) $(FUZZ_MAX_LEN) $(FUZZERS)

fuzz-run-big: fuzz
	scripts/run-fuzzers.sh --big $(FUZZ_SECONDS) $(FUZZ_BIG_MAX_LEN) $(PAGE_FUZZERS)

fuzz-smoke: fuzz
	scripts/run-fuzzers.sh 5 $(FUZZ_MAX_LEN) $(FUZZERS)

# Windows x86-64, cross-built with mingw-w64: build/windows/quillvane-<version>-win64.zip and
# build/windows/quillvane-<version>-setup.exe. The libraries come from Debian's source packages,
# built once into a cache outside the tree (scripts/build-windows-deps.sh; about an hour the
# first time, mostly Qt) and reused after that.
windows-deps:
	scripts/install-deps.sh windows
	scripts/build-windows-deps.sh

windows: windows-deps
	QV_WINDOWS_PREFIXES="$$(scripts/build-windows-deps.sh --prefixes)" cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	scripts/make-windows-package.sh build/windows

# The core's and the CLI's tests under Wine against the test site on loopback, the window under
# Wine and Xvfb, and the installer (install, uninstall).
test-windows: windows
	build/windows/wine-run.sh wineboot --init
	ctest --preset windows -j $(JOBS)
	scripts/windows-window-smoke.sh build/windows build/windows/windows-window.png
	scripts/windows-install-check.sh build/windows

clean:
	rm -rf build build-fuzz
