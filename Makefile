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
