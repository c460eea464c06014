# The window layer, the embedded front end and the nolvex executable.

option(NOLVEX_TEST_HOOKS "Compile in the test hooks (WebDriver automation with --automation)" OFF)

# ---- Deployment values fixed at build time ----
set(NOLVEX_PROFILE "local" CACHE STRING "Build profile: local (development and tests) or release")
set_property(CACHE NOLVEX_PROFILE PROPERTY STRINGS local release)
if(NOT NOLVEX_PROFILE MATCHES "^(local|release)$")
  message(FATAL_ERROR "NOLVEX_PROFILE must be local or release, not '${NOLVEX_PROFILE}'")
endif()
if(NOLVEX_PROFILE STREQUAL "release")
  set(_identity_default "https://identitytoolkit.googleapis.com;https://securetoken.googleapis.com")
  set(_account_default "https://api-dev.nolvex.invalid;https://api.nolvex.invalid;https://api-eu.nolvex.invalid")
else()
  # The identity-service emulator and the account-service fake of the test kit, on loopback.
  set(_identity_default "http://127.0.0.1:9099")
  set(_account_default "http://127.0.0.1:8790")
endif()
set(NOLVEX_OAUTH_TOKEN_ORIGIN "https://oauth2.googleapis.com" CACHE STRING "Origin of Google's OAuth 2.0 token endpoint")
set(NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING
  "Google's OAuth 2.0 authorization endpoint: the one address the URL opener admits (with any query)")
