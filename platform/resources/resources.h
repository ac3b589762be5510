// The program's resources: a table of (type, name, bytes) entries compiled into
// the executable by the resource compiler (tools/rescomp) from resources/. The
// generated file registers its table from a static initialiser, so programs and
// tests that do not link the resources simply have none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Resource types as the script names them.
constexpr const char* kResourceBitmap = "BITMAP";
constexpr const char* kResourceIcon = "ICON";
constexpr const char* kResourceMenu = "MENU";
constexpr const char* kResourceAccelerators = "ACCELERATORS";

// One resource. BITMAP holds a whole .bmp file, ICON a whole .ico file, MENU a
// standard menu template (header, then items with UTF-16 texts) and ACCELERATORS
// the standard 8-byte accelerator entries, the last one flagged 0x80.
struct ResourceEntry {
    const char* type;
    const char* name; // upper-case; a numeric id is written "#123"
    const uint8_t* data;
    size_t size;
};

// Adds a table of resources. The table must stay alive for the rest of the run
// (generated tables are static data). Later registrations of the same type and
// name are ignored, so the first table wins.
void RegisterResources(const ResourceEntry* table, size_t count);

// Finds a resource by type and name. Names compare without regard to case, as
// resource names do; `name` may also be an integer id (a pointer value below
// 0x10000), which matches the name "#id". Returns null when there is none.
const ResourceEntry* FindResourceEntry(const char* type, const char* name);

// Number of registered resources (for diagnostics and tests).
size_t ResourceCount();

} // namespace platform
