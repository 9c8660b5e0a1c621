// Feature factory and GenICam XML: the documented results, attribute reset, escaping, and an
// XML that parses and names what was created.
#include "GenApiFactory.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>

using namespace kelo::vd;

namespace {

pugi::xml_node Node(const pugi::xml_document &aDoc, const char *aName)
{
    for (pugi::xml_node n : aDoc.child("RegisterDescription").children())
        if (std::string(n.attribute("Name").value()) == aName)
            return n;
    return pugi::xml_node();
}

std::string Generate(const GenApiFactory &aFactory, const std::vector<FeatureDef> &aDevice = {})
{
    XmlHeader h;
    h.modelName = "Model <1> & \"2\"";
    h.vendorName = "Vendor";
    h.productGuid = "01234567-89AB-CDEF-0123-456789ABCDEF";
    h.versionGuid = "01234567-89AB-CDEF-0123-456789ABCDEE";
    std::string xml;
    EXPECT_TRUE(GenerateXml(h, aDevice, &aFactory, xml).IsOK());
    return xml;
}

}  // namespace

TEST(GenApiFactory, CreateResults)
{
    GenApiFactory f({"Width"});
    Register reg("R", 0xA000, 4, TqGenAccessModeReadWrite, false, nullptr);
    Register arr("A", 0xA010, 12, TqGenAccessModeReadWrite, true, nullptr);
    struct Case { const char *what; std::function<TqResult()> make; uint32_t code; };
    std::vector<Case> cases = {
        {"no name", [&] { return f.CreateInteger(&reg); }, TQ_NOT_INITIALIZED},
        {"register", [&] { f.SetName(TqString("Gain")); return f.CreateInteger(&reg, 0, 100); }, TQ_OK},
        {"duplicate", [&] { f.SetName(TqString("Gain")); return f.CreateInteger(&reg); }, TQ_INVALID_PARAMETER},
        {"device name", [&] { f.SetName(TqString("Width")); return f.CreateInteger(&reg); }, TQ_INVALID_PARAMETER},
        {"bad name", [&] { f.SetName(TqString("9lives")); return f.CreateInteger(&reg); }, TQ_INVALID_PARAMETER},
        {"no value", [&] { f.SetName(TqString("Text")); return f.CreateString(); }, TQ_INVALID_PARAMETER},
        {"pValue", [&] { f.SetName(TqString("Alias")); f.SetPValue(TqString("Gain")); return f.CreateInteger(); }, TQ_OK},
        {"float on 12 bytes", [&] { f.SetName(TqString("F")); return f.CreateFloat(&arr); }, TQ_INVALID_PARAMETER},
        {"bad range", [&] { f.SetName(TqString("I")); return f.CreateInteger(&reg, 5, 1); }, TQ_INVALID_PARAMETER},
        {"empty formula", [&] { f.SetName(TqString("K")); return f.CreateIntSwissKnife(TqString("")); }, TQ_INVALID_PARAMETER},
        {"chunk", [&] { f.SetName(TqString("ChunkX")); f.MapChunk(0x1000, 0, 4); return f.CreateInteger(); }, TQ_OK},
        {"enum without entries", [&] { f.SetName(TqString("E")); return f.CreateEnum(&reg); }, TQ_INVALID_PARAMETER},
        {"bad category", [&] { f.SetName(TqString("C")); f.SetCategory(TqString("Good\\9bad")); return f.CreateInteger(&reg); }, TQ_INVALID_PARAMETER},
        {"command on a chunk", [&] { f.SetName(TqString("Cmd")); f.MapChunk(0x1000, 0, 4); return f.CreateCommand(); }, TQ_INVALID_PARAMETER},
        {"override known", [&] { return f.SetPValueFor(TqString("Width"), TqString("Gain")); }, TQ_OK},
        {"override unknown", [&] { return f.SetPMaxFor(TqString("Nope"), TqString("Gain")); }, TQ_NOT_FOUND},
    };
    for (Case &c : cases)
        EXPECT_EQ(c.make().GetCode(), c.code) << c.what;
    f.Close();
    f.SetName(TqString("Late"));
    EXPECT_EQ(f.CreateInteger(&reg).GetCode(), uint32_t(TQ_STATE_ERROR));
    EXPECT_EQ(f.Features().size(), 3u);
}

