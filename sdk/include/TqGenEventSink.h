// The interface through which the node map tells that a feature's value was updated.
#pragma once

#include "TqGenTypes.h"

class TQ_API TqGenEventSink
{
public:
    // Called synchronously on the thread that made the change, after the change, while the
    // node map's (recursive) lock is held: the sink may read features again. Never called for a
    // feature whose updates are disabled.
    virtual void OnParameterUpdate(TqGenParameter *aParameter);

protected:
    virtual ~TqGenEventSink();
};
