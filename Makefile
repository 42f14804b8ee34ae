# Entry points: `make run` builds kez and runs a Kez program, `make test`
# builds everything and runs every test through CTest, `make install`
# installs under PREFIX (default /usr/local), staged under DESTDIR if set.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build configure run test install clean

all: build

# Configures when the build folder has no build system (a first build, or
# a configure that was interrupted), when its cache belongs to another
# source folder, or when CMAKE_FLAGS changed since the last configure; the
# last two start from a fresh cache so no stale setting survives, and a
# configure that fails leaves no cache behind. The flags are remembered in
# $(BUILD)/.make-flags.
configure:
	@flags='$(CMAKE_FLAGS)'; cache='$(BUILD)/CMakeCache.txt'; \
	if [ -f "$$cache" ] && ! grep -qxF 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)' "$$cache"; then \
	  echo "make: $(BUILD)/ was configured for another source folder; configuring afresh"; \
	  rm -rf "$$cache" '$(BUILD)/CMakeFiles'; \
	elif [ -f "$$cache" ] && [ "$$(cat '$(BUILD)/.make-flags' 2>/dev/null)" != "$$flags" ]; then \
	  echo "make: CMAKE_FLAGS changed since $(BUILD)/ was configured; configuring afresh"; \
	  rm -rf "$$cache" '$(BUILD)/CMakeFiles'; \
	elif [ -f "$$cache" ] && [ ! -f '$(BUILD)/Makefile' ]; then \
	  echo "make: $(BUILD)/ has no build system (the last configure did not finish); configuring again"; \
	fi; \
	if [ ! -f "$$cache" ] || [ ! -f '$(BUILD)/Makefile' ]; then \
	  cmake -S . -B '$(BUILD)' $(CMAKE_FLAGS) || \
	    { rm -f "$$cache" '$(BUILD)/Makefile'; echo "make: configure failed; the next make starts afresh"; exit 1; }; \
	  printf '%s' "$$flags" > '$(BUILD)/.make-flags'; \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target kez
	./$(BUILD)/kez examples/hello.kez

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

install: build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)'

clean:
	rm -rf $(BUILD)
