#include "Net.h"

#include <cctype>
#include <cstdio>

namespace TqSystemLib
{
std::string Ipv4ToText(uint32_t a)
{
    char b[16];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return b;
}

// Sets aAddress only on success. Leading zeros are read as decimal, so "010" means 10.
bool TextToIpv4(const std::string &aText, uint32_t &aAddress)
{
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4)
    {
        if (i >= aText.size() || !std::isdigit(static_cast<unsigned char>(aText[i])))
            return false;
        uint32_t n = 0;
        size_t digits = 0;
        while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])))
        {
            n = n * 10 + static_cast<uint32_t>(aText[i] - '0');
            // Checked at each digit, so n cannot overflow on long input.
            if (++digits > 3 || n > 255)
                return false;
            ++i;
        }
        value = (value << 8) | n;
        ++parts;
        if (parts < 4)
        {
            if (i >= aText.size() || aText[i] != '.')
                return false;
            ++i;
        }
    }
    // Rejects anything after the fourth number.
    if (i != aText.size())
        return false;
    aAddress = value;
    return true;
}

std::string MacToText(const uint8_t m[6])
{
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

bool TextToMac(const std::string &aText, uint8_t aMac[6])
{
    // Six pairs and five separators make 17 characters, which keeps all indexes below in range.
    if (aText.size() != 17)
        return false;
    for (int k = 0; k < 6; ++k)
    {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = hex(aText[k * 3]), lo = hex(aText[k * 3 + 1]);
        if (hi < 0 || lo < 0)
            return false;
        if (k < 5 && aText[k * 3 + 2] != ':' && aText[k * 3 + 2] != '-')
            return false;
        // Written pair by pair, so aMac may be partly changed when the result is false.
        aMac[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::string ToLower(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}
