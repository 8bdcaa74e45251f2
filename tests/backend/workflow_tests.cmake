qv_test(backend_forms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_test.cpp LIBS qv_backend)

add_library(qv_backend_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/dede_site.cpp)
target_link_libraries(qv_backend_test_support PUBLIC qv_test_support qv_web qv_backend qv_appstate
                      PRIVATE qv_warnings)
target_include_directories(qv_backend_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(qv_backend_test_support PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

qv_test(backend_workflow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/workflow_test.cpp
        LIBS qv_backend_test_support LABELS concurrent)
qv_test(backend_login_failure_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_failure_test.cpp
        LIBS qv_backend_test_support)

qv_test(backend_site_cookies_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/site_cookies_test.cpp
        LIBS qv_backend_test_support)
