// texgen: writes the demo's environment map TEX_ENV (resources/tex_env.bmp).
//   texgen OUTPUT.bmp
#include "tools/texgen/env_map.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: texgen OUTPUT.bmp\n");
        return 2;
    }
    std::vector<uint8_t> bmp =
        texgen::EncodeBmp24(texgen::kMapSize, texgen::kMapSize, texgen::EnvironmentMap());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "texgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
