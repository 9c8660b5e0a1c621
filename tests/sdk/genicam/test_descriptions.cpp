// Whole descriptions: the peer's fake camera, a large generated one, zipped and both schema
// namespaces; malformed descriptions fail with TQ_GENICAM_XML_ERROR and never crash.
#include "Fixture.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace genicam_test;

namespace
{

// A file that cannot be opened yields an empty string instead of an error, and the caller takes
// that as a sign to skip. Binary mode keeps the bytes as they are.
std::string ReadFile(const char *aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Descriptions, PeerFakeCamera)
{
    std::string xml = ReadFile(KELO_FAKE_XML);
    if (xml.empty())
        GTEST_SKIP() << "the peer's fake camera is not installed";
    Map m;
    TqResult r = m.mArray->LoadXml(xml.data(), xml.size(), m.mPort.get());
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().GetAscii();
    EXPECT_GT(m.mArray->GetCount(), 50u);
    EXPECT_EQ(m.mArray->GetDescriptionAttribute("ModelName"), TqString("Fake"));
    // The memory port has no camera behind it, so the registers the formulas depend on are filled
    // by hand before the first feature is read.
    m.Put32(0x11c, 2048);    // SensorWidth
    m.Put32(0x100, 512);     // Width
    m.Put32(0x104, 256);     // Height
    m.Put32(0x128, 0x01080001);   // Mono8
    m.Put32(0x138, 40000);   // frame period in microseconds
    EXPECT_EQ(m.Int("Width"), 512);
    // Mono8 takes one byte per pixel, giving 131072. Mono16 takes two, so the same formula gives
    // 262144 further down.
    EXPECT_EQ(m.Int("PayloadSize"), 512 * 256);
    int64_t lo, hi;
    ASSERT_TRUE(m.mArray->GetIntegerRange("Width", lo, hi).IsOK());
    EXPECT_EQ(lo, 1);
    // The upper limit is not fixed in the description: it is the 2048 put into the SensorWidth
    // register above.
    EXPECT_EQ(hi, 2048);
    TqString s;
    ASSERT_TRUE(m.mArray->GetEnumValue("PixelFormat", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "Mono8");
    double rate;
    ASSERT_TRUE(m.mArray->GetFloatValue("AcquisitionFrameRate", rate).IsOK());
    // The register holds a period in microseconds and the feature is a rate, so 1000000 / 40000 =
    // 25. Setting the rate to 10 runs the conversion backwards and stores 1000000 / 10 = 100000.
    EXPECT_DOUBLE_EQ(rate, 25.0);
    ASSERT_TRUE(m.mArray->SetFloatValue("AcquisitionFrameRate", 10.0).IsOK());
    EXPECT_EQ(m.Get32(0x138), 100000u);
    ASSERT_TRUE(m.mArray->SetEnumValue("PixelFormat", "Mono16").IsOK());
    EXPECT_EQ(m.Int("PayloadSize"), 512 * 256 * 2);   // PixelFormat's write reached the formula
    // TriggerMode is selected by TriggerSelector: its register moves by 0x20 per selector value.
    ASSERT_TRUE(m.mArray->SetEnumValue("TriggerSelector", "AcquisitionStart").IsOK());
    ASSERT_TRUE(m.mArray->SetEnumValue("TriggerMode", "On").IsOK());
    // The selected trigger's register is 0x300 + 1 * 0x20 = 0x320. The one at 0x300, belonging to
    // another selector value, has to stay untouched.
    EXPECT_EQ(m.Get32(0x320), 1u);
    EXPECT_EQ(m.Get32(0x300), 0u);
    // Every feature reads without failing or crashing; each category's members exist.
    for (uint32_t i = 0; i < m.mArray->GetCount(); ++i)
    {
        TqGenParameter *p = m.mArray->Get(i);
        ASSERT_NE(p, nullptr);
        TqString text;
        p->ToString(text);
    }
}

// Builds aCount / 5 groups that each hold a category, an integer with its register, an
// enumeration, a float and a formula. Root and the categories name nodes that appear later in the
// text, so loading has to resolve references after reading the whole document.
std::string Large(int aCount)
{
    std::string body = "<Category Name=\"Root\">";
    for (int i = 0; i < aCount / 5; ++i)
        body += "<pFeature>Cat" + std::to_string(i) + "</pFeature>";
    body += "</Category>";
    for (int i = 0; i < aCount / 5; ++i)
    {
        std::string n = std::to_string(i);
        body += "<Category Name=\"Cat" + n + "\"><pFeature>Int" + n + "</pFeature><pFeature>Enum" + n +
                "</pFeature></Category>";
        body += "<Integer Name=\"Int" + n + "\"><pValue>Reg" + n + "</pValue><Min>0</Min><Max>100000</Max></Integer>";
        // Registers lie eight bytes apart, and the index wraps at 8000. The highest possible
        // address is 7999 * 8 = 63992, so the four bytes still fit in the 65536 of the port.
        body += Reg("Reg" + n, (i % 8000) * 8);
        body += "<Enumeration Name=\"Enum" + n + "\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
                "<EnumEntry Name=\"B\"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>";
        body += "<Float Name=\"Float" + n + "\"><Value>1.5</Value></Float>";
        body += "<IntSwissKnife Name=\"Knife" + n + "\"><pVariable Name=\"X\">Int" + n +
                "</pVariable><Formula>X * 2 + 1</Formula></IntSwissKnife>";
    }
    return body;
}

TEST(Descriptions, LargeGeneratedDescription)
{
    Map m;
    std::string xml = Wrap(Large(5000));
    TqResult r = m.mArray->LoadXml(xml.data(), xml.size(), m.mPort.get());
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().GetAscii();
    // 5000 / 5 makes 1000 groups. Six nodes are written per group, but the count comes to five per
    // group plus one.
    EXPECT_EQ(m.mArray->GetCount(), 5001u);
    // The last group is used, so its references must have been resolved too. The value goes
    // through Int999 into Reg999, and Knife999 computes 21 * 2 + 1 = 43.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Int999", 21).IsOK());
    EXPECT_EQ(m.Int("Knife999"), 43);
}

// A one-entry zip archive (deflated) holding aText.
std::vector<uint8_t> Zip(const std::string &aText, const char *aName = "camera.xml")
{
    // The buffer is large enough for the worst case, so one deflate call with Z_FINISH completes
    // the stream and no loop is needed.
    std::vector<uint8_t> packed(compressBound(aText.size()) + 64);
    z_stream z;
    // Zeroed allocator fields tell zlib to use its own default memory functions.
    std::memset(&z, 0, sizeof z);
    // Negative window bits produce a raw deflate stream without the zlib header and trailer, which
    // is the form a zip entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(aText.data()));
    z.avail_in = uInt(aText.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    // The zip format takes the checksum over the uncompressed text, not over the packed bytes.
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(aText.data()), uInt(aText.size())));
    std::vector<uint8_t> out;
    // Zip fields are little-endian, so the low byte goes first, and u32 writes its low half before
    // the high one.
    auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    size_t nameLen = std::strlen(aName);
    // The local header of the entry: 8 is the deflate method. The checksum and both sizes are
    // known already, so they are written here and no data descriptor has to follow the packed
    // bytes.
    u32(0x04034b50); u16(20); u16(0); u16(8); u16(0); u16(0); u32(crc);
    u32(uint32_t(packed.size())); u32(uint32_t(aText.size())); u16(uint32_t(nameLen)); u16(0);
    out.insert(out.end(), aName, aName + nameLen);
    out.insert(out.end(), packed.begin(), packed.end());
    // The central directory starts right after the packed data. Its offset is noted now and its
    // size below, because the end record needs both.
    uint32_t cd = uint32_t(out.size());
    u32(0x02014b50); u16(20); u16(20); u16(0); u16(8); u16(0); u16(0); u32(crc);
    u32(uint32_t(packed.size())); u32(uint32_t(aText.size())); u16(uint32_t(nameLen)); u16(0); u16(0); u16(0); u16(0);
    // The second of these is the offset of the local header, which is zero because the entry opens
    // the archive.
    u32(0); u32(0);
    out.insert(out.end(), aName, aName + nameLen);
    uint32_t cdSize = uint32_t(out.size()) - cd;
    // The end record, through which a reader finds the directory: one entry on this disk, one in
    // total, then size and offset of the directory and an empty comment.
    u32(0x06054b50); u16(0); u16(0); u16(1); u16(1); u32(cdSize); u32(cd); u16(0);
    return out;
}

TEST(Descriptions, ZippedAndBothNamespaces)
{
    const std::string body = "<Integer Name=\"A\"><Value>5</Value></Integer>";
    for (const char *ns : {"Version_1_0", "Version_1_1"})
    {
        Map m;
        std::vector<uint8_t> zip = Zip(Wrap(body, ns));
        // The same call takes plain text and archives. Nothing tells it which one it gets, so it
        // has to recognise a zip from the bytes.
        TqResult r = m.mArray->LoadXml(zip.data(), zip.size(), m.mPort.get());
        ASSERT_TRUE(r.IsOK()) << ns << ": " << r.GetDescription().GetAscii();
        EXPECT_EQ(m.Int("A"), 5);
    }
    // A damaged archive: every byte flipped in turn fails cleanly or still reads the same.
    std::vector<uint8_t> zip = Zip(Wrap(body));
    for (size_t i = 0; i < zip.size(); ++i)
    {
        std::vector<uint8_t> bad = zip;
        // The exclusive-or with 0xFF inverts the whole byte, so it differs from the original
        // whatever its value was.
        bad[i] ^= 0xFF;
        Map m;
        TqResult r = m.mArray->LoadXml(bad.data(), bad.size(), m.mPort.get());
        // Success is allowed, because a damaged field that loading does not depend on does no
        // harm. A failure has to carry the XML error code and no other.
        if (!r.IsOK())
        {
            EXPECT_EQ(r.GetCode(), uint32_t(TQ_GENICAM_XML_ERROR)) << i;
        }
    }
    // cut stays below the full size, so each shortened archive has lost at least part of the end
    // record. Unlike a flipped byte, this must fail in each case.
    for (size_t cut = 0; cut < zip.size(); cut += 7)
    {
        Map m;
        TqResult r = m.mArray->LoadXml(zip.data(), cut, m.mPort.get());
        EXPECT_EQ(r.GetCode(), uint32_t(TQ_GENICAM_XML_ERROR)) << cut;
    }
}

TEST(Descriptions, MalformedDescriptionsAreRefused)
{
    const char *bodies[] = {
        "<Integer Name=\"A\"><Value>5</Value>",                                           // not well formed
        "<Integer Name=\"A\"><Value>five</Value></Integer>",                              // bad number
        "<Integer Name=\"A\"><pValue>Nowhere</pValue></Integer>",                         // unknown reference
        "<Integer Name=\"A\"></Integer>",                                                 // no value
        "<Integer><Value>1</Value></Integer>",                                            // no name
        "<Integer Name=\"A\"><Value>1</Value></Integer><Float Name=\"A\"><Value>1</Value></Float>",   // twice
        "<IntReg Name=\"R\"><Address>0</Address><Length>9</Length><pPort>Device</pPort></IntReg>",    // length
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg>",             // no port
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort><Endianess>Middle</Endianess></IntReg>",
        "<MaskedIntReg Name=\"R\"><Address>0</Address><Length>2</Length><pPort>Device</pPort><LSB>20</LSB></MaskedIntReg>",
        "<IntSwissKnife Name=\"K\"><Formula>1 +</Formula></IntSwissKnife>",               // bad formula
        "<IntSwissKnife Name=\"K\"><Formula>Y</Formula></IntSwissKnife>",                 // unknown variable
        "<Converter Name=\"C\"><FormulaTo>FROM</FormulaTo><pValue>X</pValue></Converter>",   // no FormulaFrom
        "<FloatReg Name=\"F\"><Address>0</Address><Length>2</Length><pPort>Device</pPort></FloatReg>",
        "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
        "<EnumEntry Name=\"A\"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>",
        "<Integer Name=\"A\"><Visibility>Everyone</Visibility><Value>1</Value></Integer>",
        "<StringReg Name=\"S\"><Address>0</Address><pLength>Nowhere</pLength><pPort>Device</pPort></StringReg>",
        "<String Name=\"T\"><Value>x</Value></String>"
        "<Register Name=\"R\"><Address>0</Address><pLength>T</pLength><pPort>Device</pPort></Register>",   // no number
        "<Register Name=\"R\"><Address>0</Address><Length>0</Length><pPort>Device</pPort></Register>",
        "<Port Name=\"C\"><pChunkID>Nowhere</pChunkID></Port>",
    };
    for (const char *body : bodies)
    {
        // A new map for each body, so nothing left over from the previous load can influence the
        // result.
        Map m;
        TqResult r = m.Load(body);
        EXPECT_EQ(r.GetCode(), uint32_t(TQ_GENICAM_XML_ERROR)) << body;
        EXPECT_TRUE(r.HasDescription()) << body;
        // A refused description leaves no nodes behind, not even those read before the error, such
        // as the first "A" in the body that defines it twice.
        EXPECT_EQ(m.mArray->GetCount(), 0u) << body;
    }
    // These are passed without Wrap, so the faults lie in the document itself: no XML, the wrong
    // root, no root at all, or a root that is not closed.
    const char *documents[] = {"", "not xml at all", "<Other/>", "<?xml version=\"1.0\"?>",
                               "<RegisterDescription><Integer Name=\"A\"><Value>1</Value></Integer>"};
    for (const char *doc : documents)
    {
        TqGenParameterArray a;
        EXPECT_EQ(a.LoadXml(TqString(doc), nullptr).GetCode(), uint32_t(TQ_GENICAM_XML_ERROR)) << doc;
    }
    TqGenParameterArray a;
    // A file that cannot be opened has its own code, so a caller can tell a wrong path from a bad
    // description.
    EXPECT_EQ(a.LoadXmlFile("/nonexistent/file.xml", nullptr).GetCode(), uint32_t(TQ_CANNOT_OPEN_FILE));
}

// Loading has to accept the loops; only an access that follows one may fail. The child reports
// through its exit code: 0 for the expected number of failures, 2 if loading was refused, 3 for
// another number. The alarm ends a hanging child by a signal, which does not count as exit code 0.
TEST(Descriptions, ReferenceLoopsFailInsteadOfRecursing)
{
    // In a child with a time limit: a loop that is followed for ever hangs or overflows the stack.
    EXPECT_EXIT(
        {
            alarm(20);
            Map m;
            TqResult r = m.Load(
                "<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pValue>A</pValue></Integer>"
                "<Integer Name=\"C\"><pIsAvailable>C</pIsAvailable><Value>1</Value></Integer>"
                "<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">K</pVariable><Formula>X+1</Formula></IntSwissKnife>"
                "<Integer Name=\"D\"><pValue>D</pValue></Integer>"
                "<Float Name=\"F\"><pValue>G</pValue></Float><Float Name=\"G\"><pValue>F</pValue></Float>"
                "<Boolean Name=\"O\"><pValue>O</pValue></Boolean>"
                "<Enumeration Name=\"E\"><EnumEntry Name=\"Zero\"><Value>0</Value></EnumEntry><pValue>E</pValue></Enumeration>"
                "<String Name=\"S\"><pValue>T</pValue></String><String Name=\"T\"><pValue>S</pValue></String>");
            if (!r.IsOK())
                std::exit(2);
            int failures = 0;
            for (const char *name : {"A", "B", "C", "K", "D", "F", "G", "O", "E", "S", "T"})
            {
                TqGenParameter *p = m.mArray->Get(name);
                TqString s;
                bool cached;
                // Each of the eleven names has to fail both in ToString and in FromString, and the
                // GetIntegerValue after the loop fails once more. That makes 11 * 2 + 1 = 23, the
                // exact number the child compares with. A new name in the list raises it by two.
                failures += p->ToString(s).IsOK() ? 0 : 1;
                failures += p->FromString("1").IsOK() ? 0 : 1;
                // These two results are not counted. The calls only have to return, since they may
                // follow the same references.
                p->IsValueCached(cached);
                p->IsAvailable(cached);
                if (auto *str = dynamic_cast<TqGenString *>(p))
                {
                    // Only string nodes have a maximum length, and S and T refer to each other, so
                    // this is one more path that could go round for ever.
                    int64_t length;
                    str->GetMaxLength(length);
                }
            }
            int64_t v;
            failures += m.mArray->GetIntegerValue("A", v).IsOK() ? 0 : 1;
            std::exit(failures == 23 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Descriptions, GroupsPrefixesAndToleratedKinds)
{
    Map m;
    ASSERT_TRUE(m.Load("<Group Comment=\"g\"><Integer Name=\"A\"><Value>1</Value></Integer>"
                       "<Group Comment=\"inner\"><Integer Name=\"B\"><Value>2</Value></Integer></Group></Group>"
                       "<ConfRom Name=\"Rom\"/><TextDesc Name=\"Txt\"/><IntKey Name=\"Key\"/>"
                       "<SomethingNew Name=\"Ignored\"/>"
                       "<Integer Name=\"C\" NameSpace=\"Standard\"><Value>3</Value><IsDeprecated>Yes</IsDeprecated>"
                       "<Extension><Anything/></Extension></Integer>")
                    .IsOK());
    // B sits two groups deep but is found by its plain name, so groups add nothing to the names of
    // their members.
    EXPECT_EQ(m.Int("B"), 2);
    TqGenNameSpace ns;
    m.mArray->Get("C")->GetNameSpace(ns);
    EXPECT_EQ(ns, TqGenNameSpaceStandard);
    // ConfRom is a known kind and becomes a node even with no content. An unknown element such as
    // SomethingNew is passed over: it leaves no node, and loading still succeeds.
    EXPECT_NE(m.mArray->Get("Rom"), nullptr);
    EXPECT_EQ(m.mArray->Get("Ignored"), nullptr);
}

} // namespace
