// Handles of the platform's Win32 objects. A handle is a 32-bit number shaped as
// kind (bits 24-27), generation (bits 16-23) and slot index (bits 0-15), cast to
// the handle's pointer type. Every value lies between 0x01000000 and 0x0FFFFFFF,
// so handles survive a round trip through a LONG (SetClassLongA, SetWindowLongA)
// and never collide with the predefined values (HWND_TOPMOST, HKEY_LOCAL_MACHINE,
// small MAKEINTRESOURCE numbers). The kind makes a handle of one sort useless to
// functions of another; the generation makes a handle stale once its object is
// gone, even after the slot has been reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace win32 {

enum class HandleKind : uint32_t {
    Window = 1,
    Menu = 2,
    Accelerators = 3,
    Cursor = 4,
    DeviceContext = 5,
    GdiObject = 6, // pens, brushes, fonts of the GDI subset
    RegistryKey = 7,
    Bitmap = 8, // bitmaps of the image loader (platform/image)
    Icon = 9,   // icons of the image loader
};

// The raw 32-bit value of a handle, or 0 when the pointer cannot be one of ours.
inline uint32_t HandleBits(const void* handle) {
    uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return v > 0x0FFFFFFFu ? 0u : static_cast<uint32_t>(v);
}

inline HandleKind KindOf(const void* handle) {
    return static_cast<HandleKind>((HandleBits(handle) >> 24) & 0xF);
}

template <class H> H MakeHandle(uint32_t bits) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(bits));
}

// Objects of one kind, addressed by handle. Slots are reused only once enough
// of them are free, so a stale handle stays stale for a long time.
template <class T> class HandleTable {
  public:
    explicit HandleTable(HandleKind kind) : kind_(static_cast<uint32_t>(kind)) {}

    // Stores the object and returns its handle bits, or 0 when the table is full.
    uint32_t Add(std::unique_ptr<T> object) {
        uint32_t index;
        if (free_.size() > kReuseThreshold) {
            index = free_.front();
            free_.erase(free_.begin());
        } else if (slots_.size() < kMaxSlots) {
            index = static_cast<uint32_t>(slots_.size());
            slots_.push_back(Slot{});
        } else if (!free_.empty()) {
            index = free_.front();
            free_.erase(free_.begin());
        } else {
            return 0;
        }
        Slot& slot = slots_[index];
        slot.object = std::move(object);
        slot.generation = static_cast<uint8_t>(slot.generation + 1);
        if (slot.generation == 0) // generation 0 is never handed out
            slot.generation = 1;
        ++count_;
        return (kind_ << 24) | (static_cast<uint32_t>(slot.generation) << 16) | index;
    }

    T* Get(uint32_t bits) const {
        if (bits == 0 || (bits >> 24) != kind_)
            return nullptr;
        uint32_t index = bits & 0xFFFF;
        uint8_t generation = static_cast<uint8_t>((bits >> 16) & 0xFF);
        if (index >= slots_.size())
            return nullptr;
        const Slot& slot = slots_[index];
        if (!slot.object || slot.generation != generation)
            return nullptr;
        return slot.object.get();
    }
    T* Get(const void* handle) const { return Get(HandleBits(handle)); }

    // Takes the object out; its handle is stale from now on.
    std::unique_ptr<T> Remove(uint32_t bits) {
        if (!Get(bits))
            return nullptr;
        uint32_t index = bits & 0xFFFF;
        std::unique_ptr<T> object = std::move(slots_[index].object);
        free_.push_back(index);
        --count_;
        return object;
    }
    std::unique_ptr<T> Remove(const void* handle) { return Remove(HandleBits(handle)); }

    // Handles of every live object, in slot order.
    std::vector<uint32_t> Handles() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].object)
                out.push_back((kind_ << 24) | (static_cast<uint32_t>(slots_[i].generation) << 16) |
                              i);
        return out;
    }

    size_t Count() const { return count_; }

    // Calls f(bits, object) for every live object in slot order until f returns
    // true; returns the bits of that object, or 0. f must not add or remove.
    template <class F> uint32_t FindIf(F f) const {
        for (uint32_t i = 0; i < slots_.size(); ++i) {
            const Slot& slot = slots_[i];
            if (!slot.object)
                continue;
            uint32_t bits = (kind_ << 24) | (static_cast<uint32_t>(slot.generation) << 16) | i;
            if (f(bits, *slot.object))
                return bits;
        }
        return 0;
    }

    // Drops every object (generations are kept, so old handles stay stale).
    void Clear() {
        for (uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].object) {
                slots_[i].object.reset();
                free_.push_back(i);
            }
        count_ = 0;
    }

  private:
    static constexpr size_t kMaxSlots = 0x10000;
    static constexpr size_t kReuseThreshold = 64;
    struct Slot {
        std::unique_ptr<T> object;
        uint8_t generation = 0;
    };
    uint32_t kind_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t count_ = 0;
};

} // namespace win32
