# Build steps of individual areas: generated sources, extra libraries and the executables.
# Each area keeps to its own section.

# ---- db: embedded word list and the developer tool ----
set(NOLVEX_WORDS_JSON ${CMAKE_SOURCE_DIR}/core/data/builtin_words.json)
set(NOLVEX_WORDS_SOURCE ${CMAKE_BINARY_DIR}/generated/builtin_words.cpp)
add_custom_command(OUTPUT ${NOLVEX_WORDS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${NOLVEX_WORDS_JSON} -DOUT=${NOLVEX_WORDS_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/core/data/embed_words.cmake
  DEPENDS ${NOLVEX_WORDS_JSON} ${CMAKE_SOURCE_DIR}/core/data/embed_words.cmake
  COMMENT "Embedding the built-in word list" VERBATIM)
target_sources(nolvex_core PRIVATE ${NOLVEX_WORDS_SOURCE})

# nolvex-dev: opens a database as start-up does and runs single commands through the command table.
add_executable(nolvex-dev ${CMAKE_SOURCE_DIR}/core/src/devtool/main.cpp)
target_compile_options(nolvex-dev PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(nolvex-dev PRIVATE nolvex_core)
if(NOLVEX_TESTS)
  # The core tests run nolvex-dev; core_tests is defined after this file.
  cmake_language(DEFER CALL add_dependencies core_tests nolvex-dev)
endif()

# ---- worker ----

# ---- shell and app: the window layer, embedded front end and the nolvex executable ----
include(${CMAKE_SOURCE_DIR}/core/cmake/shell.cmake)
