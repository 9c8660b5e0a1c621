// XML URL parsing and single-file zip archives.
#include "gev/GenicamUrl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "gev/Bytes.h"

namespace kelo::gev {

// Reads the URL by which a camera names its GenICam XML, loads that XML from a local file when the
// URL says so, and packs or unpacks zip archives holding one file. parseXmlUrl sorts a raw URL
// into a kind with its fields. For a file URL, readXmlFile takes the result together with a list
// of open directories, normally from xmlFileDirectories, and passes a .zip on to unzipSingleFile.
// formatLocalUrl and zipSingleFile go the opposite way and produce what the parser and the
// unpacker accept. The functions share no state; failures come back as false or as an unset kind.
static std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sixteen digits fill 64 bits exactly, so the length limit rules out overflow; leading zeros count
// towards it. " 0x1F" followed by a NUL is cut to "1F" and gives 31. A bare "0x" keeps its prefix
// and fails on the 'x'. On false, v may hold the digits read so far.
static bool parseHex(std::string s, uint64_t& v) {
    // Trim blanks and NULs; accept an optional 0x prefix.
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == '\0')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    s = s.substr(i);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 16) return false;
    v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v << 4 | uint64_t(d);
    }
    return true;
}

bool XmlUrl::zipped() const {
    std::string l = lower(fileName);
    return l.size() >= 4 && l.compare(l.size() - 4, 4, ".zip") == 0;
}

// Prefixes are matched on a lower-case copy, while the parts are cut from the original text so
// that names keep their case. When a part is malformed, u goes back with kind as constructed,
// though other fields may already be filled, so callers must look at kind first.
XmlUrl parseXmlUrl(const std::string& raw) {
    XmlUrl u;
    std::string text(raw.c_str());   // stop at the first NUL of the register contents
    std::string l = lower(text);
    if (l.rfind("local:", 0) == 0) {
        std::string rest = text.substr(6);
        // Some devices write "Local:///name;..." : drop leading slashes.
        size_t s = rest.find_first_not_of('/');
        rest = s == std::string::npos ? std::string() : rest.substr(s);
        size_t a = rest.find(';');
        if (a == std::string::npos) return u;
        size_t b = rest.find(';', a + 1);
        if (b == std::string::npos) return u;
        // Anything after a third ';' (e.g. a "?SchemaVersion=" suffix) is ignored.
        size_t c = rest.find_first_of(";?", b + 1);
        std::string name = rest.substr(0, a);
        std::string addr = rest.substr(a + 1, b - a - 1);
        std::string len = rest.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
        // A zero length is refused along with unreadable numbers, since there would be nothing to
        // fetch.
        if (name.empty() || !parseHex(addr, u.address) || !parseHex(len, u.length) || u.length == 0)
            return u;
        u.kind = XmlUrl::kLocal;
        u.fileName = name;
        return u;
    }
    if (l.rfind("file:", 0) == 0) {
        std::string rest = text.substr(5);
        // The cut comes before the escapes are decoded, so a question mark written as %3F stays in
        // the file name.
        rest = rest.substr(0, rest.find('?'));   // a "?SchemaVersion=" suffix is no part of the path
        if (rest.rfind("//", 0) == 0) {
            // "File://host/path": an empty host or localhost is this one.
            size_t slash = rest.find('/', 2);
            std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
            if (lower(host) != "localhost") u.host = host;
        }
        std::string path;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                path += rest[i];
                continue;
            }
            // Both hex digits must be present: in "a%2" the escape starts at 1 and 1 + 2 reaches
            // the size 3, so it is refused, while "a%20" decodes to "a" and a blank.
            if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
                return u;   // a broken escape
            char c = char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            if (c == '\0') return u;   // a NUL would cut the path short
            path += c;
            i += 2;
        }
        u.kind = XmlUrl::kFile;
        u.fileName = path;
        return u;
    }
    if (l.rfind("http:", 0) == 0 || l.rfind("https:", 0) == 0) {
        // The whole URL is kept, query included, because nothing here fetches it.
        u.kind = XmlUrl::kHttp;
        u.fileName = text;
    }
    return u;
}

// The inverse of the local branch of parseXmlUrl: "cam.xml", 0x10000 and 752 give
// "Local:cam.xml;10000;2f0". Two 64-bit numbers need at most 32 digits, so with two semicolons and
// the NUL they fit the buffer.
std::string formatLocalUrl(const std::string& fileName, uint64_t address, uint64_t length) {
    char buf[64];
    snprintf(buf, sizeof buf, ";%llx;%llx", static_cast<unsigned long long>(address),
             static_cast<unsigned long long>(length));
    return "Local:" + fileName + buf;
}

