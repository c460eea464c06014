# The window layer, the embedded front end and the nolvex executable.

option(NOLVEX_TEST_HOOKS "Compile in the test hooks (WebDriver automation with --automation)" OFF)

# ---- Deployment values fixed at build time, for the core and the front end alike ----
# release: hosted mode on at start; the identity service, the account service and the Google client are the
# deployment's, given as cache variables when configuring (never committed). local: hosted mode stays off,
# data and AI stay on the machine, and sign-in goes to the identity-service emulator and, for Google, to the
# fake OAuth provider, both on loopback (testkit/identity and testkit/oauth, started by scripts/run and by the
# tests).
set(NOLVEX_PROFILE "local" CACHE STRING "Build profile: local (development and tests) or release")
set_property(CACHE NOLVEX_PROFILE PROPERTY STRINGS local release)
if(NOT NOLVEX_PROFILE MATCHES "^(local|release)$")
  message(FATAL_ERROR "NOLVEX_PROFILE must be local or release, not '${NOLVEX_PROFILE}'")
endif()

set(_release_values NOLVEX_FIREBASE_API_KEY NOLVEX_FIREBASE_AUTH_DOMAIN NOLVEX_FIREBASE_PROJECT_ID
  NOLVEX_FIREBASE_APP_ID NOLVEX_AUTH_SERVICE_URL NOLVEX_GOOGLE_DESKTOP_CLIENT_ID NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET
  NOLVEX_UPDATER_PUBKEY)
set(NOLVEX_FIREBASE_API_KEY "" CACHE STRING "release: web API key of the identity-service project")
set(NOLVEX_FIREBASE_AUTH_DOMAIN "" CACHE STRING "release: authentication domain of the identity-service project")
set(NOLVEX_FIREBASE_PROJECT_ID "" CACHE STRING "release: identity-service project id")
set(NOLVEX_FIREBASE_APP_ID "" CACHE STRING "release: web application id of the identity-service project")
set(NOLVEX_AUTH_SERVICE_URL "" CACHE STRING "release: base URL of the account service (an https origin)")
set(NOLVEX_GOOGLE_DESKTOP_CLIENT_ID "" CACHE STRING "release: OAuth client id of the desktop client at Google")
set(NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET "" CACHE STRING "release: that client's secret")
set(NOLVEX_UPDATER_PUBKEY "" CACHE STRING "release: Base64 of the minisign public-key text that verifies updates")
set(NOLVEX_UPDATER_ENDPOINT "https://nolvex.invalid/updates/latest.json" CACHE STRING "The update feed")
# The two programs stripped come to about 9 MB and their package to about 3 MB: a package many times that
# size is no package of ours, and its download stops there.
set(NOLVEX_UPDATER_MAX_PACKAGE_MIB 64 CACHE STRING "Largest update package the updater downloads, in MiB")
if(NOT NOLVEX_UPDATER_MAX_PACKAGE_MIB MATCHES "^[1-9][0-9]*$" OR NOLVEX_UPDATER_MAX_PACKAGE_MIB GREATER 4096)
  message(FATAL_ERROR "NOLVEX_UPDATER_MAX_PACKAGE_MIB must be a whole number of MiB from 1 to 4096")
endif()
set(NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING
  "release: Google's OAuth 2.0 authorization endpoint: the one address the URL opener admits (with any query)")
set(NOLVEX_OAUTH_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token" CACHE STRING
  "release: Google's OAuth 2.0 token endpoint")

# The local emulator's port. A test build takes one of its own, derived from its folder, so its tests never
# meet the emulator of a developer's scripts/run (9099) or of another build folder's tests.
if(NOLVEX_TEST_HOOKS)
  string(SHA1 _folder_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_folder_hash}" 0 4 _folder_hash)
  math(EXPR _emulator_port "9200 + 0x${_folder_hash} % 700")
  # The fake OAuth provider's ports come from a range of their own, so they never meet an emulator's.
  math(EXPR _oauth_provider_port "9900 + 0x${_folder_hash} % 700")
else()
  set(_emulator_port 9099)
  set(_oauth_provider_port 9098)
endif()
set(NOLVEX_IDENTITY_EMULATOR_PORT ${_emulator_port} CACHE STRING "local: port of the identity-service emulator on 127.0.0.1")
set(NOLVEX_OAUTH_PROVIDER_PORT ${_oauth_provider_port} CACHE STRING "local: port of the fake OAuth provider on 127.0.0.1")

