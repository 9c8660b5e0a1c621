// The device's address space as the GVCP server serves it: regions of bytes (bootstrap block,
// strings, XML, manufacturer-specific registers) with per-register access rights and optional
// read and write hooks. Later layers add their own regions and hooks.
//
// Hooks run without the map's lock held, so a hook may read or write the map itself. A write
// hook sees the new 32-bit value before it is stored and may refuse it with a GVCP status; a
// read hook may replace the value read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gev/Socket.h"

namespace kelo::gev {

enum Access : uint8_t { kNoAccess = 0, kReadable = 1, kWritable = 2, kReadWrite = 3 };

// Who is asking: the sender's endpoint and whether it holds control.
struct RequestContext {
    Endpoint from;
    bool controller = false;
    bool local = false;   // an access by the device itself (not through GVCP): rights not checked
};

// Return kSuccess (0) to accept; any GVCP status to refuse. A write hook returns kHandled to
// accept without the map storing the value (the hook stored what the register should hold,
// e.g. a self-clearing command register).
constexpr uint16_t kHandled = 0x0001;
using ReadHook = std::function<uint16_t(uint32_t address, uint32_t& value, const RequestContext&)>;
using WriteHook = std::function<uint16_t(uint32_t address, uint32_t value, const RequestContext&)>;

class RegisterMap {
public:
    // A region of `size` bytes (multiple of 4) at `base` (multiple of 4) with default access.
    // Regions must not overlap; returns false if they would.
    bool addRegion(uint32_t base, uint32_t size, Access access, const std::string& name = {});
    bool hasRegion(uint32_t base) const;
    bool removeRegion(uint32_t base);   // also drops the hooks inside it
    // A 4-byte register inside an existing region (or a new 4-byte region if outside every
    // region), with its own access and hooks.
    bool addRegister(uint32_t address, uint32_t initial, Access access, ReadHook onRead = nullptr,
                     WriteHook onWrite = nullptr);
    bool setHooks(uint32_t address, ReadHook onRead, WriteHook onWrite);
    bool setAccess(uint32_t address, Access access);

    // Device-side access: no rights, no hooks.
    bool set32(uint32_t address, uint32_t value);
    uint32_t get32(uint32_t address) const;   // 0 if unmapped
    bool setBytes(uint32_t address, const void* data, size_t size);
    bool getBytes(uint32_t address, void* out, size_t size) const;
    bool setString(uint32_t address, size_t fieldSize, const std::string& text);  // NUL padded
    std::string getString(uint32_t address, size_t fieldSize) const;

    // GVCP access (rights checked, hooks run). Returns a GVCP status: kInvalidAddress for an
    // unmapped byte, kBadAlignment for an unaligned register, kWriteProtect / kAccessDenied.
    uint16_t readRegister(uint32_t address, uint32_t& value, const RequestContext& ctx);
    uint16_t writeRegister(uint32_t address, uint32_t value, const RequestContext& ctx);
    uint16_t readMemory(uint32_t address, uint8_t* out, size_t size, const RequestContext& ctx);
    uint16_t writeMemory(uint32_t address, const uint8_t* data, size_t size, const RequestContext& ctx);

private:
    struct Region {
        uint32_t base = 0;
        std::vector<uint8_t> bytes;
        Access access = kReadWrite;
        std::string name;
    };
    struct Special { Access access = kReadWrite; ReadHook onRead; WriteHook onWrite; };
    Region* find(uint32_t address, size_t size);
    const Region* find(uint32_t address, size_t size) const;
    bool covered(uint32_t address, size_t size) const;
    Access accessOf(uint32_t word) const;

    mutable std::mutex mutex_;
    std::map<uint32_t, Region> regions_;     // by base
    std::map<uint32_t, Special> specials_;   // by register address
};

}  // namespace kelo::gev
