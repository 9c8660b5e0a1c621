// A stream session announced on the network, as TqSystem::GetSessionInfo fills it. The record
// is allocated by the caller; its layout is fixed.
#pragma once

#include "TqString.h"

#include <cstdint>

struct TqSessionInfo
{
    TqString mName;
    TqString mAddress;
    uint16_t mPort;
    TqString mLocalAddress;
};
