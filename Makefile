# Ravlin Server: `make run` starts a server, `make test` builds and runs every test.

BUILD    ?= build
JOBS     ?= $(shell nproc)
SANITIZE ?= 0
CMAKE_ARGS ?=

ifeq ($(SANITIZE),1)
  BUILD := build-sanitize
  CMAKE_ARGS += -DRAVLIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
endif

RUN_DIR := build/run

# `make fuzz`: a clang build with libFuzzer and the sanitizers, then every fuzz target for
# FUZZ_SECONDS seconds on its corpus.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test run bench fuzz soak clean install docs format

# `make install PREFIX=/opt/ravlin DESTDIR=/tmp/stage`: the server, the tools and the docs.
PREFIX ?= /usr/local

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The script reference and the editor stubs, regenerated from the server's registries.
docs: build
	$(BUILD)/bin/ravlin-docgen docs

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

run: deps
	$(MAKE) build BUILD=build SANITIZE=0
	mkdir -p $(RUN_DIR)/resources
	cp build/bin/ravlin-server $(RUN_DIR)/
	[ -f $(RUN_DIR)/server.xml ] || cp examples/server/server.xml $(RUN_DIR)/server.xml
	[ ! -d examples/server/resources ] || cp -r examples/server/resources/. $(RUN_DIR)/resources/
	cd $(RUN_DIR) && ./ravlin-server

# `make bench`: every benchmark program, then the network load against a bare ENet relay
# and a UDP echo (BENCH_LOAD=0 skips it), then one table of the figures and their targets.
BENCH_LOAD ?= 1
bench: build
	@python3 bench/summary.py --build $(BUILD) $(if $(filter 0,$(BENCH_LOAD)),--no-load)

fuzz: deps
	[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) \
	  -DRAVLIN_FUZZ=ON -DRAVLIN_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_programs
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# `make soak`: the real server with 127 bots for SOAK_MINUTES (10) minutes; not part of `make test`.
soak: build
	python3 tools/soak/soak.py --build $(BUILD)

# `make format`: the tree's one style (.clang-format) applied to every C and C++ source.
format:
	scripts/format-sources

clean:
	rm -rf build build-sanitize $(FUZZ_BUILD)
