# The two commands: `make run` and `make test`. Both install what is missing first.
.PHONY: run test bench build setup clean

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh release

run: build
	@bash scripts/run.sh

test: setup
	@bash scripts/test.sh

bench: setup
	@bash scripts/bench.sh

clean:
	rm -rf build