// ---- File URLs -----------------------------------------------------------------------------------
std::vector<std::string> xmlFileDirectories() {
    const char* env = std::getenv("KELO_GENICAM_XML_DIRS");
    // An unset variable means the default directories, but one that is set and empty yields an
    // empty list, with which readXmlFile refuses every path.
    if (!env) return {"/usr/share", "/usr/local/share", "/opt"};
    std::vector<std::string> dirs;
    std::string all(env);
    size_t at = 0;
    // With "/a:/b" the starts are 0 and 3; the next one, 6, lies past the size 5 and ends the
    // loop.
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        std::string d = all.substr(at, end - at);
        // Empty and relative entries are dropped, because a relative one would depend on the
        // current directory of the process.
        if (!d.empty() && d[0] == '/') dirs.push_back(d);
        at = end + 1;
    }
    return dirs;
}

namespace {

// Applies to the file on disk and again to what a zip unpacks to.
constexpr uint64_t kMaxXmlFile = 32u << 20;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

// The tail must be given in lower case, as only the end of s is converted.
bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && lower(s.substr(s.size() - n)) == tail;
}

// The directory as the file system names it (links resolved), or empty when it is none.
std::string resolvedDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    struct stat st;
    // realpath may write up to PATH_MAX bytes, which is what buf is sized for.
    if (!realpath(dir.c_str(), buf) || stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    return buf;
}

// The path with "//" and "/./" folded (it has no ".." parts) and no "/" at the end.
std::string lexical(const std::string& path) {
    std::string out;
    // Each round starts on a '/' and takes the part up to the next one, so the path must begin
    // with '/'. "/opt//cam/./x/" becomes "/opt/cam/x", and a path of slashes alone becomes "/".
    for (size_t at = 0; at < path.size();) {
        size_t next = path.find('/', at + 1);
        std::string part = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!part.empty() && part != ".") out += "/" + part;
        at = next;
    }
    return out.empty() ? "/" : out;
}

