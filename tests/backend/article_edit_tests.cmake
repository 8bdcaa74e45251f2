# Editing an article in place: the captured edit pages, and updates run against the test site.
find_package(nlohmann_json CONFIG REQUIRED)
qv_test(backend_article_edit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/article_edit_test.cpp
        LIBS qv_backend)
target_compile_definitions(backend_article_edit_test PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
qv_test(backend_article_edit_workflow_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/article_edit_workflow_test.cpp
        LIBS qv_backend_test_support nlohmann_json::nlohmann_json LABELS concurrent)
