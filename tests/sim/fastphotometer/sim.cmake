# The simulated fast photometer: its transport-independent core and the
# server that carries it over a pseudo-terminal and loopback TCP
# (oxa_fastphotometer_sim), and the program oxa_sim_fastphotometer. Included
# by its folder and by the benchmarks (a benchmark-only build does not
# configure the tests; it brings in oxa_pty_peer_core and oxa_sim_program
# itself).
add_library(oxa_fastphotometer_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fastphotometer_simulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fastphotometer_server.cpp)
target_include_directories(oxa_fastphotometer_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(oxa_fastphotometer_sim PUBLIC
  oxa_fastphotometer_protocol oxa_pty_peer_core Boost::system Threads::Threads)

add_executable(oxa_sim_fastphotometer ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(oxa_sim_fastphotometer PRIVATE oxa_fastphotometer_sim oxa_sim_program)
