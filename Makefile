# Front door: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: deps test run run-stillpick run-demo run-haulier run-linkwarden build bench fuzz clean

deps:
	@tools/install-deps

build/asan/build.ninja:
	cmake --preset asan

build/release/build.ninja:
	cmake --preset release

test: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

build: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)

run: build
	@tools/run-cineloom build/release

run-stillpick: build
	@tools/run-stillpick build/release

run-demo: build
	@tools/run-demo build/release

# Other targets: an import from the simulated camera with Haulier's preview on.
run-haulier: build
	@tools/run-haulier build/release

# The pairing wizard against the simulated camera (without a display: its road walked to the end).
run-linkwarden: build
	@tools/run-linkwarden build/release

bench: deps
	cmake --preset bench
	cmake --build build/bench -j $(JOBS)
	@for b in $$(find build/bench/bench -maxdepth 1 -type f -executable -name "*_bench"); do echo "== $$b"; $$b; done

fuzz: deps
	cmake --preset fuzz
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

clean:
	rm -rf build
