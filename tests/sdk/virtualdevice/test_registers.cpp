// Register model: storage, sinks (refusal, re-entrancy, failures), the map and its lock.
#include "RegisterMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace kelo::vd;

namespace {

struct RecordingSink : ITqRegisterEventSink
{
    uint32_t refuseWrite = 0;   // non-zero: PreWrite answers this code
    uint32_t refuseRead = 0;
    bool throwOnWrite = false;
    int preReads = 0, postReads = 0, preWrites = 0, postWrites = 0;
    uint32_t seenDuringPreWrite = 0;
    TqResult PreRead(ITqRegister *) override { ++preReads; return TqResult(refuseRead); }
    void PostRead(ITqRegister *) override { ++postReads; }
    TqResult PreWrite(ITqRegister *r) override
    {
        ++preWrites;
        if (throwOnWrite)
            throw std::runtime_error("callback failed");
        r->ReadInt(seenDuringPreWrite);   // a sink may read the register it watches
        return TqResult(refuseWrite);
    }
    void PostWrite(ITqRegister *) override { ++postWrites; }
};

}  // namespace

TEST(Register, ValuesAreBigEndianAndBoundsChecked)
{
    Register r("R", 0xA000, 8, TqGenAccessModeReadWrite, false, nullptr);
    ASSERT_TRUE(r.Write(uint32_t(0x12345678)).IsOK());
    uint8_t bytes[4];
    ASSERT_TRUE(r.ReadBytes(bytes, 4).IsOK());
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[3], 0x78);
    uint32_t v = 0;
    ASSERT_TRUE(r.Write(uint32_t(7), 4).IsOK());
    ASSERT_TRUE(r.ReadInt(v, 4).IsOK());
    EXPECT_EQ(v, 7u);

    struct Case { uint32_t count, offset; };
    for (Case c : {Case{4, 5}, Case{9, 0}, Case{1, 8}, Case{4, 0xFFFFFFFE}})
    {
        uint8_t buf[16] = {};
        EXPECT_EQ(r.ReadBytes(buf, c.count, c.offset).GetCode(), uint32_t(TQ_INVALID_PARAMETER)) << c.count << "@" << c.offset;
        EXPECT_EQ(r.Write(buf, c.count, c.offset).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    }
    EXPECT_EQ(r.ReadBytes(nullptr, 4).GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    ASSERT_TRUE(r.WriteDouble(2.5).IsOK());
    double d = 0;
    ASSERT_TRUE(r.ReadDouble(d).IsOK());
    EXPECT_EQ(d, 2.5);
    float f = 0;
    ASSERT_TRUE(r.ReadFloat(f).IsOK());
    EXPECT_EQ(f, 2.5f);

    Register s("S", 0xA100, 8, TqGenAccessModeReadWrite, true, nullptr);
    ASSERT_TRUE(s.Write(TqString("abc")).IsOK());
    TqString text;
    ASSERT_TRUE(s.ReadString(text).IsOK());
    EXPECT_EQ(text.ToUtf8(), "abc");
    EXPECT_EQ(s.Write(TqString("123456789")).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}

TEST(Register, RefusedOrFailedWriteKeepsTheFormerValue)
{
    Register r("R", 0xA000, 4, TqGenAccessModeReadWrite, false, nullptr);
    RecordingSink sink;
    ASSERT_TRUE(r.AddEventSink(&sink).IsOK());
    ASSERT_TRUE(r.Write(uint32_t(1)).IsOK());
    EXPECT_EQ(sink.seenDuringPreWrite, 1u);   // the new value is visible to PreWrite

    sink.refuseWrite = TQ_INVALID_PARAMETER;
    EXPECT_EQ(r.Write(uint32_t(2)).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(r.PeekInt(), 1u);
    sink.refuseWrite = 0;
    sink.throwOnWrite = true;
    EXPECT_FALSE(r.Write(uint32_t(3)).IsOK());
    EXPECT_EQ(r.PeekInt(), 1u);
    EXPECT_EQ(sink.postWrites, 1);

    sink.refuseRead = TQ_NOT_SUPPORTED;
    uint32_t v = 99;
    EXPECT_EQ(r.ReadInt(v).GetCode(), uint32_t(TQ_NOT_SUPPORTED));
    EXPECT_EQ(v, 99u);
    EXPECT_EQ(sink.postReads, 0);
}

TEST(Register, SinkThatRewritesItsRegisterDoesNotRecurse)
{
    Register r("R", 0xA000, 4, TqGenAccessModeReadOnly, false, nullptr);
    struct Refresh : ITqRegisterEventSink
    {
        int calls = 0;
        TqResult PreRead(ITqRegister *reg) override
        {
            ++calls;
            return reg->Write(uint32_t(40 + calls));   // nested: no sinks run
        }
    } sink;
    r.AddEventSink(&sink);
    uint32_t v = 0;
    ASSERT_TRUE(r.ReadInt(v).IsOK());
    EXPECT_EQ(v, 41u);
    ASSERT_TRUE(r.ReadInt(v).IsOK());
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(sink.calls, 2);
}

TEST(Register, EventSinkListRules)
{
    Register r("R", 0xA000, 4, TqGenAccessModeReadWrite, false, nullptr);
    RecordingSink a;
    EXPECT_EQ(r.AddEventSink(nullptr).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(r.AddEventSink(&a).IsOK());
    EXPECT_EQ(r.AddEventSink(&a).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_TRUE(r.RemoveEventSink(&a).IsOK());
    EXPECT_EQ(r.RemoveEventSink(&a).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(r.RemoveEventSink(nullptr).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}

TEST(RegisterMap, SpansLookupsAndOverlaps)
{
    RegisterMap m;
    ASSERT_TRUE(m.Add(std::make_unique<Register>("B", 0xB000, 8, TqGenAccessModeReadWrite, false, nullptr)).IsOK());
    ASSERT_TRUE(m.Add(std::make_unique<Register>("A", 0xA000, 16, TqGenAccessModeReadWrite, true, nullptr)).IsOK());
    struct Case { uint32_t address, length; bool ok; };
    for (Case c : {Case{0xA00C, 4, false}, Case{0x9FFC, 8, false}, Case{0xAFFC, 8, false}, Case{0xA010, 4, true},
                   Case{0xFFFFFFFC, 8, false}})
        EXPECT_EQ(m.Add(std::make_unique<Register>("X" + std::to_string(c.address), c.address, c.length,
                                                   TqGenAccessModeReadWrite, false, nullptr)).IsOK(), c.ok)
            << std::hex << c.address;
    EXPECT_EQ(m.GetRegisterCount(), 3u);
    EXPECT_EQ(m.GetRegisterByIndex(0)->GetAddress(), 0xA000u);   // sorted by address
    EXPECT_EQ(m.GetRegisterByIndex(3), nullptr);
    EXPECT_EQ(m.GetRegisterByAddress(0xA008)->GetName().ToUtf8(), "A");
    EXPECT_EQ(m.GetRegisterByAddress(0xB008), nullptr);
    EXPECT_EQ(m.GetRegisterByAddress(0x0), nullptr);
    ITqRegister *kept = m.GetRegisterByAddress(0xB000);
    m.Clear();
    EXPECT_EQ(m.GetRegisterCount(), 0u);
    EXPECT_EQ(kept->GetName().ToUtf8(), "B");   // handed-out registers stay valid
}

TEST(RegisterMap, LockIsTimedOwnerAwareAndNeedsARunningDevice)
{
    RegisterMap m;
    EXPECT_EQ(m.Lock().GetCode(), uint32_t(TQ_STATE_ERROR));
    m.SetLive(true);
    ASSERT_TRUE(m.Lock().IsOK());
    ASSERT_TRUE(m.Lock(10).IsOK());   // the owner may lock again
    std::atomic<uint32_t> other{0};
    std::thread t([&] {
        m.Release();   // not the owner: ignored
        other = m.Lock(50).GetCode();
    });
    t.join();
    EXPECT_EQ(other.load(), uint32_t(TQ_TIMEOUT));
    m.Release();
    m.Release();
    std::thread u([&] {
        other = m.Lock(50).GetCode();
        m.Release();
    });
    u.join();
    EXPECT_EQ(other.load(), uint32_t(TQ_OK));
}
