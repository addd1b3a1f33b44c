# The two commands: `make run` and `make test` (and `make windows` for the Windows program). Each
# installs what is missing first.
.PHONY: run test bench build windows setup clean

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh release

# The Windows program, cross-built into build/win64/vyrestone/.
windows: setup
	@bash scripts/build.sh win64
	@test -f build/win64/vyrestone/vyrestone.exe || { echo "make windows: the Windows program was not built (the win64 build said why)" >&2; exit 1; }

# The Linux program alone (and the page it embeds), from the release build the tests share.
run: setup
	@bash scripts/build.sh release vyrestone
	@bash scripts/run.sh

test: setup
	@bash scripts/test.sh

bench: setup
	@bash scripts/bench.sh

clean:
	rm -rf build
