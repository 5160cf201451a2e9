# Make variables for a build with clang (used through R_MAKEVARS_USER):
# R's own configuration names gcc, so every compiler and linker variable the
# package's build reads is set here.
CC = clang
CXX = clang++
CXX11 = clang++
CXX14 = clang++
CXX17 = clang++
CXX17STD = -std=gnu++17
CFLAGS = -g -O2 -Wall
CXXFLAGS = -g -O2 -Wall
CXX17FLAGS = -g -O2 -Wall
SHLIB_CXXLD = clang++
SHLIB_CXX17LD = clang++
