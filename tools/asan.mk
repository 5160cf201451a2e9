# Make variables for the AddressSanitizer + UndefinedBehaviorSanitizer build
# (used through R_MAKEVARS_USER). Scratch memory becomes exact-size malloc so
# that overruns are seen; without -fno-sanitize-recover UBSan only prints.
SANITIZE = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
CXXFLAGS = $(SANITIZE) -DTARVOK_EXACT_SCRATCH
CXX17FLAGS = $(SANITIZE) -DTARVOK_EXACT_SCRATCH
CFLAGS = $(SANITIZE)
LDFLAGS = -fsanitize=address,undefined
