// The node map as a whole: lookup, caching and invalidation, change notification, chunks, the
// state stack, lists and arrays built in code.
#include "Fixture.h"

#include <stdexcept>
#include <thread>

using namespace genicam_test;

namespace
{

// Drives a TqGenParameterArray mostly through the fixture's Map, whose Put32 changes the port's
// memory without the node map noticing, so a test can tell a cached value from a fresh one. The
// caching and sink tests share this body: Area depends on Width and Height, and a write to Binning
// invalidates Height. Later tests feed chunk and event data in place of port memory, undo writes
// with a state stack, and build an array from callbacks without any XML.
const char *kCachedBody =
    "<Integer Name=\"Width\"><pValue>WidthReg</pValue></Integer>"
    "<IntReg Name=\"WidthReg\"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Cachable>WriteThrough</Cachable><Endianess>BigEndian</Endianess></IntReg>"
    "<IntReg Name=\"Live\"><Address>0x104</Address><Length>4</Length><AccessMode>RO</AccessMode>"
    "<pPort>Device</pPort><Cachable>NoCache</Cachable><PollingTime>100</PollingTime><Endianess>BigEndian</Endianess></IntReg>"
    "<IntReg Name=\"Around\"><Address>0x108</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><Cachable>WriteAround</Cachable><Endianess>BigEndian</Endianess></IntReg>"
    "<IntReg Name=\"Height\"><Address>0x10C</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>Device</pPort><pInvalidator>Binning</pInvalidator><Endianess>BigEndian</Endianess></IntReg>"
    "<Integer Name=\"Binning\"><Value>1</Value></Integer>"
    "<IntSwissKnife Name=\"Area\"><pVariable Name=\"W\">Width</pVariable><pVariable Name=\"H\">Height</pVariable>"
    "<Formula>W*H</Formula></IntSwissKnife>";

TEST(Map, LookupCountsAndKinds)
{
    TqGenParameterArray empty;
    EXPECT_EQ(empty.GetCount(), 0u);
    // The u suffix keeps this an index; a plain 0 could also be taken as a null name.
    EXPECT_EQ(empty.Get(0u), nullptr);
    EXPECT_EQ(empty.GetNodeMap(), nullptr);
    EXPECT_EQ(empty.GetAccessMode(), TqGenAccessModeNotAvailable);
    int64_t v;
    EXPECT_EQ(empty.GetIntegerValue("X", v).GetCode(), uint32_t(TQ_NOT_FOUND));

    Map m;
    ASSERT_TRUE(m.Load(std::string("<Category Name=\"Root\"><pFeature>Sub</pFeature></Category>"
                                   "<Category Name=\"Sub\"><pFeature>Width</pFeature><pFeature>Missing</pFeature></Category>") +
                       kCachedBody)
                    .IsOK());
    EXPECT_EQ(m.mArray->GetCount(), 8u);   // the port and the seven value nodes, not the categories
    EXPECT_EQ(m.mArray->GetCategoryCount(), 2u);
    EXPECT_NE(m.mArray->GetNodeMap(), nullptr);
    EXPECT_EQ(m.mArray->Get(m.mArray->GetCount()), nullptr);
    EXPECT_EQ(m.mArray->Get("Sub"), nullptr);   // a category is no feature
    ASSERT_NE(m.mArray->GetCategory("Sub"), nullptr);
    EXPECT_EQ(m.mArray->GetCategory(2u), nullptr);
    TqString s;
    m.mArray->Get("Width")->GetCategory(s);
    EXPECT_STREQ(s.GetAscii(), "Sub");
    TqGenParameterList members;
    m.mArray->GetCategory("Sub")->GetFeatures(members);
    // "Missing" names a node that does not exist. Loading succeeds all the same, and the entry is
    // left out of the list.
    EXPECT_EQ(members.GetSize(), 1u);

    TqGenParameter *width = m.mArray->Get("Width");
    EXPECT_NE(dynamic_cast<TqGenInteger *>(width), nullptr);
    // Both pointers must hold the same address, with no offset between the base and the integer
    // interface.
    EXPECT_EQ(static_cast<void *>(dynamic_cast<TqGenInteger *>(width)), static_cast<void *>(width));
    EXPECT_EQ(m.mArray->GetFloat("Width"), nullptr);
    double d = 0;
    // Asking by the wrong type gives the same answer as a name that does not exist.
    EXPECT_EQ(m.mArray->GetFloatValue("Width", d).GetCode(), uint32_t(TQ_NOT_FOUND));
    TqGenParameter *port = m.mArray->Get("Device");
    ASSERT_NE(port, nullptr);
    TqGenType t;
    port->GetType(t);
    // The port is found and counted like a feature but has no value, hence the undefined type and
    // the failed cast below.
    EXPECT_EQ(t, TqGenTypeUndefined);
    EXPECT_EQ(dynamic_cast<TqGenInteger *>(port), nullptr);
    EXPECT_EQ(m.mArray->GetDescriptionAttribute("ModelName"), TqString("Test"));
}

TEST(Map, CachingFollowsTheCacheModes)
{
    Map m;
    ASSERT_TRUE(m.Load(kCachedBody).IsOK());
    m.Put32(0x100, 100);
    EXPECT_EQ(m.Int("Width"), 100);
    // The count after the first read is the baseline; as long as it stays equal, values came from
    // the cache.
    uint64_t reads = m.mPort->GetReadCount();
    bool cached = false;
    m.mArray->Get("Width")->IsValueCached(cached);
    EXPECT_TRUE(cached);
    m.Put32(0x100, 200);   // behind the node map's back: the cached value stays
    EXPECT_EQ(m.Int("Width"), 100);
    EXPECT_EQ(m.mPort->GetReadCount(), reads);
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 300).IsOK());   // write-through
    EXPECT_EQ(m.Int("Width"), 300);
    // The written value went into the cache as well, so reading 300 back needed no access to the
    // port.
    EXPECT_EQ(m.mPort->GetReadCount(), reads);
    m.Put32(0x100, 400);
    ASSERT_TRUE(m.mArray->InvalidateCache().IsOK());
    EXPECT_EQ(m.Int("Width"), 400);

    m.Put32(0x104, 1);   // no cache: every read reaches the device
    EXPECT_EQ(m.Int("Live"), 1);
    m.Put32(0x104, 2);
    EXPECT_EQ(m.Int("Live"), 2);

    ASSERT_TRUE(m.mArray->SetIntegerValue("Around", 5).IsOK());   // write-around: read back from the device
    m.Put32(0x108, 6);
    // Reading 6 and not 5 shows that the written value was not kept.
    EXPECT_EQ(m.Int("Around"), 6);

    m.Put32(0x10C, 10);
    // Width is still cached as 400 from above, so Area is 400 * 10. The results below change with
    // Height alone: 400 * 20 and 400 * 30.
    EXPECT_EQ(m.Int("Area"), 4000);
    m.Put32(0x10C, 20);
    EXPECT_EQ(m.Int("Area"), 4000);   // Height is cached
    ASSERT_TRUE(m.mArray->SetIntegerValue("Binning", 2).IsOK());   // invalidates Height
    // Binning has no register of its own here; writing it matters only because Height names it as
    // pInvalidator.
    EXPECT_EQ(m.Int("Area"), 8000);
    m.Put32(0x10C, 30);
    ASSERT_TRUE(m.mArray->Invalidate("Height").IsOK());
    EXPECT_EQ(m.Int("Area"), 12000);
}

