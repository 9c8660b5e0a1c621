// Helpers for node map tests: a description wrapped around a few nodes, over a memory port.
#pragma once

#include "TqGenArrayBuilder.h"
#include "TqGenParameterArray.h"
#include "TqGenPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace genicam_test
{

// Puts aBody after a port named "Device", the name that Reg refers to. The body is inserted as it
// is, so tests can pass broken XML through it. aNamespace completes the schema address and so
// selects the schema version.
inline std::string Wrap(const std::string &aBody, const char *aNamespace = "Version_1_1")
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<RegisterDescription ModelName=\"Test\" VendorName=\"Kelo\" StandardNameSpace=\"None\" "
                       "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
                       "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\" "
                       "xmlns=\"http://www.genicam.org/GenApi/") +
           aNamespace + "\">\n<Port Name=\"Device\"/>\n" + aBody + "\n</RegisterDescription>\n";
}

// A big-endian 4-byte read-write register at aAddress on the device port.
inline std::string Reg(const std::string &aName, int aAddress, const std::string &aExtra = std::string(),
                       const char *aKind = "IntReg")
{
    // The address is written in decimal, and aExtra lands between pPort and Endianess. aKind names
    // both the opening and the closing tag, so other register kinds can reuse the same layout.
    return "<" + std::string(aKind) + " Name=\"" + aName + "\"><Address>" + std::to_string(aAddress) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" + aExtra +
           "<Endianess>BigEndian</Endianess></" + aKind + ">";
}

// mPort is declared before mArray, so the array is destroyed first, while the port it was loaded
// with still exists. Addresses used by tests must lie below 0x10000, the size of the port.
struct Map
{
    Map() : mPort(new TqGenMemoryPort(0x10000)), mArray(new TqGenParameterArray) {}

    TqResult Load(const std::string &aBody) { return mArray->LoadXml(TqString(Wrap(aBody).c_str()), mPort.get()); }

    // Writes straight into the port's memory, high byte first, without passing through the node
    // map. The array is not told of the change.
    void Put32(uint32_t aAddress, uint32_t aValue)
    {
        uint8_t *p = mPort->GetData() + aAddress;
        p[0] = uint8_t(aValue >> 24);
        p[1] = uint8_t(aValue >> 16);
        p[2] = uint8_t(aValue >> 8);
        p[3] = uint8_t(aValue);
    }

    // Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 as an int
    // would not fit.
    uint32_t Get32(uint32_t aAddress)
    {
        const uint8_t *p = mPort->GetData() + aAddress;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }

    int64_t Int(const char *aName)
    {
        // An unlikely start value, so a failed read that leaves v alone also spoils the caller's
        // comparison.
        int64_t v = -12345;
        TqResult r = mArray->GetIntegerValue(aName, v);
        EXPECT_TRUE(r.IsOK()) << aName << ": " << r.GetDescription().GetAscii();
        return v;
    }

    std::unique_ptr<TqGenMemoryPort> mPort;
    std::unique_ptr<TqGenParameterArray> mArray;
};

// Counts the updates a sink is told of, per feature name.
struct CountingSink : TqGenEventSink
{
    void OnParameterUpdate(TqGenParameter *aParameter) override
    {
        TqString name;
        aParameter->GetName(name);
        mLast = name.GetAscii();
        // Raised before the hook runs, so the hook sees its own update counted. There is one total
        // for the sink, and mLast holds just the latest name.
        ++mCount;
        if (mOnUpdate)
            mOnUpdate(aParameter);
    }
    int mCount = 0;
    std::string mLast;
    // Optional; an empty function is skipped.
    std::function<void(TqGenParameter *)> mOnUpdate;
    ~CountingSink() override = default;
};

} // namespace genicam_test
