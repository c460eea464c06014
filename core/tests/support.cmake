# Helper programs the test suites run (fake worker and the like).

# ---- worker: the scripted fake worker program ----
add_executable(fake-worker core/tests/fake_worker/fake_worker.cpp)
target_compile_options(fake-worker PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(fake-worker PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(core_tests fake-worker)
target_compile_definitions(core_tests PRIVATE FAKE_WORKER_PATH="$<TARGET_FILE:fake-worker>")

# ---- commands: a process that saves a file the way exports are saved, to be killed half-way ----
add_executable(export-save-child core/tests/export_save_child/export_save_child.cpp)
target_compile_options(export-save-child PRIVATE ${NOLVEX_WARNINGS})
target_link_libraries(export-save-child PRIVATE commands)
add_dependencies(core_tests export-save-child)
target_compile_definitions(core_tests PRIVATE EXPORT_SAVE_CHILD_PATH="$<TARGET_FILE:export-save-child>")
