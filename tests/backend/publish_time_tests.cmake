# The publish time is built from its own source here, so its tests need none of the rest of the
# backend (HTTP, regular expressions) to build.
qv_test(publish_time_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/publish_time_test.cpp
          ${PROJECT_SOURCE_DIR}/src/backend/publish_time.cpp)
target_include_directories(publish_time_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
