# The commands of the README. Each installs what is missing, builds what is
# stale and does its job.
.PHONY: run test bench soak fuzz package deps

deps:
	@scripts/install-deps.sh

run: deps
	@scripts/run.sh

test: deps
	@scripts/test.sh

bench: deps
	@scripts/bench.sh

soak: deps
	@scripts/soak.sh

fuzz: deps
	@scripts/fuzz.sh

package: deps
	@scripts/package.sh
