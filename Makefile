# The two set-up commands: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
GEN := -G Ninja

.PHONY: deps run test test-tsan fuzz bench build build-release build-debug clean gallery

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

# The fuzz targets under libFuzzer (clang) in a build folder of their own, each run FUZZ_SECONDS
# on its stored inputs. `make test` builds and runs them briefly with the test build's compiler.
# Optimised: unoptimised, a hostile seed (a 40 MB line) takes longer than libFuzzer's time-out.
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := http_split_fuzz recurrence_fuzz icalendar_fuzz
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_BUILD_TESTS=ON -DKR_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS)
	@cd $(FUZZ_DIR) && ctest -L fuzz --output-on-failure

bench: build-release
	@./scripts/run-bench.sh $(RELEASE_DIR)

# Every screen over the sample week, in the light and dark palette at scale 1 and 2, as PNG files
# in build/gallery/ (the offscreen platform and DejaVu Sans, which `deps` installs).
gallery: deps
	@cmake -S . -B $(DEBUG_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=ON -DKR_BUILD_TESTS=ON >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS) --target layer_gallery
	@mkdir -p build/gallery
	@# A screen whose checks fail is still drawn: every run goes on, the target fails at the end.
	@failed=""; for palette in light dark; do for scale in 1 2; do \
	  KR_GALLERY_DIR=$(CURDIR)/build/gallery KR_GALLERY_PALETTE=$$palette KR_GALLERY_SCALE=$$scale KR_SOURCE_DIR=$(CURDIR) \
	    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	    ./scripts/test-one.sh $(DEBUG_DIR)/tests/test_gallery --gtest_brief=1 \
	    || failed="$$failed $$palette-x$$scale"; \
	done; done; \
	echo "gallery: $$(ls build/gallery/*.png | wc -l) images in build/gallery/"; \
	if [ -n "$$failed" ]; then echo "gallery: checks failed in$$failed"; exit 1; fi

clean:
	rm -rf build
