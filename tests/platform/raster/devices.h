// The rasterisers the tests run on.
#pragma once

#include "platform/raster/raster.h"

#include <memory>
#include <ostream>
#include <string>

namespace rastertest {

// Names the rasteriser set-ups under test and turns each into a new instance or a printable name,
// the two fast variants differing from plain Fast by one creation option.
enum class Device { Reference, Fast, FastAhead, FastPortable };

inline std::unique_ptr<raster::Rasteriser> Make(Device d) {
    switch (d) {
    case Device::Reference:
        return raster::CreateReferenceRasteriser();
    case Device::Fast:
        return raster::CreateFastRasteriser();
    case Device::FastAhead:
        return raster::CreateFastRasteriser({.workAhead = true});
    case Device::FastPortable:
        return raster::CreateFastRasteriser({.portable = true});
    }
    // Reached only by a value outside the enum.
    return nullptr;
}

inline std::string DeviceName(Device d) {
    switch (d) {
    case Device::Reference:
        return "Reference";
    case Device::Fast:
        return "Fast";
    case Device::FastAhead:
        return "FastAhead";
    case Device::FastPortable:
        return "FastPortable";
    }
    return "?";
}

// Lets a Device be streamed into failure messages by name.
inline std::ostream& operator<<(std::ostream& os, Device d) {
    return os << DeviceName(d);
}

} // namespace rastertest