// The '/' after the prefix keeps "/optional/x.xml" from counting as inside "/opt". The directory
// itself is not inside itself. The root needs its own case since its name already ends in that
// slash.
bool inside(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

// Checks that need the text alone come first, then the directory check, and the named file is
// looked up only after that. Each false return sets why to a message for the user; fileName is
// written on success only, and xml is not to be used after a failure.
bool readXmlFile(const XmlUrl& url, const std::vector<std::string>& directories, std::string& xml,
                 std::string& fileName, std::string& why) {
    const std::string& path = url.fileName;
    if (!url.host.empty()) {
        why = quoted(path) + " is on another host (" + url.host + ")";
        return false;
    }
    if (path.empty()) {
        why = "the URL names no file";
        return false;
    }
    if (path[0] != '/') {
        why = quoted(path) + " is given by a relative path; only absolute paths are read";
        return false;
    }
    // Compares whole parts, so "/opt/../x.xml" is refused while "/opt/a..b.xml" passes. It has to
    // run before lexical(), which does not fold "..".
    for (size_t at = 0; at != std::string::npos;) {
        size_t next = path.find('/', at + 1);
        if (path.compare(at + 1, next == std::string::npos ? std::string::npos : next - at - 1, "..") == 0) {
            why = quoted(path) + " climbs out of a directory with \"..\"";
            return false;
        }
        at = next;
    }
    // The name in the URL decides the format, not the name a link resolves to.
    bool zip = endsWith(path, ".zip");
    if (!zip && !endsWith(path, ".xml")) {
        why = quoted(path) + " is no .xml or .zip file";
        return false;
    }
    if (directories.empty()) {
        why = quoted(path) + " cannot be read: no directory is open to File URLs (KELO_GENICAM_XML_DIRS is empty)";
        return false;
    }
    // Each open directory as given and as the file system names it (it may be a link itself).
    std::string allowed;
    std::vector<std::string> roots;
    for (const std::string& d : directories) {
        allowed += (allowed.empty() ? "" : ", ") + d;
        std::string r = resolvedDirectory(d);
        // A directory that does not resolve still appears in the message but opens nothing. The
        // others count in both spellings: if /opt links to /data/opt, the path as written matches
        // the first and the resolved path the second.
        if (r.empty()) continue;
        roots.push_back(r);
        roots.push_back(lexical(d));
    }
    auto outside = [&](const std::string& aPath) {
        for (const std::string& r : roots)
            if (inside(aPath, r)) return false;
        return true;
    };
    const std::string refusal = " lies outside the directories open to File URLs (" + allowed +
                                "; see KELO_GENICAM_XML_DIRS)";
    // Nothing outside the directories is looked at, and nothing a link inside leads out to.
    if (outside(lexical(path))) {
        why = quoted(path) + refusal;
        return false;
    }
    // The second check runs on the resolved path, which is also the one opened later, so a link
    // inside an open directory cannot lead out of it.
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) {
        why = quoted(path) + " cannot be found (" + std::strerror(errno) + ")";
        return false;
    }
    std::string real(buf);
    if (outside(real)) {
        why = quoted(path) + " leads to " + quoted(real) + ", which" + refusal;
        return false;
    }
    struct stat st;
    if (stat(real.c_str(), &st) != 0) {
        why = quoted(path) + " cannot be found (" + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = quoted(path) + " is " + kindOf(st.st_mode);
        return false;
    }
    if (st.st_size == 0) {
        why = quoted(path) + " is empty";
        return false;
    }
    if (uint64_t(st.st_size) > kMaxXmlFile) {
        why = quoted(path) + " is larger than 32 MiB";
        return false;
    }
    // No blocking on what turned into a pipe meanwhile, and no link followed at the last step.
    int fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = quoted(path) + " cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat opened;
    std::string content;
    // Device and inode must match the earlier stat, which ties the open descriptor to the file
    // that was checked even if the name was given to another one in between.
    bool same = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev &&
                opened.st_ino == st.st_ino && uint64_t(opened.st_size) <= kMaxXmlFile;
    if (same) {
        content.resize(size_t(opened.st_size));
        size_t got = 0;
        // Cleared so that a short read can be told apart afterwards: errno still 0 means the file
        // ended early and is reported as changed, anything else is a read error.
        errno = 0;
        while (got < content.size()) {
            ssize_t n = read(fd, &content[got], content.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        same = got == content.size();
        if (!same && errno) {
            // The message is built before close(), which may overwrite errno.
            why = quoted(path) + " cannot be read (" + std::strerror(errno) + ")";
            close(fd);
            return false;
        }
    }
    close(fd);
    if (!same) {
        why = quoted(path) + " changed while it was read";
        return false;
    }
    if (zip) {
        std::string inner;
        // The limit is passed on because a small archive can unpack to far more than its own size.
        if (!unzipSingleFile(content, xml, &inner, kMaxXmlFile)) {
            why = quoted(path) + " is a zip archive that cannot be unpacked, or holds no single file";
            return false;
        }
        fileName = inner;
    } else {
        xml = std::move(content);
        fileName = path.substr(path.rfind('/') + 1);
    }
    return true;
}

// ---- zip -----------------------------------------------------------------------------------------
static uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would not fit
// after 24 bits.
static uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
static void put16(std::string& s, uint16_t v) { s.push_back(char(v & 0xFF)); s.push_back(char(v >> 8)); }
static void put32(std::string& s, uint32_t v) { put16(s, uint16_t(v)); put16(s, uint16_t(v >> 16)); }

// Unpacks in a single call into a buffer of the size the archive declares. The limit is checked
// before that buffer is allocated.
static bool inflateRaw(const uint8_t* in, size_t inSize, size_t expected, size_t maxOutput,
                       std::string& out) {
    if (expected > maxOutput) return false;
    z_stream zs{};
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    out.assign(expected, '\0');
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(inSize);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = uInt(expected);
    int rc = inflate(&zs, Z_FINISH);
    size_t produced = expected - zs.avail_out;
    inflateEnd(&zs);
    // The stream must end exactly at the declared size. Data that would go on past it leaves
    // inflate without room, so it never reports the end.
    if (rc != Z_STREAM_END || produced != expected) return false;
    return true;
}

// Works from the end of the archive: end record, central directory, then the local header of the
// first file. Later entries are not looked at. content may already be overwritten when the result
// is false, for example after a checksum mismatch.
bool unzipSingleFile(const std::string& zip, std::string& content, std::string* name, size_t maxOutput) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(zip.data());
    size_t n = zip.size();
    // Find the end-of-central-directory record (scan back over a possible comment).
    if (n < 22) return false;
    size_t eocd = std::string::npos;
    // The record has 22 fixed bytes and a comment of up to 65535. For n = 70000 the scan stops at
    // 4443, for n = 1000 at 0.
    size_t lowest = n >= 22 + 65535 ? n - 22 - 65535 : 0;
    // The decrement in the condition makes the first index tested n - 22 and the last one lowest,
    // without wrapping below zero.
    for (size_t i = n - 22 + 1; i-- > lowest;) {
        if (le32(p + i) == 0x06054b50) { eocd = i; break; }
    }
    if (eocd == std::string::npos) return false;
    uint16_t entries = le16(p + eocd + 10);
    uint32_t cdSize = le32(p + eocd + 12);
    uint32_t cdOffset = le32(p + eocd + 16);
    // The sum is taken in 64 bits so that two large 32-bit fields cannot wrap around and pass.
    if (entries == 0 || uint64_t(cdOffset) + cdSize > eocd) return false;
    // Take the first entry that is a file (not a directory).
    size_t at = cdOffset;
    for (uint16_t e = 0; e < entries; ++e) {
        if (at + 46 > eocd || le32(p + at) != 0x02014b50) return false;
        uint16_t method = le16(p + at + 10);
        uint32_t crc = le32(p + at + 16);
        uint32_t csize = le32(p + at + 20);
        uint32_t usize = le32(p + at + 24);
        uint16_t nameLen = le16(p + at + 28), extraLen = le16(p + at + 30), commentLen = le16(p + at + 32);
        uint32_t local = le32(p + at + 42);
        if (at + 46 + nameLen > eocd) return false;
        std::string entryName(reinterpret_cast<const char*>(p + at + 46), nameLen);
        // Moves to the next header before the directory test, so that the continue below goes on
        // with the next entry.
        at += 46 + size_t(nameLen) + extraLen + commentLen;
        if (!entryName.empty() && entryName.back() == '/') continue;
        if (uint64_t(local) + 30 > n || le32(p + local) != 0x04034b50) return false;
        // Both lengths are read again because the local extra field may differ from the central
        // one. Sizes and checksum come from the central directory, since a local header may leave
        // them zero.
        uint16_t lNameLen = le16(p + local + 26), lExtraLen = le16(p + local + 28);
        uint64_t dataAt = uint64_t(local) + 30 + lNameLen + lExtraLen;
        if (dataAt + csize > n) return false;
        const uint8_t* data = p + dataAt;
        if (method == 0) {
            if (csize != usize || usize > maxOutput) return false;
            content.assign(reinterpret_cast<const char*>(data), usize);
        } else if (method == 8) {
            if (!inflateRaw(data, csize, usize, maxOutput, content)) return false;
        } else {
            return false;
        }
        // The checksum covers the unpacked bytes and is tested for stored and deflated entries
        // alike.
        uLong c = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()));
        if (c != crc) return false;
        if (name) *name = entryName;
        return true;
    }
    return false;
}

