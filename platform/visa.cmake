# VISA: the binding of the seven functions and our own substitute library
# (TCP sockets and serial ports).
add_library(oxa_visa STATIC
  ${CMAKE_CURRENT_LIST_DIR}/visa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visa_substitute.cpp)
target_include_directories(oxa_visa PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(oxa_visa PUBLIC oxa_platform oxa_serial Threads::Threads)
