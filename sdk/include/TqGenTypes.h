// Shared declarations of the GenICam feature classes: the enumerations (from TqTypes.h), the
// opaque GenApi node types handed out by GetNode and GetNodeMap, and forward declarations.
#pragma once

#include "TqBase.h"
#include "TqResult.h"
#include "TqString.h"
#include "TqTypes.h"

#include <cstdint>

// Opaque node and node-map handles. The SDK hands them out for callers that bring their own
// GenApi binding; nothing in the SDK takes them back.
namespace TQ_GENAPI_NS
{
class INode;
class INodeMap;
}

class TqGenParameter;
class TqGenInteger;
class TqGenFloat;
class TqGenEnum;
class TqGenEnumEntry;
class TqGenBoolean;
class TqGenCommand;
class TqGenString;
class TqGenRegister;
class TqGenCategory;
class TqGenParameterList;
class TqGenParameterArray;
class TqGenStateStack;
class TqGenEventSink;
class TqGenPort;

// The node map's internals (sdk/genicam); only pointers to them appear in the public classes.
namespace TqGenImpl
{
class Node;
class NodeMap;
}