// Writes local header, name, data, central directory and end record, in that order. For a 7-byte
// name and 100 packed bytes the directory starts at 30 + 7 + 100 = 137, takes 46 + 7 = 53 bytes,
// and the archive ends at 212.
std::string zipSingleFile(const std::string& name, const std::string& content) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), uInt(content.size()));
    // Raw deflate.
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, which lets one deflate call with Z_FINISH complete
    // the stream.
    std::string packed(deflateBound(&zs, uLong(content.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = uInt(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);

    std::string z;
    // Local file header.
    put32(z, 0x04034b50); put16(z, 20); put16(z, 0); put16(z, 8); put16(z, 0); put16(z, 0x21);
    put32(z, uint32_t(crc)); put32(z, uint32_t(packed.size())); put32(z, uint32_t(content.size()));
    put16(z, uint16_t(name.size())); put16(z, 0);
    z += name;
    z += packed;
    uint32_t cdOffset = uint32_t(z.size());
    // Central directory.
    put32(z, 0x02014b50); put16(z, 20); put16(z, 20); put16(z, 0); put16(z, 8); put16(z, 0); put16(z, 0x21);
    put32(z, uint32_t(crc)); put32(z, uint32_t(packed.size())); put32(z, uint32_t(content.size()));
    put16(z, uint16_t(name.size())); put16(z, 0); put16(z, 0); put16(z, 0); put16(z, 0);
    put32(z, 0); put32(z, 0);
    z += name;
    // Must be taken before the end record is appended, which is not part of the directory.
    uint32_t cdSize = uint32_t(z.size()) - cdOffset;
    // End of central directory.
    put32(z, 0x06054b50); put16(z, 0); put16(z, 0); put16(z, 1); put16(z, 1);
    put32(z, cdSize); put32(z, cdOffset); put16(z, 0);
    return z;
}

}  // namespace kelo::gev
