// An address and subnet mask pair, and the vectors the system library names.
#pragma once

#include <string>
#include <vector>

namespace TqSystemLib
{
struct IPConfig
{
    std::string mIPAddress;
    std::string mSubnetMask;
};
typedef std::vector<IPConfig> IPConfigVector;
typedef std::vector<std::string> GatewayVector;
}
