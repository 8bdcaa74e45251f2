# The HTTP exchanges and the client cookie store, against loopback servers.
qv_test(qv_web_request_test SOURCES web_request_test.cpp LIBS qv_web qv_test_support)
qv_test(qv_web_request_object_test SOURCES web_request_object_test.cpp LIBS qv_web qv_test_support)
qv_test(qv_cookie_store_test SOURCES cookie_store_test.cpp LIBS qv_web qv_test_support)
qv_test(qv_exchange_servers_test SOURCES exchange_servers_test.cpp LIBS qv_web qv_test_support)
qv_test(qv_exchange_concurrency_test SOURCES exchange_concurrency_test.cpp LIBS qv_web qv_test_support
        LABELS concurrent)
qv_test(qv_exchange_report_test SOURCES exchange_report_test.cpp LIBS qv_web qv_test_support)
qv_test(qv_sent_once_test SOURCES sent_once_test.cpp LIBS qv_web qv_test_support)
