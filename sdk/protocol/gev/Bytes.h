// Big-endian byte access with bounds checks. Every packet parser reads through ByteReader, which
// refuses to read past the end of its buffer: once a read fails, the reader stays failed and every
// later read returns zero, so a parser checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelo::gev {

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t load64(const uint8_t* p) { return uint64_t(load32(p)) << 32 | load32(p + 4); }
inline void store16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void store64(uint8_t* p, uint64_t v) { store32(p, uint32_t(v >> 32)); store32(p + 4, uint32_t(v)); }

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), size_(size) {}
    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
    size_t position() const { return pos_; }
    const uint8_t* current() const { return p_ + pos_; }
    bool has(size_t n) const { return ok_ && size_ - pos_ >= n; }

    uint8_t u8() { return has(1) ? p_[pos_++] : fail8(); }
    uint16_t u16() { if (!has(2)) return fail8(); uint16_t v = load16(p_ + pos_); pos_ += 2; return v; }
    uint32_t u32() { if (!has(4)) return fail8(); uint32_t v = load32(p_ + pos_); pos_ += 4; return v; }
    uint64_t u64() { if (!has(8)) return fail8(); uint64_t v = load64(p_ + pos_); pos_ += 8; return v; }
    // A 48-bit field (multi-part part length, data offset).
    uint64_t u48() { uint64_t hi = u16(); return ok_ ? (hi << 32 | u32()) : 0; }
    void skip(size_t n) { if (has(n)) pos_ += n; else ok_ = false; }
    // Copies n bytes; on failure out is untouched and the reader is failed.
    bool bytes(void* out, size_t n) {
        if (!has(n)) { ok_ = false; return false; }
        std::memcpy(out, p_ + pos_, n); pos_ += n; return true;
    }
    // A fixed-size text field: stops at the first NUL.
    std::string text(size_t n) {
        if (!has(n)) { ok_ = false; return {}; }
        const char* s = reinterpret_cast<const char*>(p_ + pos_);
        size_t len = strnlen(s, n);
        pos_ += n;
        return std::string(s, len);
    }

private:
    uint8_t fail8() { ok_ = false; return 0; }
    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { size_t n = grow(2); store16(&out_[n], v); }
    void u32(uint32_t v) { size_t n = grow(4); store32(&out_[n], v); }
    void u64(uint64_t v) { size_t n = grow(8); store64(&out_[n], v); }
    void u48(uint64_t v) { u16(uint16_t(v >> 32)); u32(uint32_t(v)); }
    void zeros(size_t n) { out_.resize(out_.size() + n, 0); }
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    // A fixed-size text field, NUL padded (and truncated to n bytes).
    void text(const std::string& s, size_t n) {
        size_t k = s.size() < n ? s.size() : n;
        bytes(s.data(), k); zeros(n - k);
    }
    size_t size() const { return out_.size(); }

private:
    size_t grow(size_t n) { size_t at = out_.size(); out_.resize(at + n); return at; }
    std::vector<uint8_t>& out_;
};

}  // namespace kelo::gev
