# Serial ports: name resolution, exclusive raw open, any baud rate.
add_library(oxa_serial STATIC ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp)
target_include_directories(oxa_serial PUBLIC ${CMAKE_SOURCE_DIR})
