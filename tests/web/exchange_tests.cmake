# The HTTP exchanges and the client cookie store, against loopback servers.
qv_test(qv_web_request_test SOURCES web_request_test.cpp LIBS qv_web qv_test_support)
