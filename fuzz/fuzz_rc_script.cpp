// libFuzzer target: the resource script parser and the binary forms it writes.
// Every input must either parse into at least one resource or be refused with a
// message that names the script.
#include "tools/rescomp/rc_script.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<rescomp::ScriptResource> resources;
    std::string error;
    if (!rescomp::ParseScript(text, "fuzz.rc", resources, error)) {
        if (error.rfind("fuzz.rc", 0) != 0 || !resources.empty()) {
            std::fprintf(stderr, "refused without a proper message: %s\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    if (resources.empty())
        std::abort();
    for (const rescomp::ScriptResource& r : resources) {
        if (r.kind == rescomp::ResourceKind::Menu && rescomp::MenuTemplate(r.menu).size() < 6)
            std::abort();
        if (r.kind == rescomp::ResourceKind::Accelerators &&
            rescomp::AcceleratorTable(r.accelerators).size() != 8 * r.accelerators.size())
            std::abort();
    }
    return 0;
}
