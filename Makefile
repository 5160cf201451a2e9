# The two commands: `make demo` (the package's main job) and `make test`.
# Both install what is missing on a Debian 12 machine (as root), build the
# package and install it into ./lib, a library folder inside the checkout.

R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/lib
DEBS    := r-base-dev r-cran-testthat

.PHONY: deps install test

deps:
	@missing=""; \
	for p in $(DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi

install: deps
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) .

test: install
	$(RSCRIPT) tools/run-tests.R $(LIB)

# Benchmarks against peers (fastcluster, stats), printed as tables of ratios.
BENCH_DEBS := r-cran-fastcluster

.PHONY: bench
bench: install
	@dpkg -s $(BENCH_DEBS) >/dev/null 2>&1 || \
	  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(BENCH_DEBS))
	@for f in bench/bench-*.R; do \
	  echo "== $$f"; $(RSCRIPT) $$f $(LIB) || exit 1; \
	done