TEST(GenApiFactory, XmlParsesNamesEverythingAndEscapes)
{
    GenApiFactory f({});
    Register reg("R", 0xA000, 4, TqGenAccessModeReadWrite, false, nullptr);
    Register fl("F", 0xA008, 8, TqGenAccessModeReadOnly, false, nullptr);
    Register str("S", 0xA010, 16, TqGenAccessModeReadWrite, true, nullptr);
    f.SetName(TqString("Mode"));
    f.SetCategory(TqString("Outer\\Inner"));
    f.SetTLLocked(true);
    f.SetDescription(TqString("Picks <a> & \"b\""));
    f.SetUnit(TqString("ms"));
    f.AddSelected(TqString("Level"));
    f.AddEnumEntry(TqString("Off"), 0);
    f.AddEnumEntry(TqString("On"), 1, TqString("Switched on"));
    ASSERT_TRUE(f.CreateEnum(&reg).IsOK());
    f.SetName(TqString("Level"));   // no unit, description or category carried over
    ASSERT_TRUE(f.CreateFloat(&fl, -1.5, 2.5).IsOK());
    f.SetName(TqString("Label"));
    ASSERT_TRUE(f.CreateString(&str).IsOK());
    f.SetName(TqString("Twice"));
    f.AddVariable(TqString("Level"));
    ASSERT_TRUE(f.CreateFloatSwissKnife(TqString("Level * 2 < 3 && 1")).IsOK());
    f.SetName(TqString("Go"));
    ASSERT_TRUE(f.CreateCommand(&reg).IsOK());
    f.SetName(TqString("EventValue"));
    f.MapEvent(0x9001, 0, 8, TqGenEndiannessBig);
    ASSERT_TRUE(f.CreateInteger().IsOK());

    std::string xml = Generate(f);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    EXPECT_STREQ(doc.child("RegisterDescription").attribute("ModelName").value(), "Model <1> & \"2\"");

    pugi::xml_node mode = Node(doc, "Mode");
    ASSERT_TRUE(mode);
    EXPECT_STREQ(mode.name(), "Enumeration");
    EXPECT_STREQ(mode.child_value("Description"), "Picks <a> & \"b\"");
    EXPECT_STREQ(mode.child_value("pSelected"), "Level");
    EXPECT_STREQ(mode.find_child_by_attribute("EnumEntry", "Name", "On").child_value("DisplayName"), "Switched on");
    EXPECT_STREQ(Node(doc, mode.child_value("pValue")).child_value("Address"), "0xA000");

    EXPECT_STREQ(mode.child_value("pIsLocked"), "TLParamsLocked");
    pugi::xml_node level = Node(doc, "Level");
    EXPECT_STREQ(level.name(), "Float");
    EXPECT_FALSE(level.child("Unit"));
    EXPECT_FALSE(level.child("Description"));
    EXPECT_STREQ(level.child_value("Min"), "-1.5");
    EXPECT_STREQ(Node(doc, level.child_value("pValue")).child_value("AccessMode"), "RO");
    EXPECT_STREQ(Node(doc, "Label").name(), "StringReg");
    EXPECT_STREQ(Node(doc, "Twice").child_value("Formula"), "Level * 2 < 3 && 1");
    EXPECT_STREQ(Node(doc, "Twice").child("pVariable").attribute("Name").value(), "Level");

    // Categories nest as given; uncategorised features have a category of their own.
    pugi::xml_node inner = Node(doc, "Inner");
    EXPECT_STREQ(inner.child_value("pFeature"), "Mode");
    EXPECT_STREQ(Node(doc, "Outer").child_value("pFeature"), "Inner");
    bool outerInRoot = false;
    for (pugi::xml_node p : Node(doc, "Root").children("pFeature"))
        outerInRoot = outerInRoot || std::string(p.child_value()) == "Outer";
    EXPECT_TRUE(outerInRoot);
    // A feature without a category is in none.
    for (pugi::xml_node c : doc.child("RegisterDescription").children("Category"))
        for (pugi::xml_node p : c.children("pFeature"))
            EXPECT_STRNE(p.child_value(), "Level");

    // Event data sits on an event port.
    pugi::xml_node eventReg = Node(doc, Node(doc, "EventValue").child_value("pValue"));
    pugi::xml_node port = Node(doc, eventReg.child_value("pPort"));
    EXPECT_STREQ(port.child_value("EventID"), "9001");
    EXPECT_STREQ(eventReg.child_value("Endianess"), "BigEndian");
}

TEST(GenApiFactory, OverridesApplyToDeviceFeaturesAndClashesFail)
{
    FeatureDef width;
    width.kind = FeatureKind::Integer;
    width.name = "Width";
    width.nameSpace = TqGenNameSpaceStandard;
    width.hasRegister = true;
    width.address = 0xB000;
    width.length = 4;
    GenApiFactory f({"Width"});
    ASSERT_TRUE(f.SetPMaxFor(TqString("Width"), TqString("WidthLimit")).IsOK());
    ASSERT_TRUE(f.AddInvalidatorTo(TqString("Width"), TqString("Binning")).IsOK());
    pugi::xml_document doc;
    std::string xml = Generate(f, {width});
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    EXPECT_STREQ(Node(doc, "Width").child_value("pMax"), "WidthLimit");
    EXPECT_STREQ(Node(doc, "Width_Reg").child_value("pInvalidator"), "Binning");

    // A factory feature named like a device feature of another kind makes generation fail.
    FeatureDef clash = width;
    clash.kind = FeatureKind::Float;
    std::string out;
    XmlHeader h;
    TqResult r = GenerateXml(h, {width, clash}, nullptr, out);
    EXPECT_FALSE(r.IsOK());
    EXPECT_NE(r.GetDescription().ToUtf8().find("Width"), std::string::npos);
}

TEST(Xml, EscapeAndNames)
{
    EXPECT_EQ(XmlEscape("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&apos; ");
    for (const char *good : {"A", "Gain_2", "x9"})
        EXPECT_TRUE(IsValidFeatureName(good)) << good;
    for (const char *bad : {"", "2a", "_a", "a-b", "a b", "é"})
        EXPECT_FALSE(IsValidFeatureName(bad)) << bad;
}
