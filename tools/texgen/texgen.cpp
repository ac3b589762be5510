// texgen: writes the demo's environment map TEX_ENV (resources/tex_env.bmp).
//   texgen OUTPUT.bmp
#include "platform/image/bmp_writer.h"
#include "tools/texgen/env_map.h"

#include <cstdio>

// Renders the map in memory, encodes it and writes it to the given path; exits with 2 on a wrong
// argument count, 1 on failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: texgen OUTPUT.bmp\n");
        return 2;
    }
    const std::vector<uint8_t> bmp = platform::image::EncodeBmp(texgen::kMapSize, texgen::kMapSize,
                                                                24, texgen::EnvironmentMap());
    std::string error;
    // An empty buffer means encoding failed; the write is then skipped and error stays empty, so
    // the message below tests bmp again.
    if (bmp.empty() || !platform::image::WriteWholeFile(argv[1], bmp, error)) {
        std::fprintf(stderr, "texgen: %s\n", bmp.empty() ? "cannot encode the map" : error.c_str());
        return 1;
    }
    return 0;
}
