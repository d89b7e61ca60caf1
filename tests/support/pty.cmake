# The pseudo-terminal peer that plays an instrument in every serial driver's
# tests.
add_library(oxa_pty_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/pty_peer.cpp)
target_include_directories(oxa_pty_peer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(oxa_pty_peer PUBLIC GTest::gtest Threads::Threads util)
