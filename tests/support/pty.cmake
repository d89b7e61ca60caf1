# The peer (pseudo-terminal or loopback TCP) that plays an instrument in every serial driver's
# tests, in the simulator programs and in the benchmarks. oxa_pty_peer_core
# needs no GoogleTest; oxa_pty_peer adds verify() as an assertion result for
# the test programs.
add_library(oxa_pty_peer_core STATIC ${CMAKE_CURRENT_LIST_DIR}/pty_peer.cpp)
target_include_directories(oxa_pty_peer_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(oxa_pty_peer_core PUBLIC Threads::Threads util Boost::headers)

if(TARGET GTest::gtest)
  add_library(oxa_pty_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/pty_peer_gtest.cpp)
  target_link_libraries(oxa_pty_peer PUBLIC oxa_pty_peer_core GTest::gtest)
endif()
