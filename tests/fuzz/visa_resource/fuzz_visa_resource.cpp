// The VISA resource texts our own library takes apart: whatever the text,
// the parser ends, and what it accepts is one of the forms it knows, put back
// together to the same text (any case).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/visa_substitute.h"

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::visa::Resource resource;
    if (!platform::visa::parseResource(text, resource)) return 0;
    const std::string given = upper(text);
    if (resource.kind == platform::visa::Resource::Kind::socket) {
        if (resource.port == 0 || resource.host.empty()) std::abort();
        const std::string port = "::" + std::to_string(resource.port) + "::SOCKET";
        if (given.size() < port.size() || given.compare(given.size() - port.size(), port.size(), port) != 0)
            std::abort();
        if (given.find(upper(resource.host)) == std::string::npos) std::abort();
    } else {
        if (given.compare(given.size() - 7, 7, "::INSTR") != 0) std::abort();
        const std::string middle = text.substr(4, text.size() - 11);
        if (resource.device != middle && resource.device != "COM" + middle) std::abort();
        for (char c : resource.device)
            if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    return 0;
}
