// Register map of the GVCP server.
#include "gev/RegisterMap.h"

#include <cstring>

#include "gev/Bytes.h"
#include "gev/Constants.h"

namespace kelo::gev {

// Stores a device's registers as byte regions that do not overlap, keyed by base address, plus a
// second map of per-word entries that override the access rights of a region and carry read and
// write hooks. Local code uses the set and get methods, which skip access checks and hooks;
// protocol requests go through readRegister, writeRegister, readMemory and writeMemory, which
// apply both and answer with a status code. One mutex guards both maps. The private lookups find,
// covered and accessOf expect the caller to hold it, while hooks run with it released so that they
// can call back into the map.
bool RegisterMap::addRegion(uint32_t base, uint32_t size, Access access, const std::string& name) {
    // Bases and sizes are whole 32-bit words. The sum is taken in 64 bits so that a region may end
    // exactly at the top of the address space without wrapping to 0.
    if (size == 0 || (base & 3) || (size & 3) || uint64_t(base) + size > 0x100000000ull) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto next = regions_.lower_bound(base);
    // lower_bound also returns a region with the same base, so duplicates are refused here. With a
    // region at 0x10C, adding 0x100 with size 0x10 fails because 0x10C is below 0x110; a neighbour
    // starting at 0x110 is fine.
    if (next != regions_.end() && next->first < uint64_t(base) + size) return false;
    if (next != regions_.begin()) {
        auto prev = std::prev(next);
        // The region below may touch the new one but not reach into it: its end may equal base.
        if (uint64_t(prev->first) + prev->second.bytes.size() > base) return false;
    }
    Region r;
    r.base = base;
    r.bytes.assign(size, 0);
    r.access = access;
    r.name = name;
    regions_.emplace(base, std::move(r));
    return true;
}

bool RegisterMap::hasRegion(uint32_t base) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regions_.count(base) != 0;
}

bool RegisterMap::removeRegion(uint32_t base) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = regions_.find(base);
    if (it == regions_.end()) return false;
    uint64_t end = uint64_t(base) + it->second.bytes.size();
    regions_.erase(it);
    // Overrides and hooks go with the region, otherwise a region added later at the same addresses
    // would inherit them.
    for (auto s = specials_.lower_bound(base); s != specials_.end() && s->first < end;) s = specials_.erase(s);
    return true;
}

RegisterMap::Region* RegisterMap::find(uint32_t address, size_t size) {
    return const_cast<Region*>(static_cast<const RegisterMap*>(this)->find(address, size));
}

// Returns the single region that holds the whole range, or null. A range that spans two adjacent
// regions gives null here even though covered accepts it.
const RegisterMap::Region* RegisterMap::find(uint32_t address, size_t size) const {
    // upper_bound gives the first region starting after address, so the candidate is the one
    // before it. With regions at 0x000 and 0x200, address 0x1FC steps back from 0x200 to 0x000.
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return nullptr;
    --it;
    const Region& r = it->second;
    uint64_t end = uint64_t(r.base) + r.bytes.size();
    if (address < r.base || uint64_t(address) + size > end) return nullptr;
    return &r;
}

bool RegisterMap::covered(uint32_t address, size_t size) const {
    // True when [address, address+size) lies inside regions that follow each other without a gap.
    uint64_t at = address, end = uint64_t(address) + size;
    while (at < end) {
        const Region* r = find(uint32_t(at), 1);
        if (!r) return false;
        // Continue at the end of this region; the next lookup succeeds only if another region
        // begins exactly there.
        at = uint64_t(r->base) + r->bytes.size();
    }
    return true;
}

// Places a word in an existing region or creates a 4-byte region for it, then sets its initial
// value, access and hooks. Calling it again for the same address replaces all of these.
bool RegisterMap::addRegister(uint32_t address, uint32_t initial, Access access, ReadHook onRead,
                              WriteHook onWrite) {
    if (address & 3) return false;
    bool inside;
    {
        // The lock is limited to this lookup because addRegion takes the same non-recursive mutex.
        // The region is therefore looked up again afterwards.
        std::lock_guard<std::mutex> lock(mutex_);
        inside = find(address, 4) != nullptr;
    }
    if (!inside && !addRegion(address, 4, access)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Region* r = find(address, 4);
    if (!r) return false;
    store32(&r->bytes[address - r->base], initial);
    Special& s = specials_[address];
    s.access = access;
    s.onRead = std::move(onRead);
    s.onWrite = std::move(onWrite);
    return true;
}

bool RegisterMap::setHooks(uint32_t address, ReadHook onRead, WriteHook onWrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Region* r = find(address, 4);
    if (!r || (address & 3)) return false;
    auto it = specials_.find(address);
    // A new entry starts with the region's access, so attaching hooks does not change who may read
    // or write the word.
    if (it == specials_.end()) it = specials_.emplace(address, Special{r->access, nullptr, nullptr}).first;
    it->second.onRead = std::move(onRead);
    it->second.onWrite = std::move(onWrite);
    return true;
}

bool RegisterMap::setAccess(uint32_t address, Access access) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!find(address, 4) || (address & 3)) return false;
    // Creates the entry if there is none; hooks already attached stay in place.
    specials_[address].access = access;
    return true;
}

