// Number parsing and the value of each node kind as text.
#include "NodeCommon.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace TqGenImpl
{

// ---------------------------------------------------------------- text forms

bool ParseInt(const std::string &aText, int64_t &aValue)
{
    // b and e close in on the text without its surrounding blanks. The casts to unsigned char are
    // needed because isspace is undefined for negative values.
    size_t b = 0, e = aText.size();
    while (b < e && std::isspace(static_cast<unsigned char>(aText[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(aText[e - 1])))
        --e;
    if (b == e)
        return false;
    bool neg = false;
    // The sign comes before a hex prefix, so "-0x10" gives -16.
    if (aText[b] == '-' || aText[b] == '+')
    {
        neg = aText[b] == '-';
        ++b;
    }
    if (b == e)
        return false;
    uint64_t v = 0;
    // At least one digit must follow the prefix; a bare "0x" falls through to the decimal loop,
    // which refuses the x.
    if (e - b > 2 && aText[b] == '0' && (aText[b + 1] == 'x' || aText[b + 1] == 'X'))
    {
        b += 2;
        // Sixteen digits fill 64 bits. Leading zeros count towards that limit.
        if (e - b > 16)
            return false;
        for (size_t i = b; i < e; ++i)
        {
            char c = aText[i];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        int64_t s;
        // Hex is taken as a bit pattern, so sixteen F digits give -1, whereas decimal text has to
        // lie in the signed range.
        std::memcpy(&s, &v, sizeof s);
        aValue = neg ? static_cast<int64_t>(0 - v) : s;
        return true;
    }
    for (size_t i = b; i < e; ++i)
    {
        char c = aText[i];
        if (c < '0' || c > '9')
            return false;
        // Checked before multiplying, so that v cannot wrap. The limit is 922337203685477581; ten
        // times that plus 9 still fits in 64 unsigned bits, and the exact signed limit is tested
        // after the loop.
        if (v > (uint64_t(1) << 63) / 10 + 1)
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (neg)
    {
        if (v > (uint64_t(1) << 63))
            return false;
        // The smallest value has no positive counterpart in int64_t, so it cannot be made by
        // negating and is returned directly.
        aValue = v == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
        return true;
    }
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    aValue = static_cast<int64_t>(v);
    return true;
}

// Accepts decimal and hex text with blanks around it. The output is written on success alone.
bool ParseDouble(const std::string &aText, double &aValue)
{
    std::string t(aText);
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    size_t e = t.find_last_not_of(" \t\r\n");
    t = t.substr(b, e - b + 1);
    int64_t i;
    // Hex integers go through ParseInt and share its bit-pattern rule, so sixteen F digits give
    // -1.0. If it refuses, strtod still has a try, which reads a hex float such as "0x1.8p1" as 3.
    if (t.size() > 2 && (t[1] == 'x' || t[1] == 'X') && ParseInt(t, i))
    {
        aValue = static_cast<double>(i);
        return true;
    }
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    // The whole text has to be used up, so "1.5mm" is refused. Text for infinity or not-a-number
    // is refused too, and so is an overflow such as "1e999".
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return false;
    aValue = v;
    return true;
}

namespace
{

std::string IntToText(int64_t aValue, TqGenRepresentation aRepresentation)
{
    char buf[64];
    // Unsigned, so that shifts bring in zeros and -1 prints in hex as sixteen F digits, which
    // ParseInt turns back into -1.
    uint64_t u = static_cast<uint64_t>(aValue);
    switch (aRepresentation)
    {
    case TqGenRepresentationHexNumber:
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(u));
        return buf;
    case TqGenRepresentationIPV4Address:
        // Bits 24 to 31 come first; anything above the low 32 bits is not shown.
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                      unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
        return buf;
    case TqGenRepresentationMACAddress:
        // The low 48 bits, highest byte first, two hex digits per byte.
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned((u >> 40) & 0xFF),
                      unsigned((u >> 32) & 0xFF), unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                      unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
        return buf;
    default:
        return std::to_string(aValue);
    }
}

// The dotted or colon form is tried when the representation fits and the text holds that
// separator. Other text is parsed as a plain number, so such a node takes both forms.
bool TextToInt(const std::string &aText, TqGenRepresentation aRepresentation, int64_t &aValue)
{
    if (aRepresentation == TqGenRepresentationIPV4Address && aText.find('.') != std::string::npos)
    {
        unsigned a[4];
        char tail;
        // The last conversion matches if something other than blanks follows the fourth number. A
        // count of 4 therefore means four numbers and nothing after them.
        if (std::sscanf(aText.c_str(), " %u.%u.%u.%u %c", &a[0], &a[1], &a[2], &a[3], &tail) != 4)
            return false;
        // A part above 255 would spill into the bits of its neighbour.
        for (unsigned x : a)
            if (x > 255)
                return false;
        aValue = (int64_t(a[0]) << 24) | (int64_t(a[1]) << 16) | (int64_t(a[2]) << 8) | a[3];
        return true;
    }
    if (aRepresentation == TqGenRepresentationMACAddress && aText.find(':') != std::string::npos)
    {
        unsigned a[6];
        char tail;
        if (std::sscanf(aText.c_str(), " %x:%x:%x:%x:%x:%x %c", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &tail) != 6)
            return false;
        int64_t v = 0;
        for (unsigned x : a)
        {
            if (x > 255)
                return false;
            // Each part moves the earlier ones up by 8 bits, so the first ends in bits 40 to 47.
            v = (v << 8) | x;
        }
        aValue = v;
        return true;
    }
    return ParseInt(aText, aValue);
}

// Lowercases and also trims; blank text becomes empty.
std::string Lower(std::string aText)
{
    for (char &c : aText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t b = aText.find_first_not_of(" \t\r\n");
    size_t e = aText.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : aText.substr(b, e - b + 1);
}

} // namespace

TqResult Node::ToText(std::string &aText)
{
    switch (mIface)
    {
    case Iface::Integer:
    {
        int64_t v = 0;
        TqResult r = GetInt(v);
        if (r.IsOK())
            aText = IntToText(v, GetRepresentation());
        return r;
    }
    case Iface::Float:
    {
        double v = 0;
        TqResult r = GetFloat(v);
        if (r.IsOK())
        {
            char buf[64];
            // Seventeen significant digits are enough to bring back a double exactly. This text
            // remains if the loop finds no match, as with not-a-number, which is unequal to
            // itself.
            std::snprintf(buf, sizeof buf, "%.17g", v);
            // the shortest text that reads back as the same value, in plain decimal notation
            // for ordinary magnitudes (30, not 3e+01)
            for (int p = 1; p <= 17; ++p)
            {
                char t[64];
                std::snprintf(t, sizeof t, "%.*g", p, v);
                if (std::strtod(t, nullptr) == v)
                {
                    std::strcpy(buf, t);
                    const double mag = std::fabs(v);
                    if (std::strchr(buf, 'e') != nullptr && mag >= 1e-4 && mag < 1e15)
                    {
                        // For 30 the loop stops at p = 1 with "3e+01". The logarithm rounds down
                        // to 1, so 1 - 1 - 1 is raised to 0 decimals and the text becomes "30".
                        const int decimals = std::max(0, p - 1 - int(std::floor(std::log10(mag))));
                        std::snprintf(t, sizeof t, "%.*f", decimals, v);
                        // The plain form replaces the exponent form if it reads back as the same
                        // value.
                        if (std::strtod(t, nullptr) == v)
                            std::strcpy(buf, t);
                    }
                    break;
                }
            }
            aText = buf;
        }
        return r;
    }
    case Iface::Enum:
    case Iface::String:
        return GetStr(aText);
    case Iface::Boolean:
    {
        bool b = false;
        TqResult r = GetBool(b);
        if (r.IsOK())
            aText = b ? "true" : "false";
        return r;
    }
    case Iface::Register:
    {
        // The bytes are taken straight from ReadBytes, so the depth guard and the read check have
        // to be done here.
        auto *reg = static_cast<RegisterNode *>(this);
        Depth d(mMap);
        if (!d.Ok())
            return LoopError(this);
        TqResult r = CheckRead();
        if (!r.IsOK())
            return r;
        int64_t length = 0;
        r = reg->GetLength(length);
        if (!r.IsOK())
            return r;
        std::vector<uint8_t> buf(static_cast<size_t>(length));
        r = reg->ReadBytes(buf.data(), static_cast<uint32_t>(buf.size()), length);
        if (!r.IsOK())
            return r;
        // Two digits per byte in register order without a prefix: bytes 0A and FF give "0aff".
        // FromText accepts this form.
        static const char kHex[] = "0123456789abcdef";
        aText.clear();
        for (uint8_t b : buf)
        {
            aText += kHex[b >> 4];
            aText += kHex[b & 15];
        }
        return r;
    }
    default:
        return Fail(TQ_NOT_SUPPORTED, "'" + mName + "' has no value as text");
    }
}

// The counterpart of ToText: text is converted by the node's interface and handed to the matching
// setter, which does the range checks.
TqResult Node::FromText(const std::string &aText)
{
    switch (mIface)
    {
    case Iface::Integer:
    {
        int64_t v = 0;
        if (!TextToInt(aText, GetRepresentation(), v))
            return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no integer");
        return SetInt(v);
    }
    case Iface::Float:
    {
        double v = 0;
        if (!ParseDouble(aText, v))
            return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no number");
        return SetFloat(v);
    }
    case Iface::Enum:
    {
        auto *e = static_cast<EnumNode *>(this);
        int64_t v = 0;
        // An entry name wins over a number, so an entry named "2" is found by name even if its
        // value differs. Text that is neither goes to SetStr, which reports the missing entry.
        if (!e->ByName(aText) && ParseInt(aText, v))
            return SetInt(v);
        return SetStr(aText);
    }
    case Iface::String:
        return SetStr(aText);
    case Iface::Boolean:
    {
        std::string t = Lower(aText);
        if (t == "true" || t == "1" || t == "on" || t == "yes")
            return SetBool(true);
        if (t == "false" || t == "0" || t == "off" || t == "no")
            return SetBool(false);
        return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no boolean");
    }
    case Iface::Register:
    {
        // Case and an optional 0x prefix do not matter after this.
        std::string t = Lower(aText);
        if (t.size() >= 2 && t[0] == '0' && t[1] == 'x')
            t = t.substr(2);
        auto *reg = static_cast<RegisterNode *>(this);
        Depth d(mMap);
        if (!d.Ok())
            return LoopError(this);
        int64_t length = 0;
        TqResult r = reg->GetLength(length);
        if (!r.IsOK())
            return r;
        // Two digits make a byte, so an odd count is refused. Shorter text is allowed and writes
        // the front of the register: "0a0b" sets its first 2 bytes.
        if (t.empty() || t.size() % 2 || static_cast<int64_t>(t.size() / 2) > length)
            return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no hex text of at most the register's length");
        std::vector<uint8_t> buf(t.size() / 2);
        for (size_t i = 0; i < buf.size(); ++i)
        {
            // Each digit is tested first because std::stoi throws when there is nothing to
            // convert.
            int hi = std::isxdigit(static_cast<unsigned char>(t[2 * i])) ? std::stoi(t.substr(2 * i, 1), nullptr, 16) : -1;
            int lo = std::isxdigit(static_cast<unsigned char>(t[2 * i + 1])) ? std::stoi(t.substr(2 * i + 1, 1), nullptr, 16) : -1;
            if (hi < 0 || lo < 0)
                return Fail(TQ_INVALID_PARAMETER, "'" + aText + "' is no hex text");
            buf[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        // The text has been fully converted by now, so malformed hex cannot cause a partial write.
        r = CheckWrite();
        if (!r.IsOK())
            return r;
        // The number of bytes given and the full length are passed separately, so WriteBytes can
        // tell a partial write and treat its cache accordingly.
        r = reg->WriteBytes(buf.data(), static_cast<uint32_t>(buf.size()), length);
        if (r.IsOK())
            mMap->Changed(this);
        return r;
    }
    default:
        return Fail(TQ_NOT_SUPPORTED, "'" + mName + "' takes no value as text");
    }
}

} // namespace TqGenImpl
