# The site's own update pages: parsing them from the captures, and runs against the test site.
find_package(nlohmann_json CONFIG REQUIRED)
qv_test(backend_site_updates_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/site_updates_test.cpp
        LIBS qv_backend)
target_compile_definitions(backend_site_updates_test PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
qv_test(backend_site_updates_workflow_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/site_updates_workflow_test.cpp
        LIBS qv_backend_test_support nlohmann_json::nlohmann_json LABELS concurrent)
