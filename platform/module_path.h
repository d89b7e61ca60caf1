#pragma once
// The file a piece of loaded code came from.
#include <string>

namespace platform {

// Absolute, resolved file name of the loaded object (plug-in or program)
// that contains `address`. Empty when the address belongs to no object.
std::string moduleFileOf(const void* address);

// Absolute file name of the running program.
std::string programFile();

}  // namespace platform
