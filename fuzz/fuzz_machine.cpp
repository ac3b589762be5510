// libFuzzer target: the machine description reader on arbitrary bytes. Every
// input must be read or refused with one printable line of bounded length; a
// crash, a hang or a slow input (the reader must stay linear in the size of
// its input) is a finding.
#include "platform/machine/machine_json.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    machine::Machine m;
    std::string error;
    if (machine::ParseMachineDescription(text, m, error))
        return 0;
    bool printable = !error.empty() && error.size() <= 1100;
    for (unsigned char c : error)
        printable = printable && c >= 0x20 && c != 0x7F;
    if (!printable) {
        std::fprintf(stderr, "refused without one printable line (%zu bytes): %.200s\n",
                     error.size(), error.c_str());
        std::abort();
    }
    return 0;
}
