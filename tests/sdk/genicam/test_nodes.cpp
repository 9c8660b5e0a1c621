// Every node kind over small descriptions: values, ranges, access, text forms.
#include "Fixture.h"

#include <cstring>

using namespace genicam_test;

namespace
{

// Covers an integer whose value lives in a register while its limits come from the description:
// reads, metadata and refused writes. The order matters, because the later checks expect the
// register to hold what the earlier accepted write left there.
TEST(Nodes, IntegerOverRegisterWithRangeAndIncrement)
{
    Map m;
    // The minimum and the increment are literals, but the value and the maximum are references:
    // GetMax must follow pMax to WidthMax to arrive at 1024, and SetValue must pass through pValue
    // to reach WidthReg.
    ASSERT_TRUE(m.Load("<Integer Name=\"Width\"><ToolTip>tip</ToolTip><Description>desc</Description>"
                       "<DisplayName>Image width</DisplayName><Visibility>Expert</Visibility>"
                       "<Streamable>Yes</Streamable><pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax>"
                       "<Inc>8</Inc><Unit>px</Unit></Integer>" +
                       Reg("WidthReg", 0x100) +
                       "<Integer Name=\"WidthMax\"><Value>1024</Value></Integer>")
                    .IsOK());
    m.Put32(0x100, 640);
    EXPECT_EQ(m.Int("Width"), 640);
    TqGenInteger *w = m.mArray->GetInteger("Width");
    ASSERT_NE(w, nullptr);
    int64_t v;
    ASSERT_TRUE(w->GetMin(v).IsOK());
    EXPECT_EQ(v, 16);
    ASSERT_TRUE(w->GetMax(v).IsOK());
    EXPECT_EQ(v, 1024);
    ASSERT_TRUE(w->GetIncrement(v).IsOK());
    EXPECT_EQ(v, 8);
    TqString s;
    w->GetUnit(s);
    EXPECT_STREQ(s.GetAscii(), "px");
    w->GetDisplayName(s);
    EXPECT_STREQ(s.GetAscii(), "Image width");
    TqGenVisibility vis;
    w->GetVisibility(vis);
    EXPECT_EQ(vis, TqGenVisibilityExpert);
    // An Expert feature stays hidden from a Beginner and shows for a Guru, so the levels are
    // compared as an order and not for equality. The flag starts false here and is then expected
    // to flip with the level asked for.
    bool b = false;
    w->IsVisible(TqGenVisibilityBeginner, b);
    EXPECT_FALSE(b);
    w->IsVisible(TqGenVisibilityGuru, b);
    EXPECT_TRUE(b);
    w->IsStreamable(b);
    EXPECT_TRUE(b);
    // The description has no element of its own for persistence; with Streamable set to Yes the
    // node is expected to report true here as well.
    w->IsPersistent(b);
    EXPECT_TRUE(b);

    // 800 lies on the grid that starts at the minimum: 16 + 98 * 8 = 800.
    EXPECT_TRUE(w->SetValue(800).IsOK());
    EXPECT_EQ(m.Get32(0x100), 800u);
    struct Bad
    {
        // One value for each reason to refuse: 8 is below the minimum 16, 2048 is above the
        // maximum 1024, and 803 is in range but off the grid, since 803 - 16 = 787 is no multiple
        // of 8.
        int64_t mValue;
    } bad[] = {{8}, {2048}, {803}};
    for (Bad c : bad)
        EXPECT_EQ(w->SetValue(c.mValue).GetCode(), uint32_t(TQ_INVALID_PARAMETER)) << c.mValue;
    EXPECT_EQ(m.Get32(0x100), 800u);   // nothing written by a refused value
    int64_t lo, hi;
    ASSERT_TRUE(m.mArray->GetIntegerRange("Width", lo, hi).IsOK());
    EXPECT_EQ(lo, 16);
    EXPECT_EQ(hi, 1024);
}

// Checks how bit fields are cut out of registers of either byte order, how signs are extended, and
// that a write to one field keeps its neighbours. Several nodes share one address on purpose, so
// each step builds on the memory left by the step before.
TEST(Nodes, RegisterByteOrderSignAndMasks)
{
    Map m;
    // Low16 and Top both map to 0x204, and the two StructEntry nodes share the address of their
    // StructReg at 0x20C. The big-endian fields name bit 31 as LSB and bit 16 as MSB, while
    // LeBits, which states no byte order, uses the little-endian numbering with the LSB as the
    // smaller number.
    ASSERT_TRUE(m.Load("<IntReg Name=\"Little\"><Address>0x200</Address><Length>2</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>"
                       "<MaskedIntReg Name=\"Low16\"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><LSB>31</LSB><MSB>16</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>"
                       "<MaskedIntReg Name=\"Top\"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><Bit>0</Bit><Endianess>BigEndian</Endianess></MaskedIntReg>"
                       "<MaskedIntReg Name=\"LeBits\"><Address>0x208</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><LSB>4</LSB><MSB>7</MSB><Sign>Signed</Sign></MaskedIntReg>"
                       "<StructReg Comment=\"S\"><Address>0x20C</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><Endianess>BigEndian</Endianess>"
                       "<StructEntry Name=\"SLow\"><LSB>31</LSB><MSB>16</MSB><Sign>Signed</Sign></StructEntry>"
                       "<StructEntry Name=\"SHigh\"><LSB>15</LSB><MSB>0</MSB></StructEntry></StructReg>")
                    .IsOK());
    uint8_t *mem = m.mPort->GetData();
    mem[0x200] = 0xFE;
    mem[0x201] = 0xFF;   // little-endian -2
    EXPECT_EQ(m.Int("Little"), -2);
    m.Put32(0x204, 0x80001234);
    EXPECT_EQ(m.Int("Low16"), 0x1234);   // big-endian numbering: bit 31 is the least significant
    // In the same numbering bit 0 is the most significant one, so 0x80001234 gives 1 here.
    EXPECT_EQ(m.Int("Top"), 1);
    // A masked write has to read the register, replace its own bits and write all four bytes back.
    // From 0x80001234 only the lower half changes.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Low16", 0xBEEF).IsOK());
    EXPECT_EQ(m.Get32(0x204), 0x8000BEEFu);   // the other bits are kept
    EXPECT_EQ(m.Int("Top"), 1);
    ASSERT_TRUE(m.mArray->SetIntegerValue("Top", 0).IsOK());
    EXPECT_EQ(m.Get32(0x204), 0x0000BEEFu);
    EXPECT_EQ(m.Int("Low16"), 0xBEEF);   // the cache of the sibling was dropped
    // Sixteen unsigned bits end at 0xFFFF, so 0x10000 is the first value that does not fit. It is
    // refused and not cut down to 0.
    EXPECT_EQ(m.mArray->SetIntegerValue("Low16", 0x10000).GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    mem[0x208] = 0xF0;   // little-endian register, bits 4..7 = 0xF = -1 signed
    EXPECT_EQ(m.Int("LeBits"), -1);
    // Without Min and Max in the description the range follows from the field: four signed bits
    // give -8 to 7.
    int64_t lo, hi;
    ASSERT_TRUE(m.mArray->GetIntegerRange("LeBits", lo, hi).IsOK());
    EXPECT_EQ(lo, -8);
    EXPECT_EQ(hi, 7);

    // The word splits into 0x0001 for SHigh and 0xFFFF for SLow. Only SLow is declared signed, so
    // its sixteen set bits read as -1.
    m.Put32(0x20C, 0x0001FFFF);
    EXPECT_EQ(m.Int("SLow"), -1);
    EXPECT_EQ(m.Int("SHigh"), 1);
    ASSERT_TRUE(m.mArray->SetIntegerValue("SHigh", 7).IsOK());
    EXPECT_EQ(m.Get32(0x20C), 0x0007FFFFu);
    // Writing the signed entry must not spill into the upper half: 0x0007FFFF becomes 0x00070005
    // and SHigh still reads 7.
    ASSERT_TRUE(m.mArray->SetIntegerValue("SLow", 5).IsOK());
    EXPECT_EQ(m.Int("SHigh"), 7);
    EXPECT_EQ(m.Get32(0x20C), 0x00070005u);
}

// Follows floating-point values through constants, registers, converters and formula nodes, in
// both directions where the node can be written.
TEST(Nodes, FloatsConvertersAndSwissKnives)
{
    Map m;
    // Rate reaches its register through a chain: RateConv turns the rate into a period, Period
    // applies its own limits, and PeriodReg stores it. FormulaTo is used on the way to the
    // register and FormulaFrom on the way back. The names in Payload and Area are bound by
    // pVariable, Constant and Expression, and the shift and mask operators are escaped because the
    // text is XML.
    ASSERT_TRUE(m.Load("<Float Name=\"Gain\"><Value>1.5</Value><Min>0</Min><Max>10</Max><Unit>dB</Unit></Float>"
                       "<FloatReg Name=\"F32\"><Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>"
                       "<FloatReg Name=\"F64\"><Address>0x308</Address><Length>8</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>"
                       "<Float Name=\"Rate\"><pValue>RateConv</pValue><Min>0.1</Min><Max>1000</Max></Float>"
                       "<Converter Name=\"RateConv\"><FormulaTo>(1000000 / FROM)</FormulaTo>"
                       "<FormulaFrom>(1000000 / TO)</FormulaFrom><pValue>Period</pValue></Converter>"
                       "<Integer Name=\"Period\"><pValue>PeriodReg</pValue><Min>1000</Min><Max>10000000</Max></Integer>" +
                       Reg("PeriodReg", 0x310) +
                       "<IntConverter Name=\"Half\"><pVariable Name=\"K\">Two</pVariable>"
                       "<FormulaTo>FROM * K</FormulaTo><FormulaFrom>TO / K</FormulaFrom><pValue>HalfReg</pValue></IntConverter>"
                       "<Integer Name=\"Two\"><Value>2</Value></Integer>" +
                       Reg("HalfReg", 0x314) +
                       "<IntSwissKnife Name=\"Payload\"><pVariable Name=\"W\">Wd</pVariable><pVariable Name=\"H\">Ht</pVariable>"
                       "<pVariable Name=\"PF\">Pf</pVariable><Formula>W * H * ((PF&gt;&gt;16)&amp;0xFF) / 8</Formula></IntSwissKnife>"
                       "<Integer Name=\"Wd\"><Value>640</Value></Integer><Integer Name=\"Ht\"><Value>480</Value></Integer>"
                       "<Integer Name=\"Pf\"><Value>0x01100003</Value></Integer>"
                       "<SwissKnife Name=\"Area\"><pVariable Name=\"W\">Wd</pVariable><Constant Name=\"S\">0.5</Constant>"
                       "<Expression Name=\"A\">W * S</Expression><Formula>A * 2 + 0.25</Formula></SwissKnife>")
                    .IsOK());
    double d;
    ASSERT_TRUE(m.mArray->GetFloatValue("Gain", d).IsOK());
    EXPECT_EQ(d, 1.5);
    // 11 is above the Max of 10, so a float without a register is checked against its limits too.
    EXPECT_EQ(m.mArray->SetFloatValue("Gain", 11).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(m.mArray->SetFloatValue("F32", 0.25).IsOK());
    // 0x3E800000 is 0.25 as an IEEE 754 single, seen as a big-endian word.
    EXPECT_EQ(m.Get32(0x300), 0x3E800000u);
    ASSERT_TRUE(m.mArray->SetFloatValue("F64", -2.0).IsOK());
    double check;
    // The register is little-endian and the copy takes the bytes as they lie, so the comparison
    // holds on a host of the same byte order.
    std::memcpy(&check, m.mPort->GetData() + 0x308, 8);
    EXPECT_EQ(check, -2.0);

    // Reading gives 1000000 / 40000 = 25. Writing 50 goes the other way and stores 1000000 / 50 =
    // 20000.
    m.Put32(0x310, 40000);
    ASSERT_TRUE(m.mArray->GetFloatValue("Rate", d).IsOK());
    EXPECT_DOUBLE_EQ(d, 25.0);
    ASSERT_TRUE(m.mArray->SetFloatValue("Rate", 50.0).IsOK());
    EXPECT_EQ(m.Get32(0x310), 20000u);
    // 0.05 would need a period of 1000000 / 0.05 = 20000000, twice what Period allows. It is also
    // below the Min of 0.1 that Rate itself declares.
    EXPECT_EQ(m.mArray->SetFloatValue("Rate", 0.05).GetCode(), uint32_t(TQ_INVALID_PARAMETER));   // period above its maximum
    double lo, hi;
    // RateConv declares no limits, so they are derived by sending the bounds of Period through
    // FormulaFrom.
    ASSERT_TRUE(m.mArray->GetFloatRange("RateConv", lo, hi).IsOK());
    EXPECT_DOUBLE_EQ(lo, 0.1);     // 1e6 / 1e7
    EXPECT_DOUBLE_EQ(hi, 1000.0);  // 1e6 / 1000: a decreasing formula swaps the bounds

    // K is bound to Two, so the write stores 21 * 2 = 42 and the read returns 42 / 2 = 21.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Half", 21).IsOK());
    EXPECT_EQ(m.Get32(0x314), 42u);
    EXPECT_EQ(m.Int("Half"), 21);

    // The formula takes bits 16 to 23 of Pf: 0x01100003 shifted right by 16 is 0x0110, and masked
    // with 0xFF it is 16. The result is 640 * 480 * 16 / 8 = 614400.
    EXPECT_EQ(m.Int("Payload"), 640 * 480 * 16 / 8);
    ASSERT_TRUE(m.mArray->GetFloatValue("Area", d).IsOK());
    // The expression A is worked out first: 640 * 0.5 = 320, then 320 * 2 + 0.25 = 640.25.
    EXPECT_DOUBLE_EQ(d, 640.25);
    // A formula node has nowhere to store a value, so it reports itself as not writable and a
    // write fails. The flag starts true so that the call has to clear it.
    bool w = true;
    m.mArray->GetInteger("Payload")->IsWritable(w);
    EXPECT_FALSE(w);
    EXPECT_NE(m.mArray->SetIntegerValue("Payload", 1).GetCode(), uint32_t(TQ_OK));
}

// Runs through the kinds that give a register a meaning other than a number: named entries, on and
// off values, commands, text and raw bytes.
TEST(Nodes, EnumerationsBooleansCommandsStrings)
{
    Map m;
    // Auto is tied to AutoOk, which starts at 0, so that entry exists but cannot be chosen at
    // first. Flag uses 5 and 2 in place of 1 and 0 to show that the declared values are the ones
    // read and written.
    ASSERT_TRUE(m.Load("<Enumeration Name=\"Mode\"><pSelected>Width</pSelected>"
                       "<EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
                       "<EnumEntry Name=\"On\"><Value>1</Value><ToolTip>switched on</ToolTip></EnumEntry>"
                       "<EnumEntry Name=\"Auto\"><Value>2</Value><pIsAvailable>AutoOk</pIsAvailable></EnumEntry>"
                       "<pValue>ModeReg</pValue></Enumeration>" +
                       Reg("ModeReg", 0x400) +
                       "<Integer Name=\"AutoOk\"><Value>0</Value></Integer>"
                       "<Integer Name=\"Width\"><Value>5</Value></Integer>"
                       "<Boolean Name=\"Flag\"><pValue>FlagReg</pValue><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>" +
                       Reg("FlagReg", 0x404) +
                       "<Command Name=\"Go\"><pValue>GoReg</pValue><CommandValue>1</CommandValue></Command>" +
                       Reg("GoReg", 0x408) +
                       "<StringReg Name=\"Vendor\"><Address>0x410</Address><Length>8</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort></StringReg>"
                       "<String Name=\"Note\"><Value>hello</Value></String>"
                       "<Register Name=\"Raw\"><Address>0x420</Address><Length>8</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort></Register>")
                    .IsOK());
    TqGenEnum *e = m.mArray->GetEnum("Mode");
    ASSERT_NE(e, nullptr);
    TqString s;
    ASSERT_TRUE(e->GetValue(s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "Off");
    ASSERT_TRUE(e->SetValue(TqString("On")).IsOK());
    EXPECT_EQ(m.Get32(0x400), 1u);
    EXPECT_EQ(e->SetValue(TqString("Auto")).GetCode(), uint32_t(TQ_INVALID_PARAMETER));   // not available
    // The cast selects the overload that takes a number. No entry has the value 7, so numbers are
    // checked against the entries just as names are.
    EXPECT_EQ(e->SetValue(int64_t(7)).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(e->SetValue(TqString("Nope")).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    int64_t n;
    // Entries that are not available are still counted: Auto is one of the three.
    e->GetEntriesCount(n);
    EXPECT_EQ(n, 3);
    const TqGenEnumEntry *entry = nullptr;
    ASSERT_TRUE(e->GetEntryByValue(1, &entry).IsOK());
    entry->GetToolTip(s);
    EXPECT_STREQ(s.GetAscii(), "switched on");
    ASSERT_TRUE(e->GetEntryByIndex(2, &entry).IsOK());
    bool avail = true;
    entry->IsAvailable(avail);
    EXPECT_FALSE(avail);
    // The entry pointer fetched before stays in use, so its availability has to be worked out
    // again at each call.
    m.mArray->SetIntegerValue("AutoOk", 1);
    entry->IsAvailable(avail);
    EXPECT_TRUE(avail);
    EXPECT_TRUE(e->SetValue(TqString("Auto")).IsOK());
    // Cleared first, so that the check after the failed lookup shows that no entry was handed out.
    entry = nullptr;
    EXPECT_EQ(e->GetEntryByName("Nope", &entry).GetCode(), uint32_t(TQ_NOT_FOUND));
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(e->GetEntryByIndex(-1, &entry).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    m.Put32(0x400, 9);   // a value with no entry
    // The value was put straight into the port's memory, which the node map does not notice.
    // Without dropping the cache the enumeration could still report the 2 written for Auto.
    m.mArray->InvalidateCache();
    EXPECT_FALSE(e->GetValue(s).IsOK());
    // Read as a number, the register gives its raw 9; only the text form needs a matching entry.
    ASSERT_TRUE(e->GetValue(n).IsOK());
    EXPECT_EQ(n, 9);
    bool sel = false;
    e->IsSelector(sel);
    EXPECT_TRUE(sel);
    TqGenParameterList list;
    e->GetSelectedParameters(list);
    ASSERT_EQ(list.GetSize(), 1u);
    TqGenParameterList selecting;
    // Only Mode names Width in a pSelected; the link from Width back to Mode is built from that
    // and has to lead to the same object.
    m.mArray->Get("Width")->GetSelectingParameters(selecting);
    ASSERT_EQ(selecting.GetSize(), 1u);
    EXPECT_EQ(selecting.GetItem(0), e);

    m.Put32(0x404, 5);
    bool b = false;
    ASSERT_TRUE(m.mArray->GetBooleanValue("Flag", b).IsOK());
    EXPECT_TRUE(b);
    ASSERT_TRUE(m.mArray->SetBooleanValue("Flag", false).IsOK());
    EXPECT_EQ(m.Get32(0x404), 2u);

    TqGenCommand *go = m.mArray->GetCommand("Go");
    ASSERT_NE(go, nullptr);
    // Execute writes the CommandValue to the register. The command counts as running while the
    // register still holds that 1.
    ASSERT_TRUE(go->Execute().IsOK());
    EXPECT_EQ(m.Get32(0x408), 1u);
    bool done = true;
    ASSERT_TRUE(go->IsDone(done).IsOK());
    EXPECT_FALSE(done);
    m.Put32(0x408, 0);   // the device clears the register when it is done
    // The change to 0 must be seen without a call to InvalidateCache, so that polling for the end
    // of a command works.
    ASSERT_TRUE(go->IsDone(done).IsOK());
    EXPECT_TRUE(done);

    // Text ends at the first zero byte, so the bytes after it do not show up in the value.
    std::memcpy(m.mPort->GetData() + 0x410, "Kelo\0zzz", 8);
    ASSERT_TRUE(m.mArray->GetStringValue("Vendor", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "Kelo");
    ASSERT_TRUE(m.mArray->SetStringValue("Vendor", "abc").IsOK());
    // A shorter text is padded with zeros to the full eight bytes, which also wipes what the
    // previous value left behind.
    EXPECT_EQ(std::memcmp(m.mPort->GetData() + 0x410, "abc\0\0\0\0\0", 8), 0);
    EXPECT_EQ(m.mArray->SetStringValue("Vendor", "123456789").GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    ASSERT_TRUE(m.mArray->SetStringValue("Vendor", "12345678").IsOK());   // exactly the length: no terminator
    ASSERT_TRUE(m.mArray->GetStringValue("Vendor", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "12345678");
    int64_t maxLen = 0;
    m.mArray->GetString("Vendor")->GetMaxLength(maxLen);
    EXPECT_EQ(maxLen, 8);
    ASSERT_TRUE(m.mArray->GetStringValue("Note", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "hello");

    TqGenRegister *raw = m.mArray->GetRegister("Raw");
    ASSERT_NE(raw, nullptr);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(raw->Set(data, 8).IsOK());
    uint8_t back[8] = {0};
    ASSERT_TRUE(raw->Get(back, 4).IsOK());   // a partial read
    EXPECT_EQ(std::memcmp(back, data, 4), 0);
    // Zero, a negative length and one byte past the eight of the register are all refused, for
    // reading and for writing.
    for (int64_t len : {int64_t(0), int64_t(-1), int64_t(9)})
    {
        EXPECT_EQ(raw->Get(back, len).GetCode(), uint32_t(TQ_INVALID_PARAMETER)) << len;
        EXPECT_EQ(raw->Set(data, len).GetCode(), uint32_t(TQ_INVALID_PARAMETER)) << len;
    }
    EXPECT_EQ(raw->Get(nullptr, 4).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}

// One conversion: the node to use, the text given to FromString and the text ToString should then
// return. Rows that expect a refusal leave the last field empty.
struct TextCase
{
    const char *mName;
    const char *mIn;
    const char *mOut;
};

// Sends text into each kind of node and reads it back, which shows both what is accepted as input
// and which single form is used for output.
TEST(Nodes, ValuesAsText)
{
    Map m;
    ASSERT_TRUE(m.Load("<Integer Name=\"I\"><Value>0</Value><Min>-100</Min><Max>100000</Max></Integer>"
                       "<Integer Name=\"Hex\"><Value>0</Value><Representation>HexNumber</Representation></Integer>"
                       "<Integer Name=\"Ip\"><Value>0</Value><Representation>IPV4Address</Representation></Integer>"
                       "<Integer Name=\"Mac\"><Value>0</Value><Representation>MACAddress</Representation></Integer>"
                       "<Float Name=\"F\"><Value>0</Value></Float>"
                       "<Boolean Name=\"B\"><Value>0</Value></Boolean>"
                       "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>3</Value></EnumEntry>"
                       "<EnumEntry Name=\"B\"><Value>4</Value></EnumEntry><Value>3</Value></Enumeration>"
                       "<String Name=\"S\"><Value></Value></String>"
                       "<Register Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort></Register>"
                       "<Command Name=\"C\"><Value>0</Value><CommandValue>1</CommandValue></Command>")
                    .IsOK());
    // Input is more lenient than output: blanks around a number and a 0x prefix are accepted, so "
    // 0x10 " comes back as 16. An enumeration takes a number but answers with the name, so 3 gives
    // A. A register takes a prefix but prints bare lower-case digits.
    const TextCase cases[] = {
        {"I", "-42", "-42"},           {"I", " 0x10 ", "16"},
        {"Hex", "255", "0xFF"},        {"Ip", "192.168.1.20", "192.168.1.20"},
        {"Mac", "00:11:22:aa:bb:cc", "00:11:22:aa:bb:cc"},
        {"F", "0.1", "0.1"},           {"F", "-1e300", "-1e+300"},
        {"F", "30", "30"},             {"F", "10000", "10000"},
        {"F", "1500.25", "1500.25"},   {"F", "1e-7", "1e-07"},
        {"B", "TRUE", "true"},         {"B", "0", "false"},
        {"E", "B", "B"},               {"E", "3", "A"},
        {"S", "text with blanks", "text with blanks"},
        {"R", "0xdeadbeef", "deadbeef"},
    };
    for (const TextCase &c : cases)
    {
        TqGenParameter *p = m.mArray->Get(c.mName);
        ASSERT_NE(p, nullptr) << c.mName;
        TqResult r = p->FromString(c.mIn);
        ASSERT_TRUE(r.IsOK()) << c.mName << " " << c.mIn << ": " << r.GetDescription().GetAscii();
        TqString out;
        ASSERT_TRUE(p->ToString(out).IsOK()) << c.mName;
        EXPECT_STREQ(out.GetAscii(), c.mOut) << c.mName;
    }
    // Each row breaks one rule: characters left over, empty text, a number too large for 64 bits
    // or above the Max of 100000, a float that is not a number, or an unknown name. 256 does not
    // fit one part of an IPv4 address. For the four-byte register, "abc" has an odd number of
    // digits and "0011223344" is five bytes.
    const TextCase bad[] = {{"I", "12abc", ""}, {"I", "", ""}, {"I", "99999999999999999999", ""},
                            {"I", "200000", ""}, {"F", "nan", ""}, {"F", "1.5x", ""}, {"B", "maybe", ""},
                            {"E", "Z", ""}, {"Ip", "1.2.3.256", ""}, {"R", "abc", ""}, {"R", "0011223344", ""},
                            {"R", "zz", ""}, {"C", "1", ""}};
    for (const TextCase &c : bad)
        EXPECT_FALSE(m.mArray->Get(c.mName)->FromString(c.mIn).IsOK()) << c.mName << " " << c.mIn;
    TqString out;
    // A command and a port hold no value that could be shown as text, and say so with a code of
    // their own.
    EXPECT_EQ(m.mArray->Get("C")->ToString(out).GetCode(), uint32_t(TQ_NOT_SUPPORTED));
    EXPECT_EQ(m.mArray->Get("Device")->ToString(out).GetCode(), uint32_t(TQ_NOT_SUPPORTED));
}

// Checks which result code a caller gets as a feature is locked, made unavailable or declared not
// implemented, and how fixed access modes and the mode of the port limit it.
TEST(Nodes, AccessModesImplementedAvailableLocked)
{
    Map m;
    ASSERT_TRUE(m.Load("<Integer Name=\"Impl\"><Value>1</Value></Integer>"
                       "<Integer Name=\"Avail\"><Value>1</Value></Integer>"
                       "<Integer Name=\"Lock\"><Value>0</Value></Integer>"
                       "<Integer Name=\"X\"><pIsImplemented>Impl</pIsImplemented><pIsAvailable>Avail</pIsAvailable>"
                       "<pIsLocked>Lock</pIsLocked><Value>3</Value></Integer>"
                       "<Integer Name=\"Ro\"><ImposedAccessMode>RO</ImposedAccessMode><Value>3</Value></Integer>"
                       "<IntReg Name=\"Wo\"><Address>0x10</Address><Length>4</Length><AccessMode>WO</AccessMode>"
                       "<pPort>Device</pPort></IntReg>")
                    .IsOK());
    // Each row changes one of the nodes X depends on and names the codes expected for a read and a
    // write. A null name means that nothing is changed.
    struct Case
    {
        const char *mSet;
        int64_t mValue;
        uint32_t mReadCode, mWriteCode;
    } cases[] = {
        {nullptr, 0, TQ_OK, TQ_OK},
        {"Lock", 1, TQ_OK, TQ_STATE_ERROR},
        {"Avail", 0, TQ_GENERIC_ERROR, TQ_GENERIC_ERROR},
        {"Impl", 0, TQ_NOT_IMPLEMENTED, TQ_NOT_IMPLEMENTED},
    };
    // The changes add up, since no row is undone: X is still locked when Avail becomes 0, and
    // still unavailable when Impl becomes 0. The order of the rows thus also shows that
    // unavailable outranks locked, and not implemented outranks both.
    for (const Case &c : cases)
    {
        if (c.mSet)
        {
            ASSERT_TRUE(m.mArray->SetIntegerValue(c.mSet, c.mValue).IsOK());
        }
        int64_t v;
        EXPECT_EQ(m.mArray->GetIntegerValue("X", v).GetCode(), c.mReadCode) << (c.mSet ? c.mSet : "-");
        EXPECT_EQ(m.mArray->SetIntegerValue("X", 3).GetCode(), c.mWriteCode) << (c.mSet ? c.mSet : "-");
    }
    bool b = true;
    TqGenParameter *x = m.mArray->Get("X");
    x->IsImplemented(b);
    EXPECT_FALSE(b);
    m.mArray->Get("Ro")->IsWritable(b);
    EXPECT_FALSE(b);
    EXPECT_NE(m.mArray->SetIntegerValue("Ro", 1).GetCode(), uint32_t(TQ_OK));
    m.mArray->Get("Wo")->IsReadable(b);
    EXPECT_FALSE(b);
    int64_t v;
    EXPECT_NE(m.mArray->GetIntegerValue("Wo", v).GetCode(), uint32_t(TQ_OK));
    // A write-only register accepts a value although it cannot be read back.
    EXPECT_TRUE(m.mArray->SetIntegerValue("Wo", 9).IsOK());

    // A read-only connection makes every register feature read-only.
    m.mPort->SetAccessMode(TqGenAccessModeReadOnly);
    EXPECT_EQ(m.mArray->GetAccessMode(), TqGenAccessModeReadOnly);
    // The same write to Wo succeeded just before, so the mode has to be looked up at access time
    // and not fixed when the description is loaded.
    EXPECT_NE(m.mArray->SetIntegerValue("Wo", 9).GetCode(), uint32_t(TQ_OK));
}

// One selector steers three features in three ways: an indexed address, an indexed value and an
// address formula. Each must follow the selector for reads and writes.
TEST(Nodes, SelectorIndexedRegistersAndValues)
{
    Map m;
    // With SelInt as the index, Mode lies at 0x300 + index * 0x20 and Gain at 0x500 + index * 4.
    // Level is the constant 10 for index 0, the node LevelB for index 1, and 0 for any other
    // index.
    ASSERT_TRUE(m.Load("<Enumeration Name=\"Sel\"><pSelected>Mode</pSelected><pSelected>Level</pSelected>"
                       "<EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><EnumEntry Name=\"B\"><Value>1</Value></EnumEntry>"
                       "<pValue>SelInt</pValue></Enumeration>"
                       "<Integer Name=\"SelInt\"><Value>0</Value></Integer>"
                       "<IntReg Name=\"Mode\"><Address>0x300</Address><pIndex Offset=\"0x20\">SelInt</pIndex>"
                       "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>"
                       "<Integer Name=\"Level\"><pIndex>SelInt</pIndex><ValueIndexed Index=\"0\">10</ValueIndexed>"
                       "<pValueIndexed Index=\"1\">LevelB</pValueIndexed><ValueDefault>0</ValueDefault></Integer>"
                       "<Integer Name=\"LevelB\"><Value>20</Value></Integer>"
                       "<IntReg Name=\"Gain\"><Address>0x500</Address><IntSwissKnife><pVariable Name=\"I\">SelInt</pVariable>"
                       "<Formula>I * 4</Formula></IntSwissKnife><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>")
                    .IsOK());
    m.Put32(0x500, 50);
    m.Put32(0x504, 51);
    // The first reads happen with the selector at 0, so values are already known when it changes.
    // The later reads then show that they are not reused for the new index.
    EXPECT_EQ(m.Int("Gain"), 50);
    m.Put32(0x300, 5);
    m.Put32(0x320, 6);
    EXPECT_EQ(m.Int("Mode"), 5);
    EXPECT_EQ(m.Int("Level"), 10);
    CountingSink selected;
    // Registered after the first reads and just before the change, so the count covers the change
    // of the selector.
    m.mArray->Get("Mode")->RegisterEventSink(&selected);
    ASSERT_TRUE(m.mArray->SetEnumValue("Sel", "B").IsOK());
    EXPECT_EQ(selected.mCount, 1);   // a selected feature is told when its selector changes
    EXPECT_EQ(m.Int("Gain"), 51);   // the address formula follows the selector
    EXPECT_EQ(m.Int("Mode"), 6);
    EXPECT_EQ(m.Int("Level"), 20);
    // With index 1 chosen, a write to Level is passed on to LevelB.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Level", 21).IsOK());
    EXPECT_EQ(m.Int("LevelB"), 21);
    ASSERT_TRUE(m.mArray->SetIntegerValue("Mode", 7).IsOK());
    // Only the copy for index 1, at 0x300 + 0x20, changes; the one for index 0 keeps its 5.
    EXPECT_EQ(m.Get32(0x320), 7u);
    EXPECT_EQ(m.Get32(0x300), 5u);
}

// Lengths here are nodes and can change while the map is in use. Limits, encodings and bit
// positions must therefore follow the current length, both when the device changes it and when the
// caller does.
TEST(Nodes, LengthsGivenByNodesAreReadAtEachAccess)
{
    Map m;
    // TextLengthReg is marked NoCache, which lets the map see a length put straight into memory.
    // Text and Block share one address and one length, and Number and Top share another pair, so a
    // single change of length has to reach both nodes of a pair.
    ASSERT_TRUE(m.Load(
        "<Integer Name=\"TextLength\"><pValue>TextLengthReg</pValue></Integer>"
        "<IntReg Name=\"TextLengthReg\"><Address>0x400</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>BigEndian</Endianess></IntReg>"
        "<StringReg Name=\"Text\"><Address>0x410</Address><pLength>TextLength</pLength><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort></StringReg>"
        "<String Name=\"Label\"><pValue>Text</pValue></String>"
        "<Register Name=\"Block\"><Address>0x410</Address><pLength>TextLength</pLength><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort></Register>"
        "<Integer Name=\"Width\"><Value>2</Value></Integer>"
        "<IntReg Name=\"Number\"><Address>0x480</Address><pLength>Width</pLength><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>"
        "<MaskedIntReg Name=\"Top\"><Address>0x480</Address><pLength>Width</pLength><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Bit>0</Bit><Endianess>BigEndian</Endianess></MaskedIntReg>"
        "<Integer Name=\"FloatWidth\"><Value>4</Value></Integer>"
        "<FloatReg Name=\"Ratio\"><Address>0x490</Address><pLength>FloatWidth</pLength><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>")
                    .IsOK());
    std::memcpy(m.mPort->GetData() + 0x410, "HelloWorld", 10);
    m.Put32(0x400, 5);
    TqString s;
    int64_t v;
    ASSERT_TRUE(m.mArray->GetStringValue("Text", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "Hello");
    // Label has no length of its own; the answer comes from Text and, behind it, from TextLength.
    ASSERT_TRUE(m.mArray->GetString("Label")->GetMaxLength(v).IsOK());
    EXPECT_EQ(v, 5);
    // "Longer" has six characters and the current length is five.
    EXPECT_EQ(m.mArray->SetStringValue("Text", "Longer").GetCode(), uint32_t(TQ_INVALID_PARAMETER));

    // The device changes the length behind the node map's back: the next access follows it.
    m.Put32(0x400, 10);
    ASSERT_TRUE(m.mArray->GetStringValue("Text", s).IsOK());
    EXPECT_STREQ(s.GetAscii(), "HelloWorld");
    TqGenRegister *block = m.mArray->GetRegister("Block");
    ASSERT_TRUE(block->GetLength(v).IsOK());
    EXPECT_EQ(v, 10);
    // The buffer has room for 11 bytes, so the refusal below comes from the register's current
    // length of 10.
    uint8_t bytes[11] = {0};
    EXPECT_TRUE(block->Get(bytes, 10).IsOK());
    EXPECT_EQ(block->Get(bytes, 11).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    // The text form has two hexadecimal digits for each byte of the current length, here 20 digits
    // for 10 bytes.
    block->ToString(s);
    EXPECT_STREQ(s.GetAscii(), "48656c6c6f576f726c64");

    // A length written through the node map tells what reads it.
    CountingSink sink;
    // Text itself is not written here; it is told because its length depends on the node that is.
    m.mArray->Get("Text")->RegisterEventSink(&sink);
    ASSERT_TRUE(m.mArray->SetIntegerValue("TextLength", 4).IsOK());
    EXPECT_EQ(sink.mCount, 1);
    ASSERT_TRUE(m.mArray->SetStringValue("Text", "Hey").IsOK());
    // "Hey" is padded with one zero to the new length of 4. The fifth byte and those after it keep
    // their old content.
    EXPECT_EQ(std::memcmp(m.mPort->GetData() + 0x410, "Hey\0oWorld", 10), 0);   // 4 bytes written

    // Integer registers place their bits in the length they have now.
    m.Put32(0x480, 0xFFFE0001);
    // With a length of 2 only the bytes FF FE count: 0xFFFE is -2 in 16 signed bits, bit 0 is the
    // top bit of those two bytes, and the maximum is 32767.
    EXPECT_EQ(m.Int("Number"), -2);
    EXPECT_EQ(m.Int("Top"), 1);
    ASSERT_TRUE(m.mArray->GetInteger("Number")->GetMax(v).IsOK());
    EXPECT_EQ(v, 32767);
    // The same memory now reads as four bytes: 0xFFFE0001 is -131071 as a signed 32-bit number,
    // and the maximum grows with the length.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 4).IsOK());
    EXPECT_EQ(m.Int("Number"), -131071);
    ASSERT_TRUE(m.mArray->GetInteger("Number")->GetMax(v).IsOK());
    EXPECT_EQ(v, 2147483647);
    // Bit 0 now means the top bit of the 32-bit word, so 0xFFFE0001 becomes 0x7FFE0001.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Top", 0).IsOK());
    EXPECT_EQ(m.Get32(0x480), 0x7FFE0001u);
    // Width is a plain integer and accepts 9; the error comes from the register that uses it as a
    // length. Its description must name Width, so that a reader can find the node that holds the
    // wrong length.
    ASSERT_TRUE(m.mArray->SetIntegerValue("Width", 9).IsOK());
    TqResult r = m.mArray->GetIntegerValue("Number", v);
    EXPECT_EQ(r.GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_NE(std::string(r.GetDescription().GetAscii()).find("'Width'"), std::string::npos) << r.GetDescription().GetAscii();

    // Holds the same number twice, one encoding after the other: the first four bytes serve the
    // length of 4 and the next eight the length of 8. Both are expected to read as 1.5.
    const uint8_t oneAndHalf[] = {0x3F, 0xC0, 0x00, 0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    std::memcpy(m.mPort->GetData() + 0x490, oneAndHalf, 4);
    double d = 0;
    ASSERT_TRUE(m.mArray->GetFloatValue("Ratio", d).IsOK());
    EXPECT_EQ(d, 1.5);
    ASSERT_TRUE(m.mArray->SetIntegerValue("FloatWidth", 8).IsOK());
    std::memcpy(m.mPort->GetData() + 0x490, oneAndHalf + 4, 8);
    ASSERT_TRUE(m.mArray->GetFloatValue("Ratio", d).IsOK());
    EXPECT_EQ(d, 1.5);
    // A float register can be four or eight bytes long. With 6 there is no matching format, so
    // reading and writing are both refused.
    ASSERT_TRUE(m.mArray->SetIntegerValue("FloatWidth", 6).IsOK());
    EXPECT_EQ(m.mArray->GetFloatValue("Ratio", d).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
    EXPECT_EQ(m.mArray->SetFloatValue("Ratio", 2.0).GetCode(), uint32_t(TQ_INVALID_PARAMETER));
}

} // namespace
