# The two commands: `make demo` (the package's main job) and `make test`.
# Both install what is missing on a Debian 12 machine (as root), build the
# package and install it into ./lib, a library folder inside the checkout.

R       ?= R
RSCRIPT ?= Rscript
LIB     := $(CURDIR)/lib
DEBS    := r-base-dev r-cran-testthat r-cran-proxy r-cran-cluster r-cran-fpc \
           r-cran-future r-cran-future.apply r-cran-progressr r-cran-rmpfr \
           r-cran-knitr r-cran-rmarkdown r-cran-pvclust r-cran-diptest \
           r-cran-ggplot2 r-cran-ggdendro r-cran-dendextend r-cran-ape \
           clang libomp-dev

.PHONY: deps install install-user test test-large test-clang demo check-asan check-valgrind check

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

# Into the user's own R library (R_LIBS_USER), for library(Tarvok) anywhere.
install-user: deps
	@lib=$$($(RSCRIPT) -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))'); \
	mkdir -p "$$lib" && $(R) CMD INSTALL --preclean --no-multiarch -l "$$lib" .

test: install
	$(RSCRIPT) tools/run-tests.R $(LIB)

# The suite with its large cases too (about 1 minute and 8 GB more).
test-large: install
	TARVOK_TEST_LARGE=true $(RSCRIPT) tools/run-tests.R $(LIB)

# The test suite against a build with clang instead of R's configured gcc
# (CRAN builds with both), installed into ./lib-clang.
CLANG_LIB := $(CURDIR)/lib-clang
test-clang: deps
	@mkdir -p $(CLANG_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/clang.mk \
	  $(R) CMD INSTALL --preclean --no-multiarch -l $(CLANG_LIB) .
	$(RSCRIPT) tools/run-tests.R $(CLANG_LIB)

# Benchmarks against peers (fastcluster, stats), printed as tables of ratios.
BENCH_DEBS := r-cran-fastcluster r-cran-pvclust r-cran-hmisc r-cran-mass

.PHONY: bench
bench: install
	@dpkg -s $(BENCH_DEBS) >/dev/null 2>&1 || \
	  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $(BENCH_DEBS))
	@for f in bench/bench-*.R; do \
	  echo "== $$f"; $(RSCRIPT) $$f $(LIB) || exit 1; \
	done

# The package's main job: cluster the variables of mtcars and the states of
# USArrests, print merges and groups, write dendrograms into demo-output/.
demo: install
	TARVOK_DEMO_OUTPUT=$(CURDIR)/demo-output R_LIBS=$(LIB) $(RSCRIPT) demo/tarvok.R
	@mkdir -p demo-output
	TARVOK_VIGNETTE_FIGURES=$(CURDIR)/demo-output R_LIBS=$(LIB) $(RSCRIPT) -e \
	  'rmarkdown::render("vignettes/tarvok.Rmd", output_dir = "$(CURDIR)/demo-output", intermediates_dir = tempdir(), quiet = TRUE)'
	@echo "wrote $(CURDIR)/demo-output/tarvok.html and the guide's pictures"

# The test suite against a build with AddressSanitizer and UBSan. R itself is
# not instrumented, so the sanitizer runtime is preloaded and leak detection
# (which would report R's own allocations) is off. Any report aborts R and
# fails the target.
ASAN_LIB := $(CURDIR)/lib-asan
SANITIZER_ENV = LD_PRELOAD=$$(gcc -print-file-name=libasan.so) \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

check-asan: deps
	@mkdir -p $(ASAN_LIB)
	$(SANITIZER_ENV) R_MAKEVARS_USER=$(CURDIR)/tools/asan.mk \
	  $(R) CMD INSTALL --preclean --no-multiarch -l $(ASAN_LIB) .
	$(SANITIZER_ENV) $(RSCRIPT) tools/run-tests.R $(ASAN_LIB)

# The test suite under valgrind; R reports nothing there, so every report is
# ours.
check-valgrind: install
	@command -v valgrind >/dev/null || \
	  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y valgrind)
	$(R) -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible" \
	  --vanilla -f tools/run-tests.R --args $(LIB)

# R CMD build and R CMD check, offline.
check: deps
	rm -rf check && mkdir -p check
	cd check && $(R) CMD build $(CURDIR)
	cd check && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual Tarvok_*.tar.gz
	@! grep -E '^Status: .*(WARNING|ERROR)' check/Tarvok.Rcheck/00check.log