set(NOLVEX_IDENTITY_ORIGINS "${_identity_default}" CACHE STRING "API origins of the identity service (list)")
set(NOLVEX_ACCOUNT_SERVICE_ORIGINS "${_account_default}" CACHE STRING "Origins of the account service (list)")
set(NOLVEX_UPDATER_ENDPOINT "https://nolvex.invalid/updates/latest.json" CACHE STRING "The update feed")
set(NOLVEX_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public-key text that verifies updates")
if(NOLVEX_PROFILE STREQUAL "release" AND (NOLVEX_UPDATER_PUBKEY STREQUAL "" OR NOLVEX_TEST_HOOKS))
  message(FATAL_ERROR "a release build needs NOLVEX_UPDATER_PUBKEY and must not have NOLVEX_TEST_HOOKS")
endif()
foreach(_var NOLVEX_OAUTH_TOKEN_ORIGIN NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT NOLVEX_IDENTITY_ORIGINS
        NOLVEX_ACCOUNT_SERVICE_ORIGINS NOLVEX_UPDATER_ENDPOINT NOLVEX_UPDATER_PUBKEY)
  if("${${_var}}" MATCHES "[\"\\\\ ]")
    message(FATAL_ERROR "${_var} must not contain quotes, backslashes or spaces (lists are separated by ;)")
  endif()
endforeach()
string(REPLACE ";" " " NOLVEX_IDENTITY_ORIGINS_TEXT "${NOLVEX_IDENTITY_ORIGINS}")
string(REPLACE ";" " " NOLVEX_ACCOUNT_SERVICE_ORIGINS_TEXT "${NOLVEX_ACCOUNT_SERVICE_ORIGINS}")
configure_file(${CMAKE_SOURCE_DIR}/core/cmake/nolvex_build_config.hpp.in
  ${CMAKE_BINARY_DIR}/generated/shell/nolvex_build_config.hpp @ONLY)

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# ---- The embedded front end ----
add_executable(nolvex_embed_assets core/tools/embed_assets.cpp)
target_compile_options(nolvex_embed_assets PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(nolvex_embed_assets PRIVATE PkgConfig::BROTLI)

set(NOLVEX_FRONTEND_DIST "" CACHE PATH "A front-end output folder to embed instead of building frontend/")
set(NOLVEX_FIXTURE_DIST ${CMAKE_SOURCE_DIR}/core/tests/fixtures/web-dist)
set(_frontend ${CMAKE_SOURCE_DIR}/frontend)
if(NOLVEX_FRONTEND_DIST)
  set(NOLVEX_EMBEDDED_DIST ${NOLVEX_FRONTEND_DIST})
  file(GLOB_RECURSE _dist_files CONFIGURE_DEPENDS ${NOLVEX_FRONTEND_DIST}/*)
  set(_dist_depends ${_dist_files})
elseif(EXISTS ${_frontend}/index.html AND EXISTS ${_frontend}/package.json)
  set(NOLVEX_EMBEDDED_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
  file(GLOB_RECURSE _frontend_sources CONFIGURE_DEPENDS ${_frontend}/src/* ${_frontend}/public/*)
  file(GLOB _frontend_config CONFIGURE_DEPENDS ${_frontend}/*.json ${_frontend}/*.ts ${_frontend}/index.html)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/frontend-dist.stamp
    COMMAND ${CMAKE_SOURCE_DIR}/core/tools/build_frontend.sh ${_frontend} ${NOLVEX_EMBEDDED_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend-dist.stamp
    DEPENDS ${_frontend_sources} ${_frontend_config} ${CMAKE_SOURCE_DIR}/core/tools/build_frontend.sh
    COMMENT "Building the front end" VERBATIM)
  set(_dist_depends ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
else()
  message(WARNING "frontend/index.html is missing: embedding the test fixture page instead of the front end")
  set(NOLVEX_EMBEDDED_DIST ${NOLVEX_FIXTURE_DIST})
  file(GLOB_RECURSE _dist_depends CONFIGURE_DEPENDS ${NOLVEX_FIXTURE_DIST}/*)
endif()

function(nolvex_embed_assets out dist function)
  add_custom_command(OUTPUT ${out}
    COMMAND nolvex_embed_assets --dist ${dist} --out ${out} --function ${function}
    DEPENDS nolvex_embed_assets ${ARGN}
    COMMENT "Embedding ${dist}" VERBATIM)
endfunction()
nolvex_embed_assets(${CMAKE_BINARY_DIR}/generated/shell/frontend_assets.cpp ${NOLVEX_EMBEDDED_DIST}
  frontend_assets ${_dist_depends})

# ---- The window layers: rules without a window system, the GTK/WebKit layer, then start-up ----
if(NOLVEX_TEST_HOOKS)
  set(_hooks 1)
else()
  set(_hooks 0)
endif()
nolvex_layer(shell shell DEPS commands LIBS PkgConfig::BROTLI)
nolvex_layer(shell_gtk shell/gtk DEPS shell LIBS PkgConfig::WEBKIT)
target_compile_definitions(shell_gtk PRIVATE NOLVEX_TEST_HOOKS=${_hooks})
nolvex_layer(app app DEPS shell_gtk)
target_include_directories(app PRIVATE ${CMAKE_BINARY_DIR}/generated/shell)
target_compile_definitions(app PRIVATE NOLVEX_TEST_HOOKS=${_hooks})

add_library(frontend_assets STATIC ${CMAKE_BINARY_DIR}/generated/shell/frontend_assets.cpp)
target_link_libraries(frontend_assets PUBLIC app)

add_executable(nolvex core/src/main.cpp)
target_compile_options(nolvex PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(nolvex PRIVATE app frontend_assets)

# ---- Tests: the shell rules and the asset tables, without a display ----
if(NOLVEX_TESTS)
  file(GLOB_RECURSE _fixture_files CONFIGURE_DEPENDS ${NOLVEX_FIXTURE_DIST}/*)
  nolvex_embed_assets(${CMAKE_BINARY_DIR}/generated/shell/fixture_assets.cpp ${NOLVEX_FIXTURE_DIST}
    fixture_assets ${_fixture_files})
  function(_nolvex_shell_tests)
    target_sources(core_tests PRIVATE ${CMAKE_BINARY_DIR}/generated/shell/fixture_assets.cpp)
    target_link_libraries(core_tests PRIVATE frontend_assets app PkgConfig::BROTLI)
    target_include_directories(core_tests PRIVATE ${CMAKE_BINARY_DIR}/generated/shell)
    target_compile_definitions(core_tests PRIVATE NOLVEX_FIXTURE_DIST="${NOLVEX_FIXTURE_DIST}"
      NOLVEX_EMBEDDED_DIST="${NOLVEX_EMBEDDED_DIST}")
  endfunction()
  # core_tests is defined after this file is read.
  cmake_language(DEFER CALL _nolvex_shell_tests)
endif()

# ---- Test builds: the baseline window of the start-up measurement (e2e/bench/measure.sh) ----
if(NOLVEX_TEST_HOOKS)
  add_executable(minimal-webkit-window e2e/bench/minimal_window.cpp)
  target_compile_options(minimal-webkit-window PRIVATE ${NOLVEX_WARNINGS})
  target_include_directories(minimal-webkit-window PRIVATE ${CMAKE_BINARY_DIR}/layers/shell_gtk)
  target_link_libraries(minimal-webkit-window PRIVATE PkgConfig::WEBKIT)
endif()

# ---- Test builds: the program the end-to-end tests run, in e2e-app/ beside the scripted fake worker ----
# The program looks for "nolvex-worker" beside itself. A folder of its own keeps the fake away from the
# test executables, whose worker tests must find no worker beside them.
if(NOLVEX_TEST_HOOKS AND NOLVEX_TESTS)
  set(NOLVEX_E2E_APP_DIR ${CMAKE_BINARY_DIR}/e2e-app)
  add_custom_command(TARGET nolvex POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NOLVEX_E2E_APP_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:nolvex> ${NOLVEX_E2E_APP_DIR}/nolvex
    VERBATIM)
  function(_nolvex_place_fake_worker)
    add_custom_command(TARGET fake-worker POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NOLVEX_E2E_APP_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:fake-worker> ${NOLVEX_E2E_APP_DIR}/nolvex-worker
      VERBATIM)
    add_dependencies(nolvex fake-worker)
  endfunction()
  # fake-worker is defined after this file is read.
  cmake_language(DEFER CALL _nolvex_place_fake_worker)
endif()
