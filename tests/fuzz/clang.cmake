# Compiler settings of the fuzz build (VOXTREL_FUZZ=ON): clang with libFuzzer's coverage
# instrumentation and the address and undefined-behaviour sanitizers on every object, so a
# fault anywhere in the core stops the run where it happens.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VOXTREL_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-16); "
                      "the program itself is built with g++ in another build folder")
endif()

set(VOXTREL_SANITIZERS "-fsanitize=address,undefined" "-fno-sanitize-recover=undefined" "-fno-omit-frame-pointer")
add_compile_options(-fsanitize=fuzzer-no-link ${VOXTREL_SANITIZERS} -Wno-unknown-warning-option)
add_link_options(${VOXTREL_SANITIZERS})

# Clang 16 announces concepts as 201907, so libstdc++ 12 hides std::expected from it although
# clang 16 compiles that header (it has conditionally trivial special members). Announcing the
# C++20 value lets the core use the same standard library as the g++ build.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
endif()

# Asio 1.22 looks for the coroutine TS macros on clang; clang 16 has standard coroutines
# (which Asio already finds through <coroutine>), so say that co_await is there.
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
