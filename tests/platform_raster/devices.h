// The rasterisers the tests run on.
#pragma once

#include "platform/raster/raster.h"

#include <memory>
#include <ostream>
#include <string>

namespace rastertest {

// Turns a device value into a rasteriser the caller owns and into a printable name, treating a
// value other than Reference as Fast; streaming a device prints that same name.
enum class Device { Reference, Fast };

inline std::unique_ptr<raster::Rasteriser> Make(Device d) {
    return d == Device::Reference ? raster::CreateReferenceRasteriser()
                                  : raster::CreateFastRasteriser();
}

inline std::string DeviceName(Device d) {
    return d == Device::Reference ? "Reference" : "Fast";
}

inline std::ostream& operator<<(std::ostream& os, Device d) {
    return os << DeviceName(d);
}

} // namespace rastertest
