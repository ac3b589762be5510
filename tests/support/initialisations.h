// How many times a log shows Direct3D being initialised: one banner each time
// the shell makes its device objects.
#pragma once

#include <string>

namespace tsupport {

inline int Initialisations(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("** Corvane Initialising D3D **"); at != std::string::npos;
         at = log.find("** Corvane Initialising D3D **", at + 1))
        ++n;
    return n;
}

} // namespace tsupport
