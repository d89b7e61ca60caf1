# The simulated fast photometer: its transport-independent core, the servers
# that carry it over a pseudo-terminal or loopback TCP, and the program
# oxa_sim_fastphotometer. Included by its folder and by the benchmarks (a
# benchmark-only build does not configure the tests).
add_library(oxa_fastphotometer_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fastphotometer_simulator.cpp)
target_include_directories(oxa_fastphotometer_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(oxa_fastphotometer_sim PUBLIC oxa_fastphotometer_protocol Threads::Threads)
