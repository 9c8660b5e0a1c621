// The device's XML location: parsing the first/second URL register and unpacking a zipped XML.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelo::gev {

// "Local:<file>;<hexaddr>;<hexlen>" (the "Local:" scheme is case-insensitive, "0x" prefixes are
// accepted), "File:<path>" or "http://...". Local URLs are fetched from the device, File URLs
// from this host (readXmlFile); http ones are not followed.
struct XmlUrl {
    enum Kind { kInvalid, kLocal, kFile, kHttp } kind = kInvalid;
    std::string fileName;     // Local: the file name; File: the path (%XX decoded); http: the whole URL
    std::string host;         // File: the host named by "File://host/path" ("localhost" counts as none)
    uint64_t address = 0;
    uint64_t length = 0;
    bool zipped() const;      // the file name ends in ".zip" (any case)
};
XmlUrl parseXmlUrl(const std::string& text);
std::string formatLocalUrl(const std::string& fileName, uint64_t address, uint64_t length);

// The directories whose files a File URL may name: those of KELO_GENICAM_XML_DIRS (absolute
// paths separated by ':'; others are ignored, and an empty setting opens none), or, when it is
// not set, the system's shared data: /usr/share, /usr/local/share and /opt.
std::vector<std::string> xmlFileDirectories();

// Reads the XML a File URL names from this host. The path comes from the device, so it is read
// only when it is absolute, has no ".." part, ends in .xml or .zip (any case), and resolves,
// symbolic links followed, to a regular file of 1 byte to 32 MiB inside one of aDirectories.
// A zip archive is unpacked (its single file, at most 32 MiB). On success fills xml and
// fileName (the file's name, or the name inside the archive); else why names the path and the
// rule it breaks ("'/data/cam.xml' is a directory").
bool readXmlFile(const XmlUrl& url, const std::vector<std::string>& directories, std::string& xml,
                 std::string& fileName, std::string& why);

// Extracts the single file of a zip archive (stored or deflated). Returns false for anything
// else (no file, truncated archive, bad data, unsupported method, output larger than maxOutput).
bool unzipSingleFile(const std::string& zip, std::string& content, std::string* name = nullptr,
                     size_t maxOutput = 64u << 20);
// Makes a zip archive holding one deflated file (for the device side).
std::string zipSingleFile(const std::string& name, const std::string& content);

}  // namespace kelo::gev
