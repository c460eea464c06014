# The core's layers, one static library per folder of core/src. A layer sees only its own headers and those
# of the layers it links: each exposes an include folder of links to its own headers, so a header of a layer
# above (or beside) it is simply not there and a wrong include fails the build.
#
#   json, text, base  ->  grading  ->  db, worker  ->  commands  ->  shell  ->  shell_gtk  ->  app

function(nolvex_layer name folder)
  cmake_parse_arguments(L "" "" "DEPS;LIBS;EXTRA_SOURCES" ${ARGN})
  set(_src_dir ${CMAKE_SOURCE_DIR}/core/src/${folder})
  file(GLOB _sources CONFIGURE_DEPENDS ${_src_dir}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${_src_dir}/*.hpp)
  set(_inc ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${_inc})
  file(MAKE_DIRECTORY ${_inc}/${folder})
  foreach(_h ${_headers})
    get_filename_component(_n ${_h} NAME)
    file(CREATE_LINK ${_h} ${_inc}/${folder}/${_n} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${_sources} ${L_EXTRA_SOURCES})
  nolvex_unity(${name})
  target_include_directories(${name} PUBLIC ${_inc})
  target_compile_options(${name} PRIVATE ${NOLVEX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_LIBS})
endfunction()

# A library's files are compiled together, eight to a batch: each file alone instantiates and optimises the
# same JSON and standard templates again, about a third of a library's compile time. So a file's own helpers
# (an anonymous namespace's) need names unique within their library.
function(nolvex_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Compiled together, every file counts as included, so GCC would take a file's own types (an anonymous
  # namespace's) inside its own classes for a header's mistake.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# nlohmann/json is most of the parse time of a library file that includes it (about 4 s of CPU each): the
# libraries with many such files parse it once, in a precompiled header.
function(nolvex_json_pch target)
  target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp> <expected> <functional> <map> <memory>
    <optional> <string> <string_view> <vector>)
endfunction()

# ---- The layers without a window system ----
nolvex_layer(json json LIBS nlohmann_json::nlohmann_json)
nolvex_layer(text text LIBS ICU::uc ICU::i18n)
nolvex_layer(base base LIBS PkgConfig::UUID Threads::Threads)

set(NOLVEX_WORDS_JSON ${CMAKE_SOURCE_DIR}/core/data/builtin_words.json)
set(NOLVEX_WORDS_SOURCE ${CMAKE_BINARY_DIR}/generated/builtin_words.cpp)
add_custom_command(OUTPUT ${NOLVEX_WORDS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DIN=${NOLVEX_WORDS_JSON} -DOUT=${NOLVEX_WORDS_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/core/data/embed_words.cmake
  DEPENDS ${NOLVEX_WORDS_JSON} ${CMAKE_SOURCE_DIR}/core/data/embed_words.cmake
  COMMENT "Embedding the built-in word list" VERBATIM)
# A data file: nothing to share with the code around it.
set_source_files_properties(${NOLVEX_WORDS_SOURCE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The grading rules sit below the storage layer, so the worker program can link them too.
nolvex_layer(grading grading DEPS json text base)
nolvex_layer(db db DEPS json text base grading LIBS SQLite::SQLite3 EXTRA_SOURCES ${NOLVEX_WORDS_SOURCE})
nolvex_layer(worker worker DEPS json text base)
nolvex_layer(authoring authoring DEPS json text base)
nolvex_layer(commands commands DEPS db worker authoring)
foreach(_layer db worker authoring commands)
  nolvex_json_pch(${_layer})
endforeach()

# nolvex-dev: opens a database as start-up does and runs single commands through the command table.
add_executable(nolvex-dev ${CMAKE_SOURCE_DIR}/core/src/devtool/main.cpp)
target_compile_options(nolvex-dev PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(nolvex-dev PRIVATE commands)

# ---- A check that the layers hold: a layer including a header of a layer it does not link must not build.
# Two probes compile one include each with a layer's include folders: the allowed one must build, the
# other must fail for the missing header.
function(nolvex_layer_probe name layer header)
  set(_src ${CMAKE_BINARY_DIR}/layer-probes/${name}.cpp)
  file(WRITE ${_src} "#include \"${header}\"\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${_src})
  target_link_libraries(${name} PRIVATE ${layer})
endfunction()
nolvex_layer_probe(layer_probe_db_sees_json db json/json_tape.hpp)
nolvex_layer_probe(layer_probe_json_sees_db json db/connection.hpp)
nolvex_layer_probe(layer_probe_db_sees_worker db worker/protocol.hpp)
nolvex_layer_probe(layer_probe_worker_sees_db worker db/connection.hpp)
nolvex_layer_probe(layer_probe_commands_sees_shell commands shell/app.hpp)
