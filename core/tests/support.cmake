# Helper programs the test suites run (fake worker and the like).

# ---- worker: the scripted fake worker program ----
add_executable(fake-worker core/tests/fake_worker/fake_worker.cpp)
target_compile_options(fake-worker PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(fake-worker PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(core_tests fake-worker)
target_compile_definitions(core_tests PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:fake-worker>")
