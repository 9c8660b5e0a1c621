// The device's XML location: parsing the first/second URL register and unpacking a zipped XML.
#pragma once

#include <cstdint>
#include <string>

namespace kelo::gev {

// "Local:<file>;<hexaddr>;<hexlen>" (the "Local:" scheme is case-insensitive, "0x" prefixes are
// accepted), "File:<path>" or "http://...". Only Local URLs can be fetched from the device.
struct XmlUrl {
    enum Kind { kInvalid, kLocal, kFile, kHttp } kind = kInvalid;
    std::string fileName;     // Local: the file name; File: the path; http: the whole URL
    uint64_t address = 0;
    uint64_t length = 0;
    bool zipped() const;      // the file name ends in ".zip" (any case)
};
XmlUrl parseXmlUrl(const std::string& text);
std::string formatLocalUrl(const std::string& fileName, uint64_t address, uint64_t length);

// Extracts the single file of a zip archive (stored or deflated). Returns false for anything
// else (no file, truncated archive, bad data, unsupported method, output larger than maxOutput).
bool unzipSingleFile(const std::string& zip, std::string& content, std::string* name = nullptr,
                     size_t maxOutput = 64u << 20);
// Makes a zip archive holding one deflated file (for the device side).
std::string zipSingleFile(const std::string& name, const std::string& content);

}  // namespace kelo::gev