// Entries are keyed by the exact word address, so callers pass an aligned one. An entry wins over
// its region, and an unmapped word has no access.
Access RegisterMap::accessOf(uint32_t word) const {
    auto it = specials_.find(word);
    if (it != specials_.end()) return it->second.access;
    const Region* r = find(word, 1);
    return r ? r->access : kNoAccess;
}

bool RegisterMap::set32(uint32_t address, uint32_t value) {
    uint8_t b[4];
    store32(b, value);
    return setBytes(address, b, 4);
}

uint32_t RegisterMap::get32(uint32_t address) const {
    uint8_t b[4] = {0, 0, 0, 0};
    // An unmapped address reads as 0, which the caller cannot tell from a stored zero.
    if (!getBytes(address, b, 4)) return 0;
    return load32(b);
}

bool RegisterMap::setBytes(uint32_t address, const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole range is checked before the first byte is copied, so a failed call changes
    // nothing. It also guarantees that find in the loop returns a region.
    if (!covered(address, size)) return false;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    uint64_t at = address, end = uint64_t(address) + size;
    while (at < end) {
        Region* r = find(uint32_t(at), 1);
        uint64_t rEnd = uint64_t(r->base) + r->bytes.size();
        // Copy up to the end of the request or of this region, whichever comes first; the rest
        // comes from the next region.
        size_t n = size_t((end < rEnd ? end : rEnd) - at);
        std::memcpy(&r->bytes[size_t(at - r->base)], src, n);
        src += n;
        at += n;
    }
    return true;
}

bool RegisterMap::getBytes(uint32_t address, void* out, size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!covered(address, size)) return false;
    uint8_t* dst = static_cast<uint8_t*>(out);
    uint64_t at = address, end = uint64_t(address) + size;
    while (at < end) {
        const Region* r = find(uint32_t(at), 1);
        uint64_t rEnd = uint64_t(r->base) + r->bytes.size();
        size_t n = size_t((end < rEnd ? end : rEnd) - at);
        std::memcpy(dst, &r->bytes[size_t(at - r->base)], n);
        dst += n;
        at += n;
    }
    return true;
}

bool RegisterMap::setString(uint32_t address, size_t fieldSize, const std::string& text) {
    // The whole field is rewritten, so no tail of a longer old text remains. "abc" in a 16-byte
    // field becomes 3 characters and 13 zeros; a text that fills the field is stored without a
    // terminator.
    std::vector<uint8_t> b(fieldSize, 0);
    std::memcpy(b.data(), text.data(), text.size() < fieldSize ? text.size() : fieldSize);
    return setBytes(address, b.data(), b.size());
}

std::string RegisterMap::getString(uint32_t address, size_t fieldSize) const {
    // The extra zero byte ends the string even when the field is full.
    std::vector<char> b(fieldSize + 1, 0);
    if (!getBytes(address, b.data(), fieldSize)) return {};
    return std::string(b.data());
}

uint16_t RegisterMap::readRegister(uint32_t address, uint32_t& value, const RequestContext& ctx) {
    if (address & 3) return kBadAlignment;
    // The hook is copied under the lock and called after it is released, since a hook that used
    // the map would otherwise deadlock.
    ReadHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Region* r = find(address, 4);
        if (!r) return kInvalidAddress;
        if (!ctx.local && !(accessOf(address) & kReadable)) return kAccessDenied;
        // The hook starts from the stored word. What it produces goes to the requester and is not
        // written back to the map.
        value = load32(&r->bytes[address - r->base]);
        auto it = specials_.find(address);
        if (it != specials_.end()) hook = it->second.onRead;
    }
    if (hook) {
        uint16_t st = hook(address, value, ctx);
        if (st != kSuccess && st != kHandled) return st;
    }
    return kSuccess;
}

