# The simulated target's request handling (firmware responder included).
tavrin_add_fuzzer(NAME sim_requests SOURCES fuzz_sim_requests.cpp LIBS tavrin_sim_lib)
