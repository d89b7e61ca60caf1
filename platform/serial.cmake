# Serial ports: name resolution, exclusive raw open, any baud rate.
add_library(oxa_serial STATIC ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp)
target_include_directories(oxa_serial PUBLIC ${CMAKE_SOURCE_DIR})

# Reads another thread can end, and writes that send everything, on an open
# port (the photometer library's link).
add_library(oxa_serial_io STATIC ${CMAKE_CURRENT_LIST_DIR}/serial_io.cpp)
target_include_directories(oxa_serial_io PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(oxa_serial_io PUBLIC oxa_serial)