uint16_t RegisterMap::writeRegister(uint32_t address, uint32_t value, const RequestContext& ctx) {
    if (address & 3) return kBadAlignment;
    WriteHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!find(address, 4)) return kInvalidAddress;
        if (!ctx.local && !(accessOf(address) & kWritable)) return kWriteProtect;
        auto it = specials_.find(address);
        if (it != specials_.end()) hook = it->second.onWrite;
    }
    if (hook) {
        uint16_t st = hook(address, value, ctx);
        // kHandled means that the hook has dealt with the write itself, so the requester sees
        // success and the value is not stored here.
        if (st == kHandled) return kSuccess;
        if (st != kSuccess) return st;
    }
    set32(address, value);
    return kSuccess;
}

uint16_t RegisterMap::readMemory(uint32_t address, uint8_t* out, size_t size, const RequestContext& ctx) {
    if (size == 0) return kInvalidParameter;
    uint64_t end = uint64_t(address) + size;
    std::vector<std::pair<uint32_t, ReadHook>> hooks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!covered(address, size)) return kInvalidAddress;
        // Access is checked for each word the range touches, even partly: 4 bytes from 0x102 need
        // both 0x100 and 0x104 to be readable.
        for (uint64_t w = address & ~3u; w < end; w += 4) {
            if (!ctx.local && !(accessOf(uint32_t(w)) & kReadable)) return kAccessDenied;
        }
        for (auto it = specials_.lower_bound(address & ~3u); it != specials_.end() && it->first < end; ++it)
            if (it->second.onRead) hooks.emplace_back(it->first, it->second.onRead);
    }
    // Copy the stored bytes first; the loop below then replaces those that belong to hooked
    // registers.
    if (!getBytes(address, out, size)) return kInvalidAddress;
    for (auto& h : hooks) {
        uint32_t v = get32(h.first);
        uint16_t st = h.second(h.first, v, ctx);
        if (st != kSuccess && st != kHandled) return st;
        uint8_t b[4];
        store32(b, v);
        for (int i = 0; i < 4; ++i) {
            uint64_t a = uint64_t(h.first) + i;
            // Only bytes inside the request are patched. For 4 bytes from 0x102, the hook at 0x100
            // supplies b[2] and b[3] to out[0] and out[1].
            if (a >= address && a < end) out[a - address] = b[i];
        }
    }
    return kSuccess;
}

uint16_t RegisterMap::writeMemory(uint32_t address, const uint8_t* data, size_t size, const RequestContext& ctx) {
    if (size == 0) return kInvalidParameter;
    uint64_t end = uint64_t(address) + size;
    std::vector<std::pair<uint32_t, WriteHook>> hooks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!covered(address, size)) return kInvalidAddress;
        for (uint64_t w = address & ~3u; w < end; w += 4) {
            if (!ctx.local && !(accessOf(uint32_t(w)) & kWritable)) return kWriteProtect;
        }
        for (auto it = specials_.lower_bound(address & ~3u); it != specials_.end() && it->first < end; ++it)
            if (it->second.onWrite) hooks.emplace_back(it->first, it->second.onWrite);
    }
    // Hooks see the complete new value of their register; any refusal leaves memory untouched.
    std::vector<uint32_t> handled;
    for (auto& h : hooks) {
        uint8_t b[4];
        // Start from the current value so that a partial write keeps the other bytes. If 0x100
        // holds 0x11223344 and one byte 0xAA is written to 0x101, the hook sees 0x11AA3344.
        store32(b, get32(h.first));
        for (int i = 0; i < 4; ++i) {
            uint64_t a = uint64_t(h.first) + i;
            if (a >= address && a < end) b[i] = data[a - address];
        }
        uint16_t st = h.second(h.first, load32(b), ctx);
        if (st == kHandled) handled.push_back(h.first);
        else if (st != kSuccess) return st;
    }
    // With no handled register the data is stored in one call under one lock; otherwise it is
    // stored byte by byte.
    if (handled.empty()) {
        setBytes(address, data, size);
        return kSuccess;
    }
    for (uint64_t a = address; a < end; ++a) {
        uint32_t word = uint32_t(a & ~3ull);
        bool skip = false;
        for (uint32_t h : handled) skip = skip || h == word;
        // Bytes of handled registers are left out: writing 0x100 to 0x107 with 0x104 handled
        // stores only 0x100 to 0x103.
        if (!skip) setBytes(uint32_t(a), data + (a - address), 1);
    }
    return kSuccess;
}

}  // namespace kelo::gev
