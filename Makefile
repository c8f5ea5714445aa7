# The two set-up commands: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
GEN := -G Ninja

.PHONY: deps run test test-tsan bench build build-release build-debug clean

deps:
	@./scripts/install-deps.sh

build-release: deps
	@cmake -S . -B $(RELEASE_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_BUILD_TESTS=OFF -DKR_BUILD_BENCH=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

build-debug: deps
	@cmake -S . -B $(DEBUG_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=ON -DKR_BUILD_TESTS=ON >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS)

build: build-release

# From a bare terminal there is no session bus: the helper then gets a private one for its run.
run: build-release
	@./scripts/run-helper.sh $(RELEASE_DIR)/app/corvane-helper

test: build-debug
	@./scripts/run-tests.sh $(DEBUG_DIR) $(JOBS)

# ThreadSanitizer over the threaded layers' test programs, in a build folder of its own.
test-tsan: deps
	@./scripts/run-tsan.sh build/tsan $(JOBS)

bench: build-release
	@./scripts/run-bench.sh $(RELEASE_DIR)

clean:
	rm -rf build