# Earlier forms of these settings, now derived from the profile.
unset(NOLVEX_IDENTITY_ORIGINS CACHE)
unset(NOLVEX_ACCOUNT_SERVICE_ORIGINS CACHE)
unset(NOLVEX_OAUTH_TOKEN_ORIGIN CACHE)

if(NOLVEX_PROFILE STREQUAL "release")
  if(NOLVEX_TEST_HOOKS)
    message(FATAL_ERROR "a release build must not have NOLVEX_TEST_HOOKS")
  endif()
  foreach(_var ${_release_values})
    if("${${_var}}" STREQUAL "")
      message(FATAL_ERROR "a release build needs ${_var} (pass -D${_var}=...)")
    endif()
  endforeach()
  if(NOT NOLVEX_AUTH_SERVICE_URL MATCHES "^https://[^/]+/?$")
    message(FATAL_ERROR "NOLVEX_AUTH_SERVICE_URL must be an https origin, not '${NOLVEX_AUTH_SERVICE_URL}'")
  endif()
  foreach(_var ${_release_values} NOLVEX_UPDATER_ENDPOINT NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT NOLVEX_OAUTH_TOKEN_ENDPOINT)
    if("${${_var}}" MATCHES "localhost|127\\.0\\.0\\.1|0\\.0\\.0\\.0|\\[::1\\]")
      message(FATAL_ERROR "${_var} names a loopback address, which a release build never talks to")
    endif()
  endforeach()
  set(_firebase_api_key "${NOLVEX_FIREBASE_API_KEY}")
  set(_firebase_auth_domain "${NOLVEX_FIREBASE_AUTH_DOMAIN}")
  set(_firebase_project_id "${NOLVEX_FIREBASE_PROJECT_ID}")
  set(_firebase_app_id "${NOLVEX_FIREBASE_APP_ID}")
  set(_emulator_host "")
  string(REGEX REPLACE "/$" "" _auth_service_url "${NOLVEX_AUTH_SERVICE_URL}")
  set(_google_client_id "${NOLVEX_GOOGLE_DESKTOP_CLIENT_ID}")
  set(_google_client_secret "${NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET}")
  foreach(_var NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT NOLVEX_OAUTH_TOKEN_ENDPOINT)
    if(NOT "${${_var}}" MATCHES "^https://[^/]+/")
      message(FATAL_ERROR "${_var} must be an https URL with a path, not '${${_var}}'")
    endif()
  endforeach()
  set(_oauth_authorization_endpoint "${NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT}")
  set(_oauth_token_endpoint "${NOLVEX_OAUTH_TOKEN_ENDPOINT}")
  set(NOLVEX_IDENTITY_ORIGINS "https://identitytoolkit.googleapis.com;https://securetoken.googleapis.com")
  set(NOLVEX_ACCOUNT_SERVICE_ORIGINS "${_auth_service_url}")
  string(REGEX MATCH "^https://[^/]+" NOLVEX_OAUTH_TOKEN_ORIGIN "${_oauth_token_endpoint}")
  file(REMOVE ${CMAKE_BINARY_DIR}/identity-emulator.json ${CMAKE_BINARY_DIR}/oauth-provider.json)
