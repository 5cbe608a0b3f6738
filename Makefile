# The commands people type. `make deps` installs what is missing (Debian 12).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
DEMO_DRIVE ?= $(CURDIR)/demo

DEB_PACKAGES := cmake g++ make libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev \
                libcli11-dev
# The PostgreSQL backend: libpq to build it; a server (initdb, pg_ctl) and ss (a free port) for the
# throwaway server its tests start.
DEB_PACKAGES += libpq-dev postgresql iproute2
# The cascade benchmark's reference engine.
DEB_PACKAGES += libdb5.3-dev
# The fuzz targets (make fuzz) are built with clang and libFuzzer.
DEB_PACKAGES += clang libclang-rt-14-dev libfuzzer-14-dev
# The window and the modules: Qt 6 Widgets and SVG, Qt's translations (pt_BR), the platform
# plug-ins (offscreen in the tests), the fonts the form is drawn with, and a virtual display with
# ImageMagick to look at the window on a machine without a screen. The window's tests on a real X
# server start an Xvfb, with and without a window manager (openbox), and type through it
# (xdotool); xwininfo and xprop (x11-utils) read its windows.
DEB_PACKAGES += qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n qt6-svg-dev \
                fonts-wine fonts-dejavu-core fonts-liberation xvfb xauth imagemagick \
                openbox xdotool x11-utils
# The Debian package (make package): cpack's Debian generator needs dpkg-shlibdeps and file;
# lintian checks the package; the install test validates the desktop entry, the metainfo and the
# manual pages with Debian's own tools and finds the window's class with xwininfo.
DEB_PACKAGES += dpkg-dev file lintian desktop-file-utils appstream man-db
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test test-asan bench demo run screenshot clean soak fuzz fuzz-seeds \
        package

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREXO_BENCH=ON

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The tests, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	$(MAKE) --no-print-directory test-asan

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVANTREXO_SANITIZE=ON -DVANTREXO_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS)

bench: build
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b || exit 1; done

# A demo data set under ./demo (the drive), shown as dumps.
demo: build
	$(BUILD)/vrx --drive $(DEMO_DRIVE) demo --force
	@echo "== TABEMAR"; $(BUILD)/vrx --drive $(DEMO_DRIVE) dump TABEMAR | fold -b -w 31 | iconv -f WINDOWS-1252 -t UTF-8; echo

# The form on the demo data: the window when there is a display, else driven by a script (look
# up a brand, delete its products).
run: demo
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "== DRAVEL_MARKS on $(DEMO_DRIVE) (brands A01 to A12)"; \
	  VANTREXO_DRIVE=$(DEMO_DRIVE) $(BUILD)/DRAVEL_MARKS; \
	else \
	  VANTREXO_DRIVE=$(DEMO_DRIVE) $(BUILD)/dravel-script < examples/demo.script && \
	  echo "== No display (DISPLAY and WAYLAND_DISPLAY are unset), so the form ran from" \
	       "examples/demo.script. For the window, run 'make run' in a desktop session or over" \
	       "'ssh -X'."; \
	fi

# The README's picture of the window, drawn offscreen by the window's own code.
screenshot: build
	$(BUILD)/form-screenshot docs/dravel-marks.png

# The libFuzzer targets (fuzz/), built with clang, ASan and UBSan in a build
# directory of their own: each replays its regression corpus, then fuzzes
# for FUZZ_SECONDS; any finding fails.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVANTREXO_FUZZ=ON -DVANTREXO_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Makes the seed corpora under fuzz/corpus/ again with vrx and the generator.
fuzz-seeds: build
	fuzz/make_seeds.sh $(BUILD)/vrx

# The Debian package, $(PACKAGE_BUILD)/NAME_VERSION_ARCH.deb: what is installed and nothing else,
# built for the prefix /usr with Debian's hardening flags (stack protector, fortify, relro,
# bind-now), stripped by cpack, then checked by lintian, whose errors fail it.
PACKAGE_BUILD ?= build-package
package: export DEB_BUILD_MAINT_OPTIONS := hardening=+all
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVANTREXO_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j$(JOBS) --target installed
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack
	lintian --fail-on error --display-info $(PACKAGE_BUILD)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)

# The kill, fault and other-program tests over many more points (several
# minutes), then each fuzz target for SOAK_FUZZ_SECONDS (10 minutes).
SOAK_FUZZ_SECONDS ?= 600
soak: build
	cd $(BUILD) && VANTREXO_SOAK=1 ./program_tests --gtest_filter='KillAndFault.*:OtherPrograms.*'
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(SOAK_FUZZ_SECONDS)
