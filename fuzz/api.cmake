# The automation API's request parser on any bytes.
tavrin_add_fuzzer(NAME api_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_api_request.cpp LIBS tavrin_api)
