// Internal: the serial ports open on each adapter, so that an adapter going away can close them
// first (a port keeps only the adapter's pointer).
#pragma once

class ITqDeviceAdapter;

namespace TqSerialLib
{
// Closes every port open on aAdapter, waiting for their reads and writes in progress on other
// threads; the ports then answer TQ_NOT_CONNECTED and never use the adapter again.
void AdapterGone(ITqDeviceAdapter *aAdapter);
}