else()
  if(NOT NOLVEX_IDENTITY_EMULATOR_PORT MATCHES "^[0-9]+$" OR NOLVEX_IDENTITY_EMULATOR_PORT LESS 1024
     OR NOLVEX_IDENTITY_EMULATOR_PORT GREATER 65535)
    message(FATAL_ERROR "NOLVEX_IDENTITY_EMULATOR_PORT must be a port number from 1024 to 65535")
  endif()
  if(NOT NOLVEX_OAUTH_PROVIDER_PORT MATCHES "^[0-9]+$" OR NOLVEX_OAUTH_PROVIDER_PORT LESS 1024
     OR NOLVEX_OAUTH_PROVIDER_PORT GREATER 65535 OR NOLVEX_OAUTH_PROVIDER_PORT EQUAL NOLVEX_IDENTITY_EMULATOR_PORT)
    message(FATAL_ERROR "NOLVEX_OAUTH_PROVIDER_PORT must be a port number from 1024 to 65535, not the emulator's")
  endif()
  # A demo project: the emulator serves it without any account at the identity service.
  set(_firebase_api_key "local-emulator-api-key")
  set(_firebase_auth_domain "demo-nolvex.firebaseapp.com")
  set(_firebase_project_id "demo-nolvex")
  set(_firebase_app_id "1:000000000000:web:0000000000000000000000")
  set(_emulator_host "127.0.0.1:${NOLVEX_IDENTITY_EMULATOR_PORT}")
  # No account service: hosted mode stays off. Google sign-in goes to the fake provider, whose client has no
  # secret.
  set(_auth_service_url "")
  set(_google_client_id "nolvex-local-desktop")
  set(_google_client_secret "")
  set(NOLVEX_OAUTH_TOKEN_ORIGIN "http://127.0.0.1:${NOLVEX_OAUTH_PROVIDER_PORT}")
  set(_oauth_authorization_endpoint "${NOLVEX_OAUTH_TOKEN_ORIGIN}/o/oauth2/v2/auth")
  set(_oauth_token_endpoint "${NOLVEX_OAUTH_TOKEN_ORIGIN}/token")
  set(NOLVEX_IDENTITY_ORIGINS "http://${_emulator_host}")
  set(NOLVEX_ACCOUNT_SERVICE_ORIGINS "")
  # Read by scripts/run and the tests to start the emulator this build talks to.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/identity-emulator.json
    CONTENT "{\"host\": \"127.0.0.1\", \"port\": ${NOLVEX_IDENTITY_EMULATOR_PORT}, \"projectId\": \"${_firebase_project_id}\"}\n")
  # Read by scripts/run and the tests to start the fake OAuth provider this build signs in with.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/oauth-provider.json
    CONTENT "{\"host\": \"127.0.0.1\", \"port\": ${NOLVEX_OAUTH_PROVIDER_PORT}, \"clientId\": \"${_google_client_id}\"}\n")
endif()
foreach(_var NOLVEX_OAUTH_TOKEN_ORIGIN NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT NOLVEX_OAUTH_TOKEN_ENDPOINT NOLVEX_IDENTITY_ORIGINS
        NOLVEX_ACCOUNT_SERVICE_ORIGINS NOLVEX_UPDATER_ENDPOINT ${_release_values})
  if("${${_var}}" MATCHES "[\"\\\\ ]")
    message(FATAL_ERROR "${_var} must not contain quotes, backslashes or spaces (lists are separated by ;)")
  endif()
endforeach()
string(REPLACE ";" " " NOLVEX_IDENTITY_ORIGINS_TEXT "${NOLVEX_IDENTITY_ORIGINS}")
string(REPLACE ";" " " NOLVEX_ACCOUNT_SERVICE_ORIGINS_TEXT "${NOLVEX_ACCOUNT_SERVICE_ORIGINS}")
configure_file(${CMAKE_SOURCE_DIR}/core/cmake/nolvex_build_config.hpp.in
  ${CMAKE_BINARY_DIR}/generated/shell/nolvex_build_config.hpp @ONLY)

# The same values reach the front end's build (frontend/vite.config.ts reads them from its environment).
set(NOLVEX_FRONTEND_ENV
  "NOLVEX_PROFILE=${NOLVEX_PROFILE}"
  "NOLVEX_FIREBASE_API_KEY=${_firebase_api_key}"
  "NOLVEX_FIREBASE_AUTH_DOMAIN=${_firebase_auth_domain}"
  "NOLVEX_FIREBASE_PROJECT_ID=${_firebase_project_id}"
  "NOLVEX_FIREBASE_APP_ID=${_firebase_app_id}"
  "NOLVEX_FIREBASE_AUTH_EMULATOR_HOST=${_emulator_host}"
  "NOLVEX_AUTH_SERVICE_URL=${_auth_service_url}"
  "NOLVEX_GOOGLE_DESKTOP_CLIENT_ID=${_google_client_id}"
  "NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET=${_google_client_secret}"
  "NOLVEX_OAUTH_AUTHORIZATION_ENDPOINT=${_oauth_authorization_endpoint}"
  "NOLVEX_OAUTH_TOKEN_ENDPOINT=${_oauth_token_endpoint}")
# A test build's page lets the end-to-end tests reach its stores.
if(NOLVEX_TEST_HOOKS)
  list(APPEND NOLVEX_FRONTEND_ENV "NOLVEX_TEST_HOOKS=1")
else()
  list(APPEND NOLVEX_FRONTEND_ENV "NOLVEX_TEST_HOOKS=0")