// The counters run through the whole test, so each expected number includes all earlier changes. A
// step added in the middle shifts the later ones.
TEST(Map, SinksAreToldOfChangesAndMayReadAgain)
{
    Map m;
    ASSERT_TRUE(m.Load(kCachedBody).IsOK());
    CountingSink area, width, height;
    TqGenParameter *pa = m.mArray->Get("Area"), *pw = m.mArray->Get("Width"), *ph = m.mArray->Get("Height");
    EXPECT_EQ(pa->RegisterEventSink(nullptr).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(pa->RegisterEventSink(&area).IsOK());
    // Accepted a second time, but area must still be told once per change, as the count of 1 below
    // shows.
    ASSERT_TRUE(pa->RegisterEventSink(&area).IsOK());   // once only
    ASSERT_TRUE(pw->RegisterEventSink(&width).IsOK());
    ASSERT_TRUE(ph->RegisterEventSink(&height).IsOK());
    int64_t seen = 0;
    std::thread::id sinkThread;
    area.mOnUpdate = [&](TqGenParameter *p) {
        // The sink runs on the changing thread and may read features again.
        sinkThread = std::this_thread::get_id();
        static_cast<TqGenInteger *>(p)->GetValue(seen);
    };
    m.Put32(0x10C, 3);
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 7).IsOK());
    EXPECT_EQ(width.mCount, 1);
    EXPECT_EQ(area.mCount, 1);
    // 7 * 3: the sink already sees the new Width, so it runs after the write has taken effect.
    EXPECT_EQ(seen, 21);
    EXPECT_EQ(sinkThread, std::this_thread::get_id());
    EXPECT_EQ(height.mCount, 0);
    ASSERT_TRUE(m.mArray->SetIntegerValue("Binning", 4).IsOK());
    EXPECT_EQ(height.mCount, 1);
    // Area is reached through Height, which Binning invalidates; Width does not depend on Binning
    // and is not told.
    EXPECT_EQ(area.mCount, 2);

    pa->SetUpdatesEnabled(false);
    EXPECT_FALSE(pa->GetUpdatesEnabled());
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 8).IsOK());
    // Updates are switched off for Area alone, so Width's own sink still counts this change.
    EXPECT_EQ(area.mCount, 2);
    EXPECT_EQ(width.mCount, 2);
    pa->SetUpdatesEnabled(true);

    // A sink that changes another feature: its own change is told too, after it returns.
    width.mOnUpdate = [&](TqGenParameter *) { m.mArray->SetIntegerValue("Binning", 9); };
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 9).IsOK());
    EXPECT_EQ(height.mCount, 2);
    width.mOnUpdate = nullptr;

    // A sink that replaces the whole content ends the telling instead of reaching freed nodes.
    {
        // A separate map, because the reload frees the nodes that m's sinks and pointers still
        // use.
        Map r;
        ASSERT_TRUE(r.Load(kCachedBody).IsOK());
        CountingSink first, second;
        first.mOnUpdate = [&](TqGenParameter *) { r.Load(kCachedBody); };
        r.mArray->Get("Width")->RegisterEventSink(&first);
        r.mArray->Get("Width")->RegisterEventSink(&second);
        r.mArray->Get("Area")->RegisterEventSink(&second);
        EXPECT_TRUE(r.mArray->SetIntegerValue("Width", 3).IsOK());
        EXPECT_EQ(first.mCount, 1);
        // second waits on both Width and Area, yet neither call may come once the content is
        // replaced.
        EXPECT_EQ(second.mCount, 0);
        // The write reached the port before the sinks were told, so the reloaded map reads it
        // back.
        EXPECT_EQ(r.Int("Width"), 3);
    }

    // A sink that throws does not break the change.
    area.mOnUpdate = [](TqGenParameter *) { throw 42; };
    EXPECT_TRUE(m.mArray->SetIntegerValue("Width", 10).IsOK());

    ASSERT_TRUE(m.mArray->InvalidateCache().IsOK());
    // Five so far: the writes of 7, 8, 9 and 10 to Width, then the invalidation of the whole
    // cache.
    EXPECT_EQ(width.mCount, 5);
    ASSERT_TRUE(pw->UnregisterEventSink(&width).IsOK());
    EXPECT_EQ(pw->UnregisterEventSink(&width).GetCode(), uint32_t(TQ_NOT_FOUND));
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 11).IsOK());
    EXPECT_EQ(width.mCount, 5);

    // Poll tells the polled feature only when its value changed.
    CountingSink live;
    m.mArray->Get("Live")->RegisterEventSink(&live);
    // The value does not change across these two calls, so neither may tell the sink.
    m.mArray->Poll();
    m.mArray->Poll();
    EXPECT_EQ(live.mCount, 0);
    m.Put32(0x104, 99);
    m.mArray->Poll();
    EXPECT_EQ(live.mCount, 1);
}

