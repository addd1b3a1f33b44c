# The two commands: `make run` and `make test` (and `make windows` for the Windows program). Each
# installs what is missing first.
.PHONY: run test bench build windows setup clean

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh release

# The Windows program's folder alone, cross-built into build/win64/vyrestone/ (`make test` builds
# the Windows test host and test programs beside it). It fails whenever the program could not be
# built this time, saying why; `make test` and `make run` go on without it.
windows: setup
	@bash scripts/build.sh win64 windows_program_folder || { echo "make windows: the Windows program was not built (the win64 build said why, above)" >&2; exit 1; }
	@test -f build/win64/vyrestone/vyrestone.exe || { echo "make windows: the Windows program was not built" >&2; exit 1; }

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