endif()

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# ---- The embedded front end ----
add_executable(nolvex_embed_assets core/tools/embed_assets.cpp)
target_compile_options(nolvex_embed_assets PRIVATE ${NOLVEX_WARNINGS})
pkg_check_modules(EMBED_SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(nolvex_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::EMBED_SODIUM)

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
    COMMAND ${CMAKE_COMMAND} -E env ${NOLVEX_FRONTEND_ENV}
      ${CMAKE_SOURCE_DIR}/core/tools/build_frontend.sh ${_frontend} ${NOLVEX_EMBEDDED_DIST}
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
# Its own member of libapp.a, which nolvex-next (below) replaces with a copy built for another version.
set_source_files_properties(${CMAKE_SOURCE_DIR}/core/src/app/app_context.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
nolvex_json_pch(shell)
nolvex_json_pch(app)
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
  # The window tests close the window as its close button does (the test display has no window manager).
  pkg_check_modules(X11_CLIENT REQUIRED IMPORTED_TARGET x11)
  add_executable(close-window e2e/tools/close_window.cpp)
  target_compile_options(close-window PRIVATE ${NOLVEX_WARNINGS})
  target_link_libraries(close-window PRIVATE PkgConfig::X11_CLIENT)
endif()

# ---- Test builds: the program the end-to-end tests run, in e2e-app/ beside the scripted fake worker ----
# The program looks for "nolvex-worker" beside itself. The build folder's root holds the real worker (beside
# nolvex and nolvex-dev); this folder of its own gives the runtime's fault tests the scripted fake instead.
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

# ---- The self-updater: its libraries, the form of its build-time settings, and its test programs ----
pkg_check_modules(UPDATER_LIBS REQUIRED IMPORTED_TARGET libcurl libsodium libarchive)
target_link_libraries(shell PUBLIC PkgConfig::UPDATER_LIBS)
if(NOLVEX_PROFILE STREQUAL "release" AND NOT NOLVEX_UPDATER_ENDPOINT MATCHES "^https://[^/]+/")
  message(FATAL_ERROR "NOLVEX_UPDATER_ENDPOINT must be an https address, not '${NOLVEX_UPDATER_ENDPOINT}'")
endif()
if(NOT NOLVEX_UPDATER_PUBKEY STREQUAL "" AND NOT NOLVEX_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "NOLVEX_UPDATER_PUBKEY must be the Base64 of a minisign public-key file")
endif()

if(NOLVEX_TEST_HOOKS AND NOLVEX_TESTS)
  # nolvex-next: the program as its next patch release, the new version the updater's end-to-end test packs
  # and installs. Only the context, where the version is compiled in, is built anew: the explicit object
  # defines every symbol of that member of libapp.a, so the linker never takes the member itself.
  math(EXPR _next_patch "${PROJECT_VERSION_PATCH} + 1")
  set(_this_version "${NOLVEX_VERSION}")
  set(NOLVEX_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_next_patch}")
  configure_file(${CMAKE_SOURCE_DIR}/core/cmake/nolvex_build_config.hpp.in
    ${CMAKE_BINARY_DIR}/generated/next/nolvex_build_config.hpp @ONLY)
  set(NOLVEX_NEXT_VERSION "${NOLVEX_VERSION}")
  set(NOLVEX_VERSION "${_this_version}")
  add_executable(nolvex-next core/src/main.cpp core/src/app/app_context.cpp)
  target_include_directories(nolvex-next BEFORE PRIVATE ${CMAKE_BINARY_DIR}/generated/next)
  target_compile_options(nolvex-next PRIVATE ${NOLVEX_WARNINGS})
  target_link_libraries(nolvex-next PRIVATE app frontend_assets)
  # Read by the updater's end-to-end test.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/updater-test.json
    CONTENT "{\"version\": \"${_this_version}\", \"nextVersion\": \"${NOLVEX_NEXT_VERSION}\", \"nextProgram\": \"$<TARGET_FILE:nolvex-next>\"}\n")
endif()

if(NOLVEX_TESTS)
  # The updater's tests sign packages with a key they make (minisign) and serve them on loopback.
  find_program(NOLVEX_MINISIGN minisign REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  # Only the updater's own suite is compiled with the server's settings, so the other suites keep theirs.
  list(TRANSFORM HTTPLIB_CFLAGS_OTHER REPLACE "^-D" "" OUTPUT_VARIABLE _httplib_definitions)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/core/tests/shell_updater_test.cpp PROPERTIES
    COMPILE_DEFINITIONS "NOLVEX_MINISIGN=\"${NOLVEX_MINISIGN}\";${_httplib_definitions}")
  function(_nolvex_updater_tests)
    target_link_libraries(core_tests PRIVATE ${HTTPLIB_LINK_LIBRARIES})
  endfunction()
  cmake_language(DEFER CALL _nolvex_updater_tests)
endif()