// Threads 1 and 3 write Width while 0 and 2 read Width and Area. Values seen on the way are not
// compared, since a write may fall between the two reads; the check comes after all threads have
// joined.
TEST(Map, ConcurrentReadersAndWritersStayConsistent)
{
    Map m;
    ASSERT_TRUE(m.Load(kCachedBody).IsOK());
    // With Height at 1, Area must equal Width in the end. An Area cached from an older Width would
    // differ.
    m.Put32(0x10C, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
            {
                if (t % 2)
                    m.mArray->SetIntegerValue("Width", i);
                else
                {
                    int64_t w = 0, a = 0;
                    m.mArray->GetIntegerValue("Width", w);
                    m.mArray->GetIntegerValue("Area", a);
                }
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(m.Int("Area"), m.Int("Width"));
}

// Appends 8 bytes, the ID and then the length, each with its highest byte first: ID 1 and length 6
// give 00 00 00 01 00 00 00 06. The tag comes after the data it describes, so push the data first.
void PutTag(std::vector<uint8_t> &aPayload, uint32_t aId, uint32_t aLength)
{
    for (uint32_t v : {aId, aLength})
        for (int s = 24; s >= 0; s -= 8)
            aPayload.push_back(uint8_t(v >> s));
}

TEST(Map, ChunkFeaturesReadTheAttachedPayload)
{
    Map m;
    ASSERT_TRUE(m.Load("<Port Name=\"ChunkPort\"><ChunkID>A0000001</ChunkID></Port>"
                       "<IntReg Name=\"ChunkCounter\"><Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                       "<pPort>ChunkPort</pPort><Endianess>BigEndian</Endianess></IntReg>"
                       "<IntSwissKnife Name=\"Twice\"><pVariable Name=\"C\">ChunkCounter</pVariable><Formula>C*2</Formula></IntSwissKnife>")
                    .IsOK());
    int64_t v;
    EXPECT_NE(m.mArray->GetIntegerValue("ChunkCounter", v).GetCode(), uint32_t(TQ_OK));
    bool avail = true;
    m.mArray->Get("ChunkCounter")->IsAvailable(avail);
    // Without attached data the feature exists but counts as not available.
    EXPECT_FALSE(avail);

    // [image 6 bytes][tag image][chunk 8 bytes][tag chunk]
    std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6};
    PutTag(payload, 1, 6);
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0x12, 0x34})
        payload.push_back(b);
    PutTag(payload, 0xA0000001, 8);
    CountingSink sink;
    m.mArray->Get("Twice")->RegisterEventSink(&sink);
    ASSERT_TRUE(m.mArray->AttachDataChunks(payload.data(), uint32_t(payload.size())).IsOK());
    // The sink sits on Twice, which gets its value only through ChunkCounter, so attaching must
    // also tell dependent features.
    EXPECT_EQ(sink.mCount, 1);
    // The register starts at byte 4 of the chunk, so it covers 00 00 12 34 and skips the first
    // four zeros. The image part before the chunk does not shift it.
    EXPECT_EQ(m.Int("ChunkCounter"), 0x1234);
    EXPECT_EQ(m.Int("Twice"), 0x2468);
    EXPECT_NE(m.mArray->SetIntegerValue("ChunkCounter", 1).GetCode(), uint32_t(TQ_OK));   // read-only

    // The last 8 bytes are the tag, so the ninth from the end is the last data byte: 0x34 becomes
    // 0x55.
    payload[payload.size() - 9] = 0x55;   // a new block: values follow it
    ASSERT_TRUE(m.mArray->AttachDataChunks(payload.data(), uint32_t(payload.size())).IsOK());
    EXPECT_EQ(m.Int("ChunkCounter"), 0x1255);

    // Malformed layouts are refused and drop the earlier block.
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({1, 2, 3});                                      // shorter than a tag
    std::vector<uint8_t> tooLong = {0, 0};
    PutTag(tooLong, 0xA0000001, 100);                              // length beyond the data
    bad.push_back(tooLong);
    std::vector<uint8_t> huge;
    // Length plus the 8 tag bytes, added in 32 bits, would wrap to 7 and look small enough, so the
    // check must not overflow.
    PutTag(huge, 0xA0000001, 0xFFFFFFFF);
    bad.push_back(huge);
    for (auto &b : bad)
    {
        EXPECT_EQ(m.mArray->AttachDataChunks(b.data(), uint32_t(b.size())).GetCode(), uint32_t(TQ_INVALID_DATA_FORMAT));
        EXPECT_NE(m.mArray->GetIntegerValue("ChunkCounter", v).GetCode(), uint32_t(TQ_OK));
    }
    // Zero length and a null pointer are errors of the call, with a code of their own, unlike data
    // that is laid out wrongly.
    EXPECT_EQ(m.mArray->AttachDataChunks(payload.data(), 0).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(m.mArray->AttachDataChunks(nullptr, 8).GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    // A chunk too short for the feature is an error, not a read past the chunk.
    std::vector<uint8_t> shortChunk = {0, 0};
    PutTag(shortChunk, 0xA0000001, 2);
    ASSERT_TRUE(m.mArray->AttachDataChunks(shortChunk.data(), uint32_t(shortChunk.size())).IsOK());
    // The chunk holds 2 bytes and the register wants bytes 4 to 7. The code differs from the one
    // after the detach below, so a caller can tell a short chunk from none.
    EXPECT_EQ(m.mArray->GetIntegerValue("ChunkCounter", v).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(m.mArray->DetachDataChunks().IsOK());
    EXPECT_EQ(m.mArray->GetIntegerValue("ChunkCounter", v).GetCode(), uint32_t(TQ_GENERIC_ERROR));
}

TEST(Map, ChunkPortsTakeTheirIdFromANode)
{
    Map m;
    ASSERT_TRUE(m.Load("<Integer Name=\"ChunkIdSel\"><Value>0xA0000001</Value></Integer>"
                       "<Port Name=\"ChunkPort\"><pChunkID>ChunkIdSel</pChunkID></Port>"
                       "<IntReg Name=\"ChunkValue\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                       "<pPort>ChunkPort</pPort><Endianess>BigEndian</Endianess></IntReg>")
                    .IsOK());
    std::vector<uint8_t> payload;
    // Each chunk holds the last byte of its own ID, so the value read, 1 or 2, shows which chunk
    // the port picked.
    for (uint32_t id : {0xA0000001u, 0xA0000002u})
    {
        for (uint8_t b : {uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(id & 0xFF)})
            payload.push_back(b);
        PutTag(payload, id, 4);
    }
    ASSERT_TRUE(m.mArray->AttachDataChunks(payload.data(), uint32_t(payload.size())).IsOK());
    EXPECT_EQ(m.Int("ChunkValue"), 1);

    // Another ID: the cached value is dropped and the feature is told.
    CountingSink sink;
    m.mArray->Get("ChunkValue")->RegisterEventSink(&sink);
    ASSERT_TRUE(m.mArray->SetIntegerValue("ChunkIdSel", 0xA0000002).IsOK());
    EXPECT_EQ(sink.mCount, 1);
    EXPECT_EQ(m.Int("ChunkValue"), 2);

    int64_t v;
    bool available = true;
    // One ID that is not in the payload and two that do not fit into 32 bits. Cut to 32 bits, -1
    // would become 0xFFFFFFFF and 0x100000000 would become 0; neither may match a chunk.
    for (int64_t id : {int64_t(0xA0000003), int64_t(-1), int64_t(0x100000000)})
    {
        ASSERT_TRUE(m.mArray->SetIntegerValue("ChunkIdSel", id).IsOK());
        EXPECT_NE(m.mArray->GetIntegerValue("ChunkValue", v).GetCode(), uint32_t(TQ_OK)) << id;
        m.mArray->Get("ChunkValue")->IsAvailable(available);
        EXPECT_FALSE(available) << id;
    }

    // One chunk handed over by its ID reaches the port that names it now.
    const uint8_t data[] = {0, 0, 0, 9};
    // Set before the chunk is attached, so the port already names this ID when the data comes.
    ASSERT_TRUE(m.mArray->SetIntegerValue("ChunkIdSel", 0x33).IsOK());
    ASSERT_TRUE(m.mArray->AttachChunk(0x33, data, sizeof data).IsOK());
    EXPECT_EQ(m.Int("ChunkValue"), 9);
}

// The XML gives the ID as 9006 without a prefix and it is read as hexadecimal, which is why the
// data is attached under 0x9006.
TEST(Map, EventDataFeedsEventFeatures)
{
    Map m;
    ASSERT_TRUE(m.Load("<Port Name=\"EventPort\"><EventID>9006</EventID></Port>"
                       "<IntReg Name=\"EventExposureEndFrameID\"><Address>0</Address><Length>2</Length>"
                       "<AccessMode>RO</AccessMode><pPort>EventPort</pPort><Endianess>BigEndian</Endianess></IntReg>"
                       "<Integer Name=\"FrameID\"><pValue>EventExposureEndFrameID</pValue></Integer>"
                       "<Integer Name=\"Other\"><Value>1</Value></Integer>")
                    .IsOK());
    int64_t v;
    EXPECT_NE(m.mArray->GetIntegerValue("FrameID", v).GetCode(), uint32_t(TQ_OK));
    const uint8_t data[] = {0x01, 0x02};
    TqGenParameterList updated;
    ASSERT_TRUE(m.mArray->AttachEventData(0x9006, data, sizeof data, &updated).IsOK());
    EXPECT_EQ(m.Int("FrameID"), 0x0102);
    // The register comes first and the feature built on it second; Other does not depend on the
    // event and is not listed.
    ASSERT_EQ(updated.GetSize(), 2u);
    EXPECT_EQ(updated.GetItem(0), m.mArray->Get("EventExposureEndFrameID"));
    EXPECT_EQ(updated.GetItem(1), m.mArray->Get("FrameID"));
    const uint8_t next[] = {0x00, 0x07};
    // The list of updated features may be left out.
    ASSERT_TRUE(m.mArray->AttachEventData(0x9006, next, sizeof next).IsOK());
    EXPECT_EQ(m.Int("FrameID"), 7);
    EXPECT_EQ(m.mArray->AttachEventData(0x1234, next, sizeof next).GetCode(), uint32_t(TQ_NOT_FOUND));
    ASSERT_TRUE(m.mArray->AttachEventData(0x9006, next, 1).IsOK());   // too short for the feature
    // The short block is accepted when attached; the error shows only when a feature needs the
    // second byte.
    EXPECT_EQ(m.mArray->GetIntegerValue("FrameID", v).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}

TEST(Map, StateStackRestoresInReverseOrder)
{
    Map m;
    ASSERT_TRUE(m.Load("<Integer Name=\"I\"><Value>1</Value></Integer><Float Name=\"F\"><Value>1.5</Value></Float>"
                       "<Boolean Name=\"B\"><Value>0</Value></Boolean><String Name=\"S\"><Value>a</Value></String>"
                       "<Enumeration Name=\"E\"><EnumEntry Name=\"X\"><Value>0</Value></EnumEntry>"
                       "<EnumEntry Name=\"Y\"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>"
                       "<Integer Name=\"Ro\"><ImposedAccessMode>RO</ImposedAccessMode><Value>1</Value></Integer>")
                    .IsOK());
    {
        // The inner block ends the stack's life, and its destructor puts the old values back.
        TqGenStateStack stack(m.mArray.get());
        EXPECT_TRUE(stack.SetIntegerValue("I", 2).IsOK());
        EXPECT_TRUE(stack.SetIntegerValue("I", 3).IsOK());
        EXPECT_TRUE(stack.SetFloatValue("F", 2.5).IsOK());
        EXPECT_TRUE(stack.SetBooleanValue("B", true).IsOK());
        EXPECT_TRUE(stack.SetStringValue("S", "b").IsOK());
        EXPECT_TRUE(stack.SetEnumValue("E", "Y").IsOK());
        EXPECT_TRUE(stack.SetEnumValue("E", int64_t(0)).IsOK());
        EXPECT_EQ(stack.SetIntegerValue("Nope", 1).GetCode(), uint32_t(TQ_NOT_FOUND));
        // A write that fails is reported and does not disturb the restoring of the others.
        EXPECT_NE(stack.SetIntegerValue("Ro", 2).GetCode(), uint32_t(TQ_OK));
        EXPECT_EQ(m.Int("I"), 3);
    }
    EXPECT_EQ(m.Int("I"), 1);
    double f;
    m.mArray->GetFloatValue("F", f);
    EXPECT_EQ(f, 1.5);
    bool b = true;
    m.mArray->GetBooleanValue("B", b);
    EXPECT_FALSE(b);
    TqString s;
    m.mArray->GetStringValue("S", s);
    EXPECT_STREQ(s.GetAscii(), "a");
    m.mArray->GetEnumValue("E", s);
    EXPECT_STREQ(s.GetAscii(), "X");

    // A stack that outlives its array restores nothing (and does not crash).
    auto *stack = new TqGenStateStack(m.mArray.get());
    stack->SetIntegerValue("I", 5);
    m.mArray.reset();
    delete stack;
}

TEST(Map, ListCursor)
{
    Map m;
    ASSERT_TRUE(m.Load("<Integer Name=\"A\"><Value>1</Value></Integer><Float Name=\"B\"><Value>1</Value></Float>").IsOK());
    TqGenParameterList list;
    EXPECT_EQ(list.GetSize(), 0u);
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    list.Add(m.mArray->Get("A"));
    list.Add(m.mArray->Get("B"));
    // A null item is ignored and does not count, so the size below stays 2.
    list.Add(nullptr);
    EXPECT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(list.GetNext(), m.mArray->Get("A"));   // unset cursor: the first item
    EXPECT_EQ(list.GetNext(), m.mArray->Get("B"));
    // Past the end the cursor stays there and keeps giving null; it does not wrap round. GetFirst
    // sets it back.
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetFirst(), m.mArray->Get("A"));
    EXPECT_EQ(list[1], m.mArray->Get("B"));
    EXPECT_EQ(list.GetItem(2), nullptr);
    list.Clear();
    EXPECT_EQ(list.GetSize(), 0u);
}

TEST(Map, ArraysBuiltInCode)
{
    TqGenParameterArray params;
    TqGenArrayBuilder b(&params);
    int64_t timeout = 500;
    int executed = 0;
    // Applies to the features added after it, until the next call; Timeout reports this category
    // below.
    b.SetCategory("Connection");
    ASSERT_NE(b.AddInteger({"Timeout", "Answer timeout", "", "", "ms"},
                           [&](int64_t &v) { v = timeout; return TqResult(TQ_OK); },
                           [&](int64_t v) { timeout = v; return TqResult(TQ_OK); }, 10, 10000, 10),
              nullptr);
    // A getter without a setter makes the feature read-only.
    ASSERT_NE(b.AddInteger({"Counter"}, [](int64_t &v) { v = 7; return TqResult(TQ_OK); }, nullptr, 0, 100), nullptr);
    // With neither callback the array holds the value itself, starting here at 0.5.
    ASSERT_NE(b.AddFloat({"Ratio"}, nullptr, nullptr, 0.0, 1.0, 0.5), nullptr);
    ASSERT_NE(b.AddEnum({"Mode"}, {{"Fast", 0}, {"Safe", 1}}, nullptr, nullptr, 1), nullptr);
    ASSERT_NE(b.AddBoolean({"Enabled"}, nullptr, nullptr, true), nullptr);
    // The 4 is the longest text allowed, so "abcde" with five characters is refused below.
    ASSERT_NE(b.AddString({"Label"}, nullptr, nullptr, 4, "ab"), nullptr);
    ASSERT_NE(b.AddCommand({"Reset"}, [&] { ++executed; return TqResult(TQ_OK); }), nullptr);
    EXPECT_EQ(b.AddInteger({"Timeout"}, nullptr, nullptr, 0, 1), nullptr);   // the name is taken
    // Two entries may not share a name, even with different values.
    EXPECT_EQ(b.AddEnum({"Bad"}, {{"A", 0}, {"A", 1}}, nullptr, nullptr), nullptr);
    EXPECT_EQ(b.AddEnum({"Mode"}, {{"A", 0}}, nullptr, nullptr), nullptr);   // the name is taken
    b.SetCategory("Statistics");
    ASSERT_NE(b.AddInteger({"Locked"}, nullptr, nullptr, 0, 1), nullptr);
    ASSERT_TRUE(b.SetLockedBy("Timeout", "Locked").IsOK());

    // Timeout, Counter, Ratio, Mode, Enabled, Label, Reset and Locked. The three refused calls
    // left nothing behind.
    EXPECT_EQ(params.GetCount(), 8u);
    EXPECT_EQ(params.GetCategoryCount(), 3u);
    EXPECT_EQ(params.GetAccessMode(), TqGenAccessModeReadWrite);
    int64_t v;
    ASSERT_TRUE(params.GetIntegerValue("Timeout", v).IsOK());
    EXPECT_EQ(v, 500);
    ASSERT_TRUE(params.SetIntegerValue("Timeout", 1000).IsOK());
    EXPECT_EQ(timeout, 1000);
    // Steps of 10 count from the minimum of 10, and 1005 falls between 1000 and 1010; the 5 below
    // is under the minimum.
    EXPECT_EQ(params.SetIntegerValue("Timeout", 1005).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(params.SetIntegerValue("Timeout", 5).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // Still 1000, so the setter was not called for either refused value.
    EXPECT_EQ(timeout, 1000);
    EXPECT_NE(params.SetIntegerValue("Counter", 1).GetCode(), uint32_t(TQ_OK));
    ASSERT_TRUE(params.GetIntegerValue("Counter", v).IsOK());
    EXPECT_EQ(v, 7);
    double f;
    ASSERT_TRUE(params.SetFloatValue("Ratio", 0.25).IsOK());
    ASSERT_TRUE(params.GetFloatValue("Ratio", f).IsOK());
    EXPECT_EQ(f, 0.25);
    TqString s;
    ASSERT_TRUE(params.GetEnumValue("Mode", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "Safe");
    EXPECT_EQ(params.SetEnumValue("Mode", int64_t(5)).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(params.SetStringValue("Label", "abcde").GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(params.ExecuteCommand("Reset").IsOK());
    EXPECT_EQ(executed, 1);
    bool done = false;
    ASSERT_TRUE(params.GetCommand("Reset")->IsDone(done).IsOK());
    EXPECT_TRUE(done);
    params.Get("Timeout")->GetCategory(s);
    EXPECT_STREQ(s.GetAscii(), "Connection");

    CountingSink sink;
    params.Get("Timeout")->RegisterEventSink(&sink);
    ASSERT_TRUE(params.SetIntegerValue("Locked", 1).IsOK());   // locking tells the locked feature
    EXPECT_EQ(sink.mCount, 1);
    // 100 is a valid value, so the refusal comes from the lock alone and has its own code.
    EXPECT_EQ(params.SetIntegerValue("Timeout", 100).GetCode(), uint32_t(TQ_STATE_ERROR));
    // For values that change behind a callback, where the array cannot see the change by itself.
    ASSERT_TRUE(TqGenArrayBuilder::NotifyChanged(&params, "Timeout").IsOK());
    EXPECT_EQ(sink.mCount, 2);

    // Code behind a feature that throws gives a failure, never an exception to the caller.
    ASSERT_NE(b.AddInteger({"Throws"}, [](int64_t &) -> TqResult { throw std::runtime_error("broken"); },
                           [](int64_t) -> TqResult { throw 1; }, 0, 10),
              nullptr);
    // The getter throws a std::runtime_error and the setter an int; both must end as the same
    // code.
    EXPECT_EQ(params.GetIntegerValue("Throws", v).GetCode(), uint32_t(TQ_GENERIC_ERROR));
    EXPECT_EQ(params.SetIntegerValue("Throws", 1).GetCode(), uint32_t(TQ_GENERIC_ERROR));
}

} // namespace
