# Tarnwick: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# ccache shares objects between the build folders and work trees: paths are hashed
# relative to the tree, so two checkouts of the same source hit the same entries.
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_GEN  += -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 5G
endif

.PHONY: all deps deps-run configure run test test-format test-normal test-lint test-asan test-tsan test-windows screenshots bench lint format clean package portable windows

# Dear ImGui is compiled from Debian's source (32-bit characters); unpacked once.
IMGUI_SRC := build-src/imgui/imgui.cpp
$(IMGUI_SRC):
	@bash tools/imgui-source.sh >/dev/null

# Everything, tests and benches too; a folder that `make run` configured without its tests
# gets them back.
all: $(BUILD)/build.ninja $(IMGUI_SRC)
	@$(TESTS_ON)
	cmake --build $(BUILD) -j $(JOBS)

BUILD_TESTING ?= ON
TESTS_ON = grep -q '^BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DBUILD_TESTING=ON
$(BUILD)/build.ninja: | $(IMGUI_SRC)
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$(BUILD_TESTING)

$(ASAN_BUILD)/build.ninja: | $(IMGUI_SRC)
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON

$(TSAN_BUILD)/build.ninja: | $(IMGUI_SRC)
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON

deps:
	@bash tools/install-deps.sh

deps-run:
	@bash tools/install-deps.sh --run

# Only the program: a new build folder is configured without the tests, whose libraries
# and tools `make test` installs.
run: deps-run
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja BUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target Tarnwick
	@bash tools/run.sh $(BUILD)/Tarnwick

# The format check, then each build with its tests, every test inside a private network
# namespace (the ThreadSanitizer build runs the network tests: nodes and discovery);
# stops at the first failure.
test: deps
	@$(MAKE) --no-print-directory test-format
	@$(MAKE) --no-print-directory test-normal
	@$(MAKE) --no-print-directory test-lint
	@$(MAKE) --no-print-directory screenshots
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-windows

# Pictures of two real copies under Xvfb (offer dialog, settings, ...) for a person to
# look at; not a test: a failure here only says so.
screenshots: all
	@echo "== Screenshots"
	@bash tools/screenshots.sh $(BUILD)/Tarnwick $(BUILD) || echo "screenshots: not written (see above)"

test-normal: all
	@echo "== Tests (normal build)"
	@bash tools/netns-run.sh ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) --timeout 300

# Every tracked .cpp and .h file as clang-format lays it out; the failure names the
# command that fixes it (`make format` does it for all).
test-format:
	@echo "== Format (clang-format)"
	@bash tools/format.sh

format:
	@bash tools/format.sh --fix

# clang-tidy over every file of the normal build, with its compile commands, in parallel.
test-lint: all
	@echo "== clang-tidy (every file of the normal build)"
	@JOBS=$(JOBS) bash tools/lint.sh --all $(BUILD)

test-asan: $(ASAN_BUILD)/build.ninja $(IMGUI_SRC)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@echo "== Tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  bash tools/netns-run.sh ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-tsan: $(TSAN_BUILD)/build.ninja $(IMGUI_SRC)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target node_tests discovery_tests
	@echo "== Network tests (ThreadSanitizer build)"
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 bash tools/netns-run.sh sh -c \
	  '$(TSAN_BUILD)/tests/core/node_tests && $(TSAN_BUILD)/tests/core/discovery_tests'

# Fuzz targets: clang and libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, in
# their own folder with only the rooms they read with.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-build test-fuzz

$(FUZZ_BUILD)/build.ninja:
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON

fuzz-build: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every target for FUZZ_SECONDS on a corpus that grows under $(FUZZ_BUILD)/corpus.
fuzz: deps fuzz-build
	@bash tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every target for a few seconds from the committed seeds; fails on any finding.
test-fuzz: fuzz-build
	@echo "== Fuzz targets (seed corpus, a few seconds each)"
	@bash tools/fuzz.sh --seeds $(FUZZ_BUILD) 2

# Figures of every benchmark (throughput against bare TLS and nginx, the idle window,
# start time); never part of `make test`.
bench: all
	@bash bench/run.sh $(BUILD)

# clang-tidy on the .cpp files changed against main (or the last commit), as `make test`
# runs it on all of them.
lint: $(BUILD)/build.ninja
	@JOBS=$(JOBS) bash tools/lint.sh $(BUILD)

# Shipping. The Debian package comes from a packaged build (no self-update, data folder
# always in the user's configuration folder); the portable build links everything but
# glibc, libstdc++ and libsystemd statically. Both write to dist/.
DEB_BUILD      ?= build-deb
PORTABLE_BUILD ?= build-portable
DIST           ?= dist

# Debian's own build flags, as a package's rules file takes them (stack protector,
# fortified calls, relro, bind now); set on every run, so an older folder gets them too.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

package: | $(IMGUI_SRC)
	@bash tools/install-deps.sh --package
	cmake -S . -B $(DEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTARNWICK_PACKAGED=ON \
	  "-DCMAKE_C_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CFLAGS)" \
	  "-DCMAKE_CXX_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)" >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS) --target Tarnwick
	@deb=$$(bash tools/package-deb.sh $(DEB_BUILD) $(DIST)) && \
	  desktop-file-validate packaging/linux/tarnwick.desktop && \
	  lintian --fail-on error,warning "$$deb" && echo "package: $$deb"

portable:
	@bash tools/install-deps.sh --package
	@bash tools/portable.sh $(PORTABLE_BUILD) $(DIST)

# The Windows program, cross-built with mingw-w64: $(WIN_BUILD)/Tarnwick.exe and
# $(DIST)/Tarnwick-<version>-windows.zip. Its libraries are built once from Debian's
# source packages into $(WIN_BUILD)/deps. VERSION=x.y.z overrides the program version.
WIN_BUILD ?= build-win

windows:
	@bash tools/install-deps.sh --windows
	@bash tools/windows-build.sh $(WIN_BUILD) $(DIST) $(VERSION)

# The shared rooms' suites, nodes and discovery cross-built and run under Wine, and the
# Windows program's window under Wine and Xvfb.
test-windows: $(BUILD)/build.ninja $(IMGUI_SRC)
	@$(TESTS_ON)
	cmake --build $(BUILD) -j $(JOBS) --target interop_peer trusted_sender
	@bash tools/windows-build.sh --configure $(WIN_BUILD)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target base_tests config_tests core_tests discovery_tests node_tests brand_tests integrate_tests notify_tests pick_probe planted_probe entry_windows_tests window_probe interop_peer Tarnwick
	@echo "== Tests (Windows build under Wine)"
	@TARNWICK_SCREENSHOT_DIR=$(abspath $(BUILD)) TARNWICK_LINUX_PEER=$(abspath $(BUILD))/tests/core/interop_peer TARNWICK_LINUX_SENDER=$(abspath $(BUILD))/bench/trusted_sender bash tools/netns-run.sh bash tools/windows-test.sh $(WIN_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(DEB_BUILD) $(PORTABLE_BUILD) $(WIN_BUILD)
