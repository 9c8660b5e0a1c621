// Internal: address text helpers shared by the system and device libraries.
#pragma once

#include <cstdint>
#include <string>

namespace TqSystemLib
{
// Dotted decimal of a host-order IPv4 address.
std::string Ipv4ToText(uint32_t aAddress);
// Parses strict dotted decimal (four numbers 0..255); false when malformed.
bool TextToIpv4(const std::string &aText, uint32_t &aAddress);
// Six lowercase hexadecimal pairs joined by colons.
std::string MacToText(const uint8_t aMac[6]);
// Accepts pairs joined by ':' or '-' in either case; false when malformed.
bool TextToMac(const std::string &aText, uint8_t aMac[6]);
std::string ToLower(std::string aText);
}
