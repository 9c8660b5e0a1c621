// Prints how long node maps take to build and what feature reads cost:
//   bench_genicam [fake-camera.xml]
#include "TqGenParameterArray.h"
#include "TqGenPort.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

using Clock = std::chrono::steady_clock;

// Measures two costs: building a node map from XML text, and reading or writing features of a
// finished map. Build loads a description repeatedly into fresh arrays; main runs it on a
// description read from disk, when there is one, and on the text made by Large. main then loads
// the generated text once more, takes feature objects from that array and times one loop per kind
// of access. All maps use the same memory port, and the read loops add into one sum that ends up
// in the exit code.
double Ms(Clock::duration aDuration) { return std::chrono::duration<double, std::milli>(aDuration).count(); }

std::string Header()
{
    return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Bench\" VendorName=\"Kelo\" "
           "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
           "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n<Port Name=\"Device\"/>\n";
}

// aCount features: integers over registers, enumerations, floats and formulas, in categories.
std::string Large(int aCount)
{
    std::string x = Header() + "<Category Name=\"Root\">";
    // A group holds five nodes besides its category, so 5000 gives 1000 groups. The division drops
    // the remainder: 12 gives 2 groups.
    int groups = aCount / 5;
    for (int i = 0; i < groups; ++i)
        x += "<pFeature>Cat" + std::to_string(i) + "</pFeature>";
    x += "</Category>\n";
    for (int i = 0; i < groups; ++i)
    {
        // Registers are 4 bytes long and 8 apart. The modulo keeps the last address at 7999 * 8 =
        // 63992, inside the 0x10000 byte port of main; group 8000 would share address 0 with group
        // 0.
        std::string n = std::to_string(i), addr = std::to_string((i % 8000) * 8);
        // The nodes of a group form a chain: the formula reads the integer, which reads the
        // register. Knife123 thus depends on Int123 and on Reg123 at address 984. With the integer
        // at 10 the formula gives 21. The ampersand has to be escaped in XML.
        x += "<Category Name=\"Cat" + n + "\"><pFeature>Int" + n + "</pFeature><pFeature>Enum" + n +
             "</pFeature><pFeature>Float" + n + "</pFeature></Category>\n"
             "<Integer Name=\"Int" + n + "\"><ToolTip>An integer</ToolTip><pValue>Reg" + n +
             "</pValue><Min>0</Min><Max>100000</Max><Inc>1</Inc></Integer>\n"
             "<IntReg Name=\"Reg" + n + "\"><Address>" + addr + "</Address><Length>4</Length><AccessMode>RW</AccessMode>"
             "<pPort>Device</pPort><Cachable>WriteThrough</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
             "<Enumeration Name=\"Enum" + n + "\"><EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
             "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>\n"
             "<Float Name=\"Float" + n + "\"><Value>1.5</Value><Min>0</Min><Max>10</Max></Float>\n"
             "<IntSwissKnife Name=\"Knife" + n + "\"><pVariable Name=\"X\">Int" + n +
             "</pVariable><Formula>(X * 2 + 1) &amp; 0xFFFF</Formula></IntSwissKnife>\n";
    }
    return x + "</RegisterDescription>\n";
}

void Build(const char *aLabel, const std::string &aXml, TqGenPort *aPort, int aRounds)
{
    double best = 1e30, total = 0;
    uint32_t count = 0;
    for (int i = 0; i < aRounds; ++i)
    {
        // A fresh array per round, so nothing from an earlier load is reused. Its construction and
        // destruction fall outside the timed span.
        TqGenParameterArray a;
        auto t0 = Clock::now();
        TqResult r = a.LoadXml(aXml.data(), aXml.size(), aPort);
        double ms = Ms(Clock::now() - t0);
        if (!r.IsOK())
        {
            std::printf("%s: load failed: %s\n", aLabel, r.GetDescription().GetAscii());
            return;
        }
        count = a.GetCount();
        best = ms < best ? ms : best;
        total += ms;
    }
    std::printf("%-36s %6u features, %7zu bytes: best %8.3f ms, mean %8.3f ms (%d rounds)\n", aLabel, count,
                aXml.size(), best, total / aRounds, aRounds);
}

} // namespace

int main(int argc, char **argv)
{
    TqGenMemoryPort port(0x10000);
    std::string fakePath = argc > 1 ? argv[1] : KELO_FAKE_XML;
    std::ifstream in(fakePath, std::ios::binary);
    // A file that cannot be opened yields no characters, which the check below reports as not
    // available.
    std::string fake((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!fake.empty())
        Build("build: peer fake-camera description", fake, &port, 50);
    else
        std::printf("build: peer fake-camera description: not available (%s)\n", fakePath.c_str());
    std::string large = Large(5000);
    Build("build: generated description", large, &port, 10);

    TqGenParameterArray a;
    a.LoadXml(large.data(), large.size(), &port);
    // Both pointers come from the array above, which must outlive the loops that use them.
    TqGenInteger *i = a.GetInteger("Int123");
    TqGenInteger *knife = a.GetInteger("Knife123");
    int64_t v = 0;
    i->GetValue(v);   // fills the cache
    const int n = 2000000;
    auto t0 = Clock::now();
    int64_t sum = 0;
    for (int k = 0; k < n; ++k)
    {
        i->GetValue(v);
        sum += v;
    }
    // Milliseconds to nanoseconds per call: 20 ms over 2,000,000 reads is 10 ns. Each divisor
    // below must match its loop's count.
    double cached = Ms(Clock::now() - t0) * 1e6 / n;
    t0 = Clock::now();
    for (int k = 0; k < n / 4; ++k)
    {
        a.GetIntegerValue("Int123", v);
        sum += v;
    }
    double byName = Ms(Clock::now() - t0) * 1e6 / (n / 4);
    t0 = Clock::now();
    for (int k = 0; k < n / 4; ++k)
    {
        knife->GetValue(v);
        sum += v;
    }
    double formula = Ms(Clock::now() - t0) * 1e6 / (n / 4);
    t0 = Clock::now();
    for (int k = 0; k < n / 20; ++k)
    {
        // The time includes dropping the cache of the whole map, not just of this integer.
        a.InvalidateCache();
        i->GetValue(v);
        sum += v;
    }
    double uncached = Ms(Clock::now() - t0) * 1e6 / (n / 20);
    t0 = Clock::now();
    for (int k = 0; k < n / 20; ++k)
        i->SetValue(k % 1000);
    double write = Ms(Clock::now() - t0) * 1e6 / (n / 20);
    std::printf("read: cached integer (feature object)  %8.1f ns\n", cached);
    std::printf("read: cached integer (by name)         %8.1f ns\n", byName);
    std::printf("read: formula over a cached integer    %8.1f ns\n", formula);
    std::printf("read: invalidate all + register read   %8.1f ns\n", uncached);
    std::printf("write: integer over a register         %8.1f ns\n", write);
    // Using the sum here makes the values read observable, so the compiler cannot drop the
    // additions as unused.
    return sum == 42 ? 1 : 0;
}
