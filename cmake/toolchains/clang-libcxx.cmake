# clang with LLVM's own C++ library, libc++, in place of GCC's libstdc++. GoogleTest has to be built
# against the same library: scripts/build-googletest does it, and the preset names where.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
