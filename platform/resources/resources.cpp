/*
 * Keeps one process-wide list of pointers to registered entries and searches it linearly.
 * Registration appends to the list, while lookup and counting read it, all under the same mutex.
 * An integer id is turned into text first, so both forms of name share one search.
 */
#include "platform/resources/resources.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace platform {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<const ResourceEntry*> entries;
};

// Built on first use: generated tables register themselves from static
// initialisers, which may run before this file's own statics.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

bool SameName(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// The caller must hold r.lock already; std::mutex is not recursive, so this cannot lock it again.
const ResourceEntry* FindLocked(Registry& r, const char* type, const char* name) {
    for (const ResourceEntry* e : r.entries)
        if (SameName(e->type, type) && SameName(e->name, name))
            return e;
    return nullptr;
}

} // namespace

void RegisterResources(const ResourceEntry* table, size_t count) {
    if (table == nullptr)
        return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (size_t i = 0; i < count; ++i) {
        const ResourceEntry& e = table[i];
        if (e.type == nullptr || e.name == nullptr || (e.data == nullptr && e.size != 0))
            continue;
        // The search also sees entries added earlier in this loop, so duplicates within one table
        // are dropped too.
        if (FindLocked(r, e.type, e.name) == nullptr)
            r.entries.push_back(&e);
    }
}

const ResourceEntry* FindResourceEntry(const char* type, const char* name) {
    if (type == nullptr || name == nullptr)
        return nullptr;
    // Declared outside the branch because name may point here until the search ends. The longest
    // id, "#65535", needs 7 bytes.
    char idName[16];
    uintptr_t value = reinterpret_cast<uintptr_t>(name);
    if (value < 0x10000) {
        std::snprintf(idName, sizeof idName, "#%u", static_cast<unsigned>(value));
        name = idName;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return FindLocked(r, type, name);
}

size_t ResourceCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.entries.size();
}

} // namespace platform
