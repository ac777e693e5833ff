/*
 * Checks that property trees survive being written to XML or JSON and read back, and that bad
 * input is refused with an error that names its place. Shared builders supply trees that hold each
 * type tag and each escaping case, and many tests compare the read tree, or the text of a second
 * save, with the original. Others feed truncated, oversized or deeply nested input, or drive the
 * windowed XML reader directly with tiny windows. The memory tests rerun themselves in a child
 * process under an address space limit and hand it the file through environment variables.
 */
#include "PropertiesIODetail.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <regex>

namespace Quarvex {
namespace {

namespace fs = std::filesystem;
using PropertiesIO::Format;

// A tree with every type tag, names and texts that need escaping or base64, attributes,
// repeated and nested blocks.
Properties everyTypeTree()
{
    Properties p("ImageRegistration");
    // The carriage return has to be written as a character reference, because an XML reader turns
    // a raw CR LF into a single LF and the original text would be lost.
    p.setParam("string", std::string("a <b> & \"c\" 'd'\r\nline"));
    // Bytes 01 and 02 are not allowed in XML 1.0, not even as references, so the whole value has
    // to be stored as base64.
    p.setParam("controls", std::string("\x01\x02 tab\t end"));
    // Text made only of blanks must be neither trimmed nor taken for indentation.
    p.setParam("blanks", std::string("  \n "));
    p.setParam("empty", std::string());
    p.setParam("bool", true);
    // The integers from here on sit at the limits of their types. A reader that went through a
    // narrower type, or one of the other signedness, would change at least one of them.
    p.setParam("int8", int8_t(-128));
    p.setParam("uint8", uint8_t(255));
    p.setParam("int16", int16_t(-32768));
    p.setParam("uint16", uint16_t(65535));
    p.setParam("int", std::numeric_limits<int32_t>::min());
    p.setParam("uint", std::numeric_limits<uint32_t>::max());
    p.setParam("int64", std::numeric_limits<int64_t>::min());
    p.setParam("uint64", std::numeric_limits<uint64_t>::max());
    // The writer has to format this as a float to get "0.1"; widened to double it would show
    // digits such as 0.10000000149.
    p.setParam("float", 0.1f);
    // One third needs 16 significant digits to read back as the same double.
    p.setParam("double", 1.0 / 3.0);
    p.setParam("nan", std::numeric_limits<double>::quiet_NaN());
    p.setParam("-inf", -std::numeric_limits<double>::infinity());
    p.setParam("vec2d", Eigen::Vector2d(1e-300, -2));
    p.setParam("vec3d", Eigen::Vector3d(0.5, 0.5, 1.25));
    p.setParam("vec4d", Eigen::Vector4d(0.15, 0.15, 0.15, 1));
    p.setParam("vec2i", Eigen::Vector2i(-1, 2));
    p.setParam("vec3i", Eigen::Vector3i(1, 2, 3));
    p.setParam("vec4i", Eigen::Vector4i(4, 3, 2, 1));
    Eigen::Matrix3d m3;
    m3 << 1, 2, 3, 4, 5, 6, 7, 8, 9.5;
    p.setParam("mat3d", m3);
    p.setParam("mat4d", Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
    // The last item holds a control byte, so encoding is decided item by item: only this one is
    // stored as base64 and the others stay readable.
    p.setParam("list:string", std::vector<std::string>{"0010,0010|||Patient", "a b", "\x7f\x03"});
    p.setParam("list:int", std::vector<int>{1, -2, 3});
    p.setParam("list:double", std::vector<double>{0.25, -1e10});
    p.setParam("list:bool", std::vector<bool>{true, false});
    p.setParam("list:vec3d", std::vector<Eigen::Vector3d>{{1, 2, 3}, {4, 5, 6.5}});
    // With no items to show what it holds, the list's type can only be kept by its tag, list:int.
    p.setParam("list:empty", std::vector<int>{});
    p.setParam("Project Path", std::string());
    // An attribute called "type" must not collide with the param's own type in the file, which is
    // why the writer puts "attr-" in front of attribute names.
    p.setParamAttribute("Project Path", "type", "OpenDirectory");
    p.setParam("Größe ✓ -3", std::string("ünïcödé"));
    // Two blocks share a name, and both must be kept in this order instead of the second replacing
    // the first, as it would for params.
    p.addSubProperties("enumValue")->setParam("name", "red");
    p.addSubProperties("enumValue")->setParam("name", "green");
    Properties *nested = p.addSubProperties("PointSet");
    nested->setParam("Name", "set");
    nested->addSubProperties("Point")->setParam("Point", Eigen::Vector3d(1, 2, 3));
    nested->addSubProperties("Point")->addSubProperties("deeper")->setParam("x", 1);
    // A block with neither name nor content still has to be written and counted.
    p.addSubProperties("");
    return p;
}

TEST(PropertiesIO, XmlFileRoundTripKeepsEveryParamAndBlock)
{
    Testing::TemporaryDirectory dir;
    const Properties tree = everyTypeTree();
    const std::string path = dir.file("tree.xml");
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, path));

    auto loaded = PropertiesIO::parseXMLFile(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // NaN text compares equal as text, so structural equality holds for every value.
    EXPECT_EQ(*loaded, tree);
    // Saving the loaded tree must give the same bytes as the file, which also covers order and
    // type tags.
    EXPECT_EQ(PropertiesIO::saveToString(*loaded), Testing::readFileBytes(path));

    const std::string text = Testing::readFileBytes(path);
    // The round trip would succeed with some other encoding too, so the raw file is searched for
    // the expected base64 and attribute spelling.
    EXPECT_NE(text.find("<param name=\"controls\" type=\"string\" enc=\"base64\">"),
              std::string::npos);
    EXPECT_NE(text.find("attr-type=\"OpenDirectory\""), std::string::npos);
}

TEST(PropertiesIO, XmlDialectIsStable)
{
    Properties p("root");
    p.setParam("version", 23);
    p.setParam("grouping", std::vector<std::string>{"a b"});
    p.addSubProperties("enumValue")->setParam("name", "red");
    p.addSubProperties("empty");
    // The third argument replaces the root's own name, so "Other" is written instead of "root".
    EXPECT_EQ(PropertiesIO::saveToString(p, PropertiesIO::XML, "Other"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<properties name=\"Other\" format=\"1\">\n"
              "  <param name=\"version\" type=\"int\">23</param>\n"
              "  <param name=\"grouping\" type=\"list:string\"><item>a b</item></param>\n"
              "  <block name=\"enumValue\">\n"
              "    <param name=\"name\" type=\"string\">red</param>\n"
              "  </block>\n"
              "  <block name=\"empty\"/>\n"
              "</properties>\n");

    // Readers take any interleaving, skip unknown elements and let a repeated param replace
    // the earlier one in place.
    auto read = PropertiesIO::loadFromString(
        "<properties name='x'><block name='b'/><unknown><param name='no'/></unknown>"
        "<param name='a' type='int' extra='1'>1</param><param name='c'>c</param>"
        "<param name='a' type='int'>2</param></properties>");
    ASSERT_TRUE(read);
    // Three params stand directly under the root, but "a" occurs twice. The second one puts the
    // value 2 into the first one's place, which leaves "a" and "c" in that order.
    ASSERT_EQ(read->params().size(), 2u);
    EXPECT_EQ(read->params()[0].name(), "a");
    EXPECT_EQ(read->param("a", 0), 2);
    // An unknown element is skipped together with its content, so the param inside it must not
    // surface in the enclosing tree.
    EXPECT_FALSE(read->hasParam("no"));
    EXPECT_TRUE(read->subProperties("b"));
}

// everyTypeTree() and texts that take every other way through the writer: escapes in names,
// attribute values and block names, bytes that force base64, controls XML takes literally.
Properties richTree()
{
    Properties p = everyTypeTree();
    // Quotes need escaping inside an attribute but not in element text, so this name is written
    // with &quot; while the value of "string" keeps its quotes.
    p.setParam("a&b \"q\" <c>", 1);
    // Raw tabs and line breaks in an attribute value become spaces when XML is read, so they must
    // be written as references such as &#10; and &#9;.
    p.setParamAttribute("Project Path", "tip", "x<y>\n\t\"z\" & 'w'\r");
    p.setParamAttribute("Project Path", "", "empty name");
    // DEL, tab and line feed are characters that XML 1.0 allows, so this text stays plain instead
    // of turning into base64.
    p.setParam("del", std::string("del\x7f tab\t lf\n end"));
    // The bytes ff and fe never occur in UTF-8, so this value can only be carried as base64.
    p.setParam("bad utf-8", std::string("\xff\xfe bytes"));
    // These three bytes are well-formed UTF-8 for U+FFFE, which XML excludes. A check of the
    // encoding alone would let it through, so the writer has to look at the character as well.
    p.setParam("noncharacter", std::string("\xef\xbf\xbe"));
    // Only the third item, a lead byte without its continuation, needs base64. The empty item must
    // stay an item of its own, and the carriage return is written as a reference.
    p.setParam("items", std::vector<std::string>{"", "a&b", "\xc3", "\r\n", "ok"});
    p.addSubProperties("a<b>&\"c\" 'd'")->setParam("x", 2.5);
    // The literal is split because "c" is a hex digit: written in one piece, the escape would read
    // on into the following letter.
    p.addSubProperties("Bl\xc3\xb6"
                       "ck")
        ->addSubProperties("inner");
    return p;
}

TEST(PropertiesIO, XmlTextOfARichTreeIsExactlyAsBefore)
{
    // Files written by earlier versions are compared and diffed by users: the text of a tree
    // never changes, whichever way the writer takes.
    const std::string expected
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<properties name=\"ImageRegistration\" format=\"1\">\n"
          "  <param name=\"string\" type=\"string\">a &lt;b&gt; &amp; \"c\" 'd'&#13;\n"
          "line</param>\n"
          "  <param name=\"controls\" type=\"string\" enc=\"base64\">AQIgdGFiCSBlbmQ=</param>\n"
          "  <param name=\"blanks\" type=\"string\">  \n"
          " </param>\n"
          "  <param name=\"empty\" type=\"string\"></param>\n"
          "  <param name=\"bool\" type=\"bool\">1</param>\n"
          "  <param name=\"int8\" type=\"int8\">-128</param>\n"
          "  <param name=\"uint8\" type=\"uint8\">255</param>\n"
          "  <param name=\"int16\" type=\"int16\">-32768</param>\n"
          "  <param name=\"uint16\" type=\"uint16\">65535</param>\n"
          "  <param name=\"int\" type=\"int\">-2147483648</param>\n"
          "  <param name=\"uint\" type=\"uint\">4294967295</param>\n"
          "  <param name=\"int64\" type=\"int64\">-9223372036854775808</param>\n"
          "  <param name=\"uint64\" type=\"uint64\">18446744073709551615</param>\n"
          "  <param name=\"float\" type=\"float\">0.1</param>\n"
          "  <param name=\"double\" type=\"double\">0.3333333333333333</param>\n"
          "  <param name=\"nan\" type=\"double\">nan</param>\n"
          "  <param name=\"-inf\" type=\"double\">-inf</param>\n"
          "  <param name=\"vec2d\" type=\"vec2d\">1e-300 -2</param>\n"
          "  <param name=\"vec3d\" type=\"vec3d\">0.5 0.5 1.25</param>\n"
          "  <param name=\"vec4d\" type=\"vec4d\">0.15 0.15 0.15 1</param>\n"
          "  <param name=\"vec2i\" type=\"vec2i\">-1 2</param>\n"
          "  <param name=\"vec3i\" type=\"vec3i\">1 2 3</param>\n"
          "  <param name=\"vec4i\" type=\"vec4i\">4 3 2 1</param>\n"
          "  <param name=\"mat3d\" type=\"mat3d\">1 2 3 4 5 6 7 8 9.5</param>\n"
          "  <param name=\"mat4d\" type=\"mat4d\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</param>\n"
          "  <param name=\"list:string\" "
          "type=\"list:string\"><item>0010,0010|||Patient</item><item>a b</item><item "
          "enc=\"base64\">fwM=</item></param>\n"
          "  <param name=\"list:int\" "
          "type=\"list:int\"><item>1</item><item>-2</item><item>3</item></param>\n"
          "  <param name=\"list:double\" "
          "type=\"list:double\"><item>0.25</item><item>-10000000000</item></param>\n"
          "  <param name=\"list:bool\" type=\"list:bool\"><item>1</item><item>0</item></param>\n"
          "  <param name=\"list:vec3d\" type=\"list:vec3d\"><item>1 2 3</item><item>4 5 "
          "6.5</item></param>\n"
          "  <param name=\"list:empty\" type=\"list:int\"></param>\n"
          "  <param name=\"Project Path\" type=\"string\" attr-type=\"OpenDirectory\" "
          "attr-tip=\"x&lt;y&gt;&#10;&#9;&quot;z&quot; &amp; 'w'&#13;\" attr-=\"empty "
          "name\"></param>\n"
          "  <param name=\"Gr\xc3\xb6\xc3\x9f"
          "e \xe2\x9c\x93 -3\" type=\"string\">\xc3\xbcn\xc3\xaf"
          "c\xc3\xb6"
          "d\xc3\xa9</param>\n"
          "  <param name=\"a&amp;b &quot;q&quot; &lt;c&gt;\" type=\"int\">1</param>\n"
          "  <param name=\"del\" type=\"string\">del\x7f tab\t lf\n"
          " end</param>\n"
          "  <param name=\"bad utf-8\" type=\"string\" enc=\"base64\">//4gYnl0ZXM=</param>\n"
          "  <param name=\"noncharacter\" type=\"string\" enc=\"base64\">77++</param>\n"
          "  <param name=\"items\" type=\"list:string\"><item></item><item>a&amp;b</item><item "
          "enc=\"base64\">ww==</item><item>&#13;\n"
          "</item><item>ok</item></param>\n"
          "  <block name=\"enumValue\">\n"
          "    <param name=\"name\" type=\"string\">red</param>\n"
          "  </block>\n"
          "  <block name=\"enumValue\">\n"
          "    <param name=\"name\" type=\"string\">green</param>\n"
          "  </block>\n"
          "  <block name=\"PointSet\">\n"
          "    <param name=\"Name\" type=\"string\">set</param>\n"
          "    <block name=\"Point\">\n"
          "      <param name=\"Point\" type=\"vec3d\">1 2 3</param>\n"
          "    </block>\n"
          "    <block name=\"Point\">\n"
          "      <block name=\"deeper\">\n"
          "        <param name=\"x\" type=\"int\">1</param>\n"
          "      </block>\n"
          "    </block>\n"
          "  </block>\n"
          "  <block name=\"\"/>\n"
          "  <block name=\"a&lt;b&gt;&amp;&quot;c&quot; 'd'\">\n"
          "    <param name=\"x\" type=\"double\">2.5</param>\n"
          "  </block>\n"
          "  <block name=\"Bl\xc3\xb6"
          "ck\">\n"
          "    <block name=\"inner\"/>\n"
          "  </block>\n"
          "</properties>\n";
    const Properties tree = richTree();
    // Saving to a string and saving to a file are held to the same expected text, so the two ways
    // of writing cannot drift apart.
    EXPECT_EQ(PropertiesIO::saveToString(tree), expected);
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("rich.xml");
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, path));
    EXPECT_EQ(Testing::readFileBytes(path), expected);
}

TEST(PropertiesIO, JsonFileRoundTripKeepsValues)
{
    Testing::TemporaryDirectory dir;
    const Properties tree = everyTypeTree();
    const std::string path = dir.file("tree.json");
    ASSERT_TRUE(PropertiesIO::saveToJSON(tree, path, 4));
    auto loaded = PropertiesIO::parseJSONFile(path);
    ASSERT_TRUE(loaded) << loaded.error().message;

    // JSON carries no type tags: compare typed reads, then the text of a second save.
    const Properties &l = *loaded;
    // Each typed read converts from the type that JSON implied. The extremes matter most: the
    // 64-bit limits would be rounded if numbers passed through a double on the way.
    EXPECT_EQ(l.param<std::string>("string", ""), tree.param<std::string>("string", ""));
    EXPECT_EQ(l.param<std::string>("controls", ""), "\x01\x02 tab\t end");
    EXPECT_EQ(l.param<std::string>("blanks", ""), "  \n ");
    EXPECT_EQ(l.param("bool", false), true);
    EXPECT_EQ(l.param<int8_t>("int8", 0), -128);
    EXPECT_EQ(l.param<int64_t>("int64", 0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(l.param<uint64_t>("uint64", 0), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(l.param("float", 0.0f), 0.1f);
    EXPECT_EQ(l.param("double", 0.0), 1.0 / 3.0);
    // JSON has no number notation for NaN or infinity, so both have to come back through whatever
    // form the writer chose. NaN is unequal to itself, hence isnan.
    EXPECT_TRUE(std::isnan(l.param("nan", 0.0)));
    EXPECT_EQ(l.param("-inf", 0.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(l.param("vec2d", Eigen::Vector2d::Zero().eval()), Eigen::Vector2d(1e-300, -2));
    EXPECT_EQ(l.param("vec3i", Eigen::Vector3i::Zero().eval()), Eigen::Vector3i(1, 2, 3));
    EXPECT_EQ(l.param("mat3d", Eigen::Matrix3d::Zero().eval()),
              tree.param("mat3d", Eigen::Matrix3d::Zero().eval()));
    EXPECT_EQ(l.param("list:string", std::vector<std::string>()),
              tree.param("list:string", std::vector<std::string>()));
    EXPECT_EQ(l.param("list:bool", std::vector<bool>()), (std::vector<bool>{true, false}));
    EXPECT_EQ(l.param("list:double", std::vector<double>()), (std::vector<double>{0.25, -1e10}));
    auto points = l.param("list:vec3d", std::vector<Eigen::Vector3d>());
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1], Eigen::Vector3d(4, 5, 6.5));
    EXPECT_EQ(l.param<std::string>("Größe ✓ -3", ""), "ünïcödé");
    // Blocks of one name must come back as separate blocks in their old order, so the second one
    // is "green".
    ASSERT_EQ(l.subPropertiesList("enumValue").size(), 2u);
    EXPECT_EQ(l.subPropertiesList("enumValue")[1]->param<std::string>("name", ""), "green");
    EXPECT_EQ(l.subProperties("PointSet")->subPropertiesList("Point").size(), 2u);

    // This holds only while the default layout of saveToString matches the indent of 4 that was
    // passed when the file was saved.
    EXPECT_EQ(PropertiesIO::saveToString(l, PropertiesIO::JSON), Testing::readFileBytes(path));
}

TEST(PropertiesIO, JsonTypesFollowTheValues)
{
    // Each member probes one inference rule. An integer becomes int64, 18446744073709551615 does
    // not fit and becomes uint64, and a single fraction turns a whole list into doubles. Arrays of
    // three numbers each become vec3d, and an array that fits no list type falls back to strings.
    auto p = PropertiesIO::loadFromString(
        R"({"s": "x", "b": true, "i": -3, "big": 18446744073709551615, "d": 0.5, "n": null,
            "ints": [1, 2], "mixed": [1, 2.5], "vecs": [[1, 2, 3], [4, 5, 6]],
            "odd": [[1], "a"], "blocks": [{"k": 1}, {"k": 2}], "obj": {"k": 3}})",
        PropertiesIO::JSON);
    ASSERT_TRUE(p);
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto &param : p->params())
        tags.emplace_back(param.name(), param.type());
    // The null member leaves no param behind, and the objects are missing here because they become
    // blocks.
    EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{{"s", "string"},
                                                                      {"b", "bool"},
                                                                      {"i", "int64"},
                                                                      {"big", "uint64"},
                                                                      {"d", "double"},
                                                                      {"ints", "list:int64"},
                                                                      {"mixed", "list:double"},
                                                                      {"vecs", "list:vec3d"},
                                                                      {"odd", "list:string"}}));
    // Items of the fallback list hold the JSON text of each element, so the string "a" keeps its
    // quotes.
    EXPECT_EQ(p->param("odd", std::vector<std::string>()),
              (std::vector<std::string>{"[1]", "\"a\""}));
    // An array of objects becomes one block per element, all under the member's name, while a
    // single object becomes one block.
    EXPECT_EQ(p->subPropertiesList("blocks").size(), 2u);
    EXPECT_EQ(p->subProperties("obj")->param("k", 0), 3);
}

// One refused text and the error it must give. The expected position is compared as a prefix, so
// "3:" fixes the line and leaves the column open, while "3:14" asks for both.
struct BadInput
{
    const char *name;
    Format format;
    std::string text;
    const char *where;   // expected "line:column", or "" for any position
    const char *reason;  // expected part of the reason
};

// Puts all openings before all closings: depth 2 with "[" and "]" gives "[[]]".
std::string nested(int depth, const std::string &open, const std::string &close)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

TEST(PropertiesIO, MalformedTruncatedAndHostileInputGivesPositionedError)
{
    const std::string head = "<?xml version=\"1.0\"?>\n<properties name=\"\" format=\"1\">\n";
    // Two positions follow from the nesting limits. Twelve characters of root tag and 514 elements
    // of three characters put the 515th <a> at column 1555, and with the root it is the 516th
    // level where 515 are allowed. In the deep JSON text the object counts as the first level, so
    // the 512th bracket is one too many, at column 5 + 512 = 517.
    const BadInput cases[] = {
        {"xml_truncated", Format::XML, head + "  <param name=\"a\" type=\"int\">1</param>\n  <para",
         "", "unexpected end of data"},
        {"xml_wrong_root", Format::XML, "<?xml version=\"1.0\"?>\n<config/>", "2:1",
         "expected <properties> root element"},
        {"xml_empty", Format::XML, "", "1:1", "no root element"},
        {"xml_not_xml", Format::XML, "hello", "", ""},
        {"xml_mismatched_tags", Format::XML, head + "<param name='a'>1</block>\n</properties>",
         "3:", "do not match"},
        {"xml_bad_base64", Format::XML,
         head + "  <param name=\"n\" type=\"string\" enc=\"base64\">@@</param>\n</properties>",
         "3:3", "invalid base64"},
        {"xml_bad_base64_item", Format::XML,
         head
             + "<param name='l' type='list:string'><item enc='base64'>A</item></param>"
               "</properties>",
         "3:", "invalid base64"},
        {"xml_invalid_utf8", Format::XML, head + "<param name='\xC3\x28'/></properties>", "3:14",
         "invalid UTF-8"},
        {"xml_nul_byte", Format::XML, head + std::string("<param name='a'>x\0y</param>", 26),
         "3:18", "NUL"},
        {"xml_deep_blocks", Format::XML,
         "<properties>" + nested(100000, "<block>", "</block>") + "</properties>",
         "1:", "deeper than 512"},
        // Elements the reader skips may not nest without bound either: checked while reading.
        {"xml_deep_unknown_elements", Format::XML,
         "<properties>" + nested(100000, "<a>", "</a>") + "</properties>", "1:1555",
         "elements nested deeper than 515"},
        {"xml_text_after_root_element", Format::XML, "<properties/><a>", "1:16",
         "unexpected end of data"},
        {"json_truncated", Format::JSON, "{\n  \"a\": [1, 2", "2:", "unexpected end of data"},
        {"json_root_array", Format::JSON, "  [1, 2]", "1:3", "expected a JSON object"},
        {"json_bad_literal", Format::JSON, "{\"a\": tru}", "1:", "invalid literal"},
        {"json_invalid_utf8", Format::JSON, "{\"a\": \"\xff\"}", "1:", "UTF-8"},
        {"json_deep", Format::JSON, "{\"a\":" + nested(100000, "[", "]") + "}", "1:517",
         "deeper than 512"},
        {"json_empty", Format::JSON, "", "1:1", ""},
        {"json_number_overflow", Format::JSON, "{\"a\": 1e999999}", "1:7", "out of range"},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = PropertiesIO::parseString(c.text, c.format);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, Error::Code::FileFormat);
        const std::string &error = read.error().message;
        // The format of the message is part of the contract: source name, line, column and a
        // reason that is not empty.
        EXPECT_TRUE(std::regex_search(error, std::regex("^<string>:[0-9]+:[0-9]+: ."))) << error;
        // Finding the text with rfind at position 0 means that the message starts with it.
        EXPECT_EQ(error.rfind(std::string("<string>:") + c.where, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // The value 1 names no known format. The text is valid JSON, so the refusal can only come from
    // the format, and it is reported as InvalidInput instead of a fault in the text. Saving has no
    // error to return and gives an empty string.
    const auto unknown = PropertiesIO::parseString("{}", Format(1));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, Error::Code::InvalidInput);
    EXPECT_EQ(PropertiesIO::saveToString(Properties(), Format(1)), "");
}

TEST(PropertiesIO, DeepestAllowedNestingReadsBack)
{
    Properties tree("root");
    Properties *node = &tree;
    // Goes down to the last depth that is still allowed, the counterpart of the refusals above.
    // The list in the deepest block adds a param and an item element below it. Together with the
    // root that makes three levels beyond the blocks, which is how the limits 512 and 515 in the
    // error texts fit together.
    for (int i = 0; i < PropertiesIO::kMaxNestingDepth; ++i)
        node = node->addSubProperties("b");
    node->setParam("list", std::vector<std::string>{"x", "y"});
    const auto read = PropertiesIO::parseString(PropertiesIO::saveToString(tree), Format::XML);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, tree);
}

TEST(PropertiesIO, OversizedFileIsRefusedBeforeReading)
{
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("big.xml");
    Testing::writeFileBytes(path, "<properties/>");
    // One byte above the limit, so the check is tried right at its edge.
    fs::resize_file(path, PropertiesIO::kMaxTextSize + 1);  // sparse: no disk or memory spent
    // Neither reader may look at the content first: the zeros after the root element would
    // otherwise give a FileFormat error instead of InvalidInput.
    for (const auto &read : {PropertiesIO::parseXMLFile(path), PropertiesIO::parseJSONFile(path)}) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, Error::Code::InvalidInput) << read.error().message;
    }
}

TEST(PropertiesIO, FileErrorsNameTheFile)
{
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("project.xml");
    Testing::writeFileBytes(path, "<properties>\n  <block name=\"x\">\n    <param name=\"a\">");
    const auto truncated = PropertiesIO::parseXMLFile(path);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().code, Error::Code::FileFormat);
    const std::string &error = truncated.error().message;
    EXPECT_EQ(error.rfind(path + ":3:", 0), 0u) << error;
    EXPECT_NE(error.find("unexpected end of data"), std::string::npos) << error;

    const auto missing = PropertiesIO::parseXMLFile(dir.file("missing.xml"));
    // A missing file and a path that cannot be read as a file have different codes, NotFound and
    // Io, so that a caller can tell them apart.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Error::Code::NotFound);
    EXPECT_NE(missing.error().message.find(dir.file("missing.xml")), std::string::npos);
    const auto folder = PropertiesIO::parseJSONFile(dir.path());
    ASSERT_FALSE(folder) << "a folder is no file";
    EXPECT_EQ(folder.error().code, Error::Code::Io);
}

TEST(PropertiesIO, NamedPipesAndDevicesAreRefusedWithoutWaiting)
{
    // Opening a pipe for reading waits for a writer: the reader must not.
    Testing::TemporaryDirectory dir;
    const std::string pipe = dir.file("project.xml");
    // Nothing ever opens the other end of this pipe, so a reader that opened it in the ordinary
    // blocking way would hang the test. The device in the list fails differently: it never reports
    // an end, so reading it to the end would not finish either.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string &path : {pipe, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        for (const auto &read :
             {PropertiesIO::parseXMLFile(path), PropertiesIO::parseJSONFile(path)}) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().code, Error::Code::Io) << read.error().message;
        }
    }
}

TEST(PropertiesIO, TextsOfTinyElementsAreRefusedBeforeTheirTreeOutgrowsThem)
{
    // Each form would cost the tree many times the text; real files need two to three.
    const auto repeated
        = [](const std::string &head, const std::string &element, const std::string &tail) {
              std::string text = head;
              for (int i = 0; text.size() < (size_t(4) << 20); ++i)
                  text += fmt::format(element, i);
              return text + tail;
          };
    const std::string xmlCases[] = {
        repeated("<properties name=\"r\">", "<block name=\"b\"/>", "</properties>"),
        repeated("<properties name=\"r\">", "<param name=\"p{}\"/>", "</properties>"),
        repeated("<properties name=\"r\"><param name=\"l\" type=\"list:string\">", "<item/>",
                 "</param></properties>"),
    };
    for (const std::string &text : xmlCases) {
        // The texts are over 4 MiB long, so only their beginning goes into the trace.
        SCOPED_TRACE(text.substr(0, 60));
        const auto read = PropertiesIO::parseString(text, PropertiesIO::XML);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, Error::Code::FileFormat);
        EXPECT_NE(read.error().message.find("the text would take more than"), std::string::npos)
            << read.error().message;
    }
    // An array as the root is refused for its kind as well. Looking for the size message shows
    // that this limit is reached first, before millions of empty objects are built.
    const auto wide = PropertiesIO::parseString(repeated("[", "{{}},", "0]"), PropertiesIO::JSON);
    ASSERT_FALSE(wide);
    EXPECT_NE(wide.error().message.find("the text would take more than"), std::string::npos)
        << wide.error().message;
    // One object of very many members would take quadratic time to build.
    const auto members
        = PropertiesIO::parseString(repeated("{", "\"{}\":0,", "\"z\":0}"), PropertiesIO::JSON);
    ASSERT_FALSE(members);
    // The limit counts the members of one object, so many small objects are not affected by it.
    EXPECT_NE(members.error().message.find("an object with more than 4096 members"),
              std::string::npos)
        << members.error().message;

    // Records as project files hold them, as large, still load.
    std::string records = "<properties name=\"r\">";
    // The counterpart of the refusals above: a text of the same 4 MiB made of ordinary records has
    // to load. It guards against setting the cost limit so low that real files are refused.
    for (int i = 0; records.size() < (size_t(4) << 20); ++i)
        records += fmt::format("<block name=\"dataset\"><param name=\"identifier\" type=\"string\">"
                               "3f2a9c{:08d}</param><param name=\"images\" type=\"int\">1</param>"
                               "<param name=\"spacing\" type=\"vec3d\">0.5 0.5 2</param></block>",
                               i);
    records += "</properties>";
    const auto read = PropertiesIO::parseString(records, PropertiesIO::XML);
    EXPECT_TRUE(read) << read.error().message;
}

// A tree read from text keeps its parts in a storage of its own: blocks moved out of it outlive
// it, its params can be changed, copied, removed and compared like any other, and the blocks
// it hands out stay where they are until removed.
TEST(PropertiesIO, ReadTreeBehavesLikeABuiltOne)
{
    // Longer than the small buffer inside a std::string, so the text has to live in separate
    // storage and a dangling reference to it would matter.
    const std::string longText(300, 'x');
    Properties built("root");
    for (int r = 0; r < 3; ++r) {
        Properties *record = built.addSubProperties("record");
        record->setParam("index", r);
        record->setParam("path", "/a/rather/long/path/to/some/image/file/number/" + longText);
        record->setParam("grouping", std::vector<std::string>{"p|||Patient", "s|||Study"});
        record->setParam("spacing", Eigen::Vector3d(1, 2, 3));
        record->setParamAttribute("path", "unit", "file");
        record->addSubProperties("source")->setParam("loader", "IO.NiftiIo");
    }
    auto read = PropertiesIO::parseString(PropertiesIO::saveToString(built), Format::XML);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, built);

    // Moved out of the tree, the records outlive it.
    std::vector<Properties> moved;
    Properties copy;
    {
        Properties tree = std::move(*read);
        // Taken before the records are moved out, so the copy has to stay complete although its
        // source is emptied and then destroyed.
        copy = tree;
        // Moves the content out of each block but leaves the block objects in the tree, which
        // therefore still counts three children. At the end of the scope the tree itself is
        // destroyed, and the moved records must not depend on it.
        for (Properties *record : tree.subPropertiesList("record"))
            moved.push_back(std::move(*record));
        EXPECT_EQ(tree.subProperties().size(), 3u);  // emptied, still there
    }
    ASSERT_EQ(moved.size(), 3u);
    const auto records = built.subPropertiesList("record");
    for (size_t r = 0; r < moved.size(); ++r) {
        EXPECT_EQ(moved[r], *records[r]);
        // Attributes and lists are read separately from the comparison above, because they too
        // must stay readable once the tree they came from is gone.
        EXPECT_EQ(moved[r].paramAttribute("path", "unit"), "file");
        EXPECT_EQ(moved[r].param("grouping", std::vector<std::string>()),
                  (std::vector<std::string>{"p|||Patient", "s|||Study"}));
    }
    EXPECT_EQ(copy, built);

    // Changed in place: longer and shorter texts, lists, attributes, removals and new blocks.
    Properties &first = moved[0];
    // Remembered to check that the block keeps its address while params are edited and another
    // block is added. Callers may hold such pointers until the block is removed.
    const Properties *source = first.subProperties("source");
    first.setParam("path", longText + longText);
    // Replaces a number with a text, so the type of an existing param changes along with its
    // value.
    first.setParam("index", std::string("a text where a number was"));
    first.setParam("grouping", std::vector<std::string>{"only"});
    first.setParamAttribute("path", "unit", "folder");
    EXPECT_TRUE(first.removeParam("spacing"));
    first.addSubProperties("added")->setParam("x", 1);
    EXPECT_EQ(first.subProperties("source"), source);
    EXPECT_EQ(first.param("path", std::string()), longText + longText);
    EXPECT_EQ(first.param("index", std::string()), "a text where a number was");
    EXPECT_EQ(first.param("grouping", std::vector<std::string>()),
              std::vector<std::string>{"only"});
    EXPECT_EQ(first.paramAttribute("path", "unit"), "folder");
    EXPECT_FALSE(first.hasParam("spacing"));
    // Of index, path, grouping and spacing only spacing was removed. The three others were
    // replaced in place, not appended again.
    EXPECT_EQ(first.params().size(), 3u);
    // Removal takes the address of the block, so "source" is dead after this line. The block added
    // later must be unaffected.
    EXPECT_TRUE(first.removeSubProperties(const_cast<Properties *>(source)));
    EXPECT_EQ(first.subProperties("added")->param("x", 0), 1);

    // A copy of a changed read tree is equal to it and independent of it.
    Properties second = moved[1];
    // Changes the original after it was copied. If the two shared storage, the copy would lose its
    // long path too.
    moved[1].setParam("path", "short");
    EXPECT_NE(second, moved[1]);
    EXPECT_EQ(second.param("path", std::string()),
              "/a/rather/long/path/to/some/image/file/number/" + longText);
    moved[1] = second;
    EXPECT_EQ(moved[1], second);
    // Destroys every moved record. The copy was made from the record with index 1 and must still
    // answer from its own storage.
    moved.clear();
    EXPECT_EQ(second.param("index", -1), 1);
}

TEST(PropertiesIO, LargeFileIsReadWithinItsMemoryBound)
{
    // Reading a project file of records of 32 MiB or more holds at most two bytes of address
    // space per byte of file, the text and the tree together, plus a fixed amount: read in a
    // child process that cannot map more than that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    // The allowance scales with the file. For one of 40 MiB it comes to 80 MiB plus the fixed 8
    // MiB, so keeping a second full copy of the text beside the tree would go beyond it.
    constexpr size_t kBytesPerFileByte = 2;
    constexpr size_t kFixed = size_t(8) << 20;
    // The child is a fresh run of this test (memory freed by earlier tests would loosen the
    // limit); it finds the file and its record count through the environment.
    constexpr const char *kFileVariable = "QVX_PROPERTIES_TEST_READ_FILE";
    constexpr const char *kRecordsVariable = "QVX_PROPERTIES_TEST_READ_RECORDS";
    // Filled only in the parent process, which owns the folder and removes it at the end. The
    // child finds the path in the environment and leaves this empty.
    std::optional<Testing::TemporaryDirectory> dir;
    std::string path;
    size_t records = 0;
    // Both variables are set only when the test runs again as the child. It then skips building
    // the text, whose freed memory would otherwise be available to the reader without counting
    // against the limit.
    if (std::getenv(kFileVariable) && std::getenv(kRecordsVariable)) {
        path = std::getenv(kFileVariable);
        records = std::stoul(std::getenv(kRecordsVariable));
    } else {
        dir.emplace();
        path = dir->file("project.xml");
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<properties name=\"\" format=\"1\">\n"
                           "  <param name=\"version\" type=\"uint\">23</param>\n"
                           "  <block name=\"project\">\n    <block name=\"datasets\">\n";
        // Grows to 40 MiB, above the 32 MiB from which the bound is promised. The records mix
        // numbers, texts, lists and nested blocks, because the cost of the tree depends on how
        // much text each element brings.
        for (; text.size() < (size_t(40) << 20); ++records)
            text += fmt::format(
                "      <block name=\"dataset\">\n"
                "        <param name=\"id\" type=\"string\">{0:08x}-4f2a-9c1e-{1:012x}</param>\n"
                "        <param name=\"name\" type=\"string\">Patient {2} series {3}</param>\n"
                "        <param name=\"created\" type=\"int64\">{4}</param>\n"
                "        <param name=\"ownCopy\" type=\"bool\">{5}</param>\n"
                "        <param name=\"frames\" type=\"int\">{6}</param>\n"
                "        <param name=\"width\" type=\"int\">512</param>\n"
                "        <param name=\"height\" type=\"int\">512</param>\n"
                "        <param name=\"slices\" type=\"int\">{7}</param>\n"
                "        <param name=\"spacing\" type=\"vec3d\">0.7421875 0.7421875 1.25</param>\n"
                "        <param name=\"window\" type=\"double\">400</param>\n"
                "        <param name=\"thumbnail\" type=\"string\">thumbnails/{2}.png</param>\n"
                "        <param name=\"checksum\" type=\"string\">{8:016x}</param>\n"
                "        <param name=\"grouping\" type=\"list:string\"><item>0010,0010|||Patient"
                "</item><item>0008,0060</item></param>\n"
                "        <block name=\"dataSource\">\n"
                "          <param name=\"filename\" type=\"string\">/data/study/{2}/image.nii.gz"
                "</param>\n"
                "          <param name=\"ioAlgorithmName\" type=\"string\">IO.NiftiIo</param>\n"
                "        </block>\n"
                "        <block name=\"layer\">\n"
                "          <param name=\"id\" type=\"int\">0</param>\n"
                "          <param name=\"file\" type=\"string\">labels/{2}_0.qvf</param>\n"
                "        </block>\n"
                "      </block>\n",
                records * 2654435761u, records * 97, records, records % 3,
                1700000000000 + records * 1000, records % 2, 1 + records % 4, 120 + records % 60,
                records * 0x9E3779B97F4A7C15ull);
        text += "    </block>\n  </block>\n</properties>\n";
        // The file and the variables must be in place before the death test starts, since the
        // child inherits the environment as it is at that moment.
        Testing::writeFileBytes(path, text);
        ::setenv(kFileVariable, path.c_str(), 1);
        ::setenv(kRecordsVariable, std::to_string(records).c_str(), 1);
    }
    const size_t size = size_t(fs::file_size(path));
    // Runs in the child only and ends it in every case, with a code for the outcome. 0 is success,
    // 1 a refused file, 2 a limit that could not be set, 3 memory running out, 4 a wrong record
    // count and 5 a limit that was not tight. Leaving through _Exit skips destructors and exit
    // handlers, which might need memory that is no longer available.
    const auto readUnderLimit = [&] {
        // The limit covers the whole address space, so what the process has mapped already is
        // added first and only the growth from here on is measured.
        const rlimit limit{Testing::mappedBytes() + kBytesPerFileByte * size + kFixed,
                           RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        try {
            const auto tree = PropertiesIO::parseXMLFile(path);
            if (!tree) {
                std::fprintf(stderr, "%s\n", tree.error().message.c_str());
                std::_Exit(1);
            }
            const Properties *datasets = tree->subProperties("project")->subProperties("datasets");
            if (datasets->subPropertiesList("dataset").size() != records)
                std::_Exit(4);
            // The limit is real: beside the tree, the text's size once more cannot be had.
            void *probe = std::malloc(size);
            // This allocation is meant to fail. If it succeeded, the limit would have left room
            // for another copy of the text, and passing under it would prove little.
            std::_Exit(probe ? 5 : 0);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "out of memory\n");
            std::_Exit(3);
        }
    };
    // The threadsafe style starts the test program afresh for the child and runs this test again
    // up to the EXPECT_EXIT line, instead of only forking. The old style is saved and put back so
    // that other death tests keep theirs.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readUnderLimit(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    ::unsetenv(kFileVariable);
    ::unsetenv(kRecordsVariable);
}

TEST(PropertiesIO, LargeFileIsDecodedWithoutChangingItOnDisk)
{
    // A large file is read through a window that moves along it: texts that the reader decodes
    // in place (references, line ends, CDATA, base64) come out decoded, the file keeps its
    // bytes, and a second read sees the same; a bad byte at its end is still found and placed.
    std::string text
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<properties name=\"big\">\r\n";
    size_t records = 0;
    // At 33 MiB the text lies above the 32 MiB for which the test before promises its memory
    // bound, so it is read the way large files are.
    for (; text.size() < (size_t(33) << 20); ++records)
        text += fmt::format(
            "<block name=\"r\"><param name=\"id\" type=\"int\">{0}</param>"
            "<param name=\"note\" type=\"string\">a &lt;b&gt; &amp; &#x263A; {0}\r\nline</param>"
            "<param name=\"raw\" type=\"string\"><![CDATA[x<y>&{0}]]></param>"
            "<param name=\"blob\" type=\"string\" enc=\"base64\">AAEC/w==</param>"
            "<param name=\"tags\" type=\"list:string\"><item>t&amp;{0}</item><item/></param>"
            "</block>\r\n",
            records);
    text += "</properties>\r\n";
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("big.xml");
    Testing::writeFileBytes(path, text);
    // The second pass would fail if the first had written its decoded text back into the file.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        const auto tree = PropertiesIO::parseXMLFile(path);
        ASSERT_TRUE(tree) << tree.error().message;
        const auto list = tree->subPropertiesList("r");
        ASSERT_EQ(list.size(), records);
        // The first, middle and last record lie at the start, inside and at the end of the
        // window's way through the file.
        for (const size_t i : {size_t(0), records / 2, records - 1}) {
            const Properties &r = *list[i];
            EXPECT_EQ(r.param("id", -1), int(i));
            // The reference &#x263A; becomes the three bytes e2 98 ba, and the CR LF inside the
            // text arrives as a single LF.
            EXPECT_EQ(r.param("note", std::string()),
                      fmt::format("a <b> & \xE2\x98\xBA {}\nline", i));
            // Inside CDATA the characters < and & are plain text, so nothing may be decoded here.
            EXPECT_EQ(r.param("raw", std::string()), fmt::format("x<y>&{}", i));
            // The first byte is zero, so the length has to be given; without it the literal would
            // end at once and the string would be empty.
            EXPECT_EQ(r.param("blob", std::string()), std::string("\x00\x01\x02\xFF", 4));
            EXPECT_EQ(r.param("tags", std::vector<std::string>()),
                      (std::vector<std::string>{fmt::format("t&{}", i), ""}));
        }
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 33 MiB each.
    EXPECT_TRUE(Testing::readFileBytes(path) == text) << "reading changed the file";

    std::string bad = text;
    // Points at the "i" of the last "line". Overwriting that byte keeps the file's length, and the
    // error can only be found after nearly the whole file has been read.
    const size_t at = bad.rfind("line</param>") + 1;
    bad[at] = '\xFF';
    Testing::writeFileBytes(path, bad);
    const auto refused = PropertiesIO::parseXMLFile(path);
    ASSERT_FALSE(refused);
    // Works out the place independently of the reader. The line is one more than the line feeds
    // before the byte, and the column is the distance to the last of them. As "line" starts right
    // after a line feed, its second byte is at column 2.
    const size_t line = size_t(std::count(bad.begin(), bad.begin() + long(at), '\n')) + 1;
    const size_t column = at - bad.rfind('\n', at);
    EXPECT_EQ(refused.error().message, fmt::format("{}:{}:{}: invalid UTF-8", path, line, column));
    EXPECT_TRUE(Testing::readFileBytes(path) == bad) << "reading changed the file";
}

// A file is read through a window that ends anywhere: inside a name, a value, a reference, a
// comment, a character, with reads that bring a few bytes at a time. Whatever the window, the
// reader gives the tree, or the error and its place, that the whole text gives.
TEST(PropertiesIO, WindowedReadGivesWhatTheWholeTextGives)
{
    const std::string rich = PropertiesIO::saveToString(richTree());
    const std::string every = PropertiesIO::saveToString(everyTypeTree());
    const std::string head = "<?xml version=\"1.0\"?>\n<properties name=\"r\" format=\"1\">\n";
    const std::string body = every.substr(every.find("<param"));
    std::string badAtEnd = rich;
    // Third from the end is the "s" that closes the root's name. The byte e9 opens a sequence of
    // three bytes, but a ">" follows it, so the text turns invalid at the very end, after the
    // whole tree has been read.
    badAtEnd[badAtEnd.size() - 3] = '\xE9';
    std::string multibyte;
    // One round holds characters of two, three and four bytes and a blank, ten bytes in all, so
    // the ends of the various windows fall at different places inside characters.
    for (int i = 0; i < 40; ++i)
        multibyte += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    std::string tiny = head;
    // Adds 40000 elements of eight bytes, 320000 bytes of text that holds little but blocks.
    // Whatever the whole read decides about the cost of such a tree, the windowed read must decide
    // the same.
    for (int i = 0; i < 40000; ++i)
        tiny += "<block/>";
    // Valid and broken texts stand side by side, because either result has to agree. The long case
    // has a name of 500 bytes and values of 700 and 3000, more than most of the windows hold, so a
    // single token cannot be expected to fit into one. The text with a DOCTYPE places quotes,
    // brackets and comment marks where a simple search for ">" would stop too early.
    const std::string cases[] = {
        rich,
        every,
        "\xEF\xBB\xBF" + every,
        "<?xml version=\"1.0\"?>\r\n<!DOCTYPE properties [<!ENTITY a \"x>\"> <!-- ] -->]>\r\n"
        "<!-- a > b -- c -->\r\n<?pi x > y?>\r\n<properties name=\"r&#x263A;\">"
        "<param name=\"c\" type=\"string\"><![CDATA[a<b>]]]]>tail</param><?pi in?>"
        "<x a='>' b=\"'\"><param name=\"skipped\"/>text</x>"
        "<block name=\"b\"><param name=\"\xC3\xA9\" type=\"string\">&amp;&#x20AC;\xE2\x82\xAC"
        "&bogus;\r\n</param><param name='l' type='list:string'><item>a</item><item "
        "enc='base64'>YWJj</item><item/></param></block></properties>\r\n<!-- after -->\r\n",
        head + "<param name=\"long\" type=\"string\">" + std::string(3000, 'x') + "&lt;"
            + std::string(300, ' ') + "</param>\n<param name=\"" + std::string(500, 'n')
            + "\" type=\"string\" attr-k=\"" + std::string(700, 'v') + "\"/>\n</properties>\n",
        head + "<wrap>" + body + "</wrap><param name=\"after\">1</param></properties>",
        head + "<param name=\"a\">" + std::string(200, ' ') + "</param></properties>",
        rich.substr(0, rich.size() / 2),
        rich.substr(0, rich.size() - 2),
        badAtEnd,
        head + "<param name=\"a\">1</para></properties>",
        head + "<param name=\"a\">1</param>\n<!- x -->",
        head + "<param name=\"a\" type=\"string\">" + std::string(100, 'z') + "\xF0\x9F\x98",
        head + "<param name=\"a\">\xC3\x28</param><x\n",
        tiny,
        // Characters of several bytes wherever the reader passes over text.
        "\xE2\x82\xAC\xC3\xA9 stray \xF0\x9F\x98\x80<!-- \xC3\xA9\xC3\xA9 -->" + head + multibyte
            + "<param name=\"a\">1</param>" + multibyte + "<x>" + multibyte + "</x></properties>"
            + multibyte + "<!--" + multibyte + "-->" + multibyte,
        head + multibyte + "\xC3</properties>",
        "<!-- nothing else -->",
        "",
        " \n ",
    };
    size_t read = 0;
    for (const std::string &text : cases) {
        // The result for the whole text is the reference. It may be a tree or an error, so no
        // expectation has to be spelled out per case.
        const auto whole = PropertiesIO::parseString(text);
        for (const size_t window : {16, 17, 29, 64, 333, 4096}) {
            // A chunk of one byte makes every read end in the middle of something, while 1 MiB
            // always fills what the reader asked for. With six windows that gives 18 runs for each
            // text.
            for (const size_t chunk : {size_t(1), size_t(7), size_t(1) << 20}) {
                SCOPED_TRACE(fmt::format("case {} window {} chunk {}", read, window, chunk));
                size_t at = 0;
                // Copies the smallest of what was asked for, the chunk and what is left. Once the
                // text is used up this gives 0, the sign for its end.
                const PropertiesIO::detail::TextFeed feed = [&](char *to, size_t size) {
                    const size_t n = std::min({size, chunk, text.size() - at});
                    std::memcpy(to, text.data() + at, n);
                    at += n;
                    return ptrdiff_t(n);
                };
                // Names the text in messages and hands out its beginning up to a given length,
                // independently of how far the feed has advanced.
                const PropertiesIO::detail::Source source{
                    "<string>", [&](size_t limit) { return text.substr(0, limit); }};
                const auto windowed
                    = PropertiesIO::detail::readXml(feed, text.size(), source, window);
                // Must come first: the tree or the error is only looked at below once both sides
                // are known to have the same kind of result.
                ASSERT_EQ(bool(windowed), bool(whole));
                if (whole) {
                    EXPECT_EQ(*windowed, *whole);
                    EXPECT_EQ(PropertiesIO::saveToString(*windowed),
                              PropertiesIO::saveToString(*whole));
                } else {
                    // Compares the errors as a whole, so position and wording may not depend on
                    // the window either.
                    EXPECT_EQ(windowed.error(), whole.error());
                }
            }
        }
        ++read;
    }
}

// A read that fails halfway is an error of reading, not of the text.
TEST(PropertiesIO, WindowedReadReportsAFailedRead)
{
    const std::string text = PropertiesIO::saveToString(everyTypeTree());
    size_t at = 0;
    // Serves 100 bytes at a time up to the middle of the text, then fails the way read() does,
    // with -1 and errno set. The return type is spelled out because the two return statements have
    // different types.
    const PropertiesIO::detail::TextFeed feed = [&](char *to, size_t size) -> ptrdiff_t {
        if (at >= text.size() / 2) {
            errno = EIO;
            return -1;
        }
        const size_t n = std::min<size_t>(size, 100);
        std::memcpy(to, text.data() + at, n);
        at += n;
        return ptrdiff_t(n);
    };
    const auto read = PropertiesIO::detail::readXml(feed, text.size(), {"tree.xml", {}}, 256);
    ASSERT_FALSE(read);
    // If the reader took the failure for the end of the text, this would be a FileFormat error
    // about truncated data.
    EXPECT_EQ(read.error().code, Error::Code::Io);
    // The reason comes from errno, so the reader has to use its value before another call can
    // overwrite it.
    EXPECT_EQ(read.error().message,
              fmt::format("tree.xml: cannot read file ({})", std::strerror(EIO)));
}

TEST(PropertiesIO, LargeTreeIsSavedWithoutBuildingItsWholeText)
{
    // The text goes to the file as it is written: a tree of 40 MB of text is saved by a process
    // that cannot map 16 MiB more, and the file holds exactly the text saveToString gives.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    Properties tree("root");
    Properties *records = tree.addSubProperties("records");
    // Each path is padded to 300 digits, so 100000 records give well over 32 MiB of text. Every
    // seventh note needs escaping and the others are empty, which takes the writer through both
    // ways.
    for (int i = 0; i < 100000; ++i) {
        Properties *r = records->addSubProperties("record");
        r->setParam("id", i);
        r->setParam("path", fmt::format("/data/{:0>300}", i));
        r->setParam("note", std::string(i % 7 == 0 ? "a <b> & \"c\"" : ""));
    }
    // The child is a fresh run of this test (memory freed by earlier tests would loosen the
    // limit); it finds the file to write through the environment.
    constexpr const char *kPathVariable = "QVX_PROPERTIES_TEST_SAVE_PATH";
    std::optional<Testing::TemporaryDirectory> dir;
    // Only the parent creates the folder and sets the variable. The child finds it set, writes to
    // that path and leaves the folder to the parent; the tree above is built in both processes.
    if (!std::getenv(kPathVariable)) {
        dir.emplace();
        ::setenv(kPathVariable, dir->file("tree.xml").c_str(), 1);
    }
    const std::string path = std::getenv(kPathVariable);
    const auto saveUnderLimit = [&] {
        // The tree is already part of what is mapped, so the 16 MiB are for saving alone, less
        // than half of the text that is written.
        const rlimit limit{Testing::mappedBytes() + (size_t(16) << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        try {
            // Exit code 0 is a completed save, 1 a refused one, 2 a limit that could not be set
            // and 3 memory running out.
            std::_Exit(PropertiesIO::saveToXML(tree, path) ? 0 : 1);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "out of memory\n");
            std::_Exit(3);
        }
    };
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(saveUnderLimit(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    ::unsetenv(kPathVariable);
    // Reached only in the parent, as the child ends inside EXPECT_EXIT. The folder is needed below
    // to count its files.
    ASSERT_TRUE(dir.has_value());

    const std::string text = PropertiesIO::saveToString(tree);
    // Makes sure that the test means something: the text must be more than twice the 16 MiB the
    // child was allowed.
    ASSERT_GT(text.size(), size_t(32) << 20);
    EXPECT_TRUE(Testing::readFileBytes(path) == text) << "the streamed file differs";
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir->path()))
        ++entries;
    // The only entry is tree.xml itself.
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST(PropertiesIO, HugeNumbersAreKeptAsTextNotTrusted)
{
    auto p = PropertiesIO::loadFromString(
        "<properties><param name='n' type='int'>99999999999999999999999999</param>"
        "<param name='d' type='double'>1e99999</param></properties>");
    ASSERT_TRUE(p);
    int n = 5;
    // This overload takes a variable and reports whether the conversion worked. The text does not
    // fit an int, so the answer is false instead of a wrapped number.
    EXPECT_FALSE(p->param("n", n));
    // A decimal too large for a double reads as infinity here, whereas the JSON reader refuses
    // 1e999999 as out of range.
    EXPECT_EQ(p->param("d", 0.0), std::numeric_limits<double>::infinity());
    auto j = PropertiesIO::loadFromString(R"({"n": 123456789012345678901234567890})",
                                          PropertiesIO::JSON);
    ASSERT_TRUE(j);
    // Thirty digits fit no 64-bit integer, so the number is read as the nearest double and loses
    // its last digits.
    EXPECT_EQ(j->param("n", 0.0), 123456789012345678901234567890.0);
}

TEST(PropertiesIO, FailedWriteLeavesTheOldFileUntouched)
{
    Testing::TemporaryDirectory dir;
    Properties tree = everyTypeTree();

    // The target is an existing folder: nothing in it may change.
    const std::string folder = dir.file("project.xml");
    // A folder that holds a file takes the target's place, so replacing the target cannot succeed
    // and must not empty the folder either.
    fs::create_directory(folder);
    Testing::writeFileBytes(folder + "/keep", "old");
    EXPECT_FALSE(PropertiesIO::saveToXML(tree, folder));
    EXPECT_FALSE(PropertiesIO::saveToJSON(tree, folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Testing::readFileBytes(folder + "/keep"), "old");

    // The parent is a regular file.
    const std::string parent = dir.file("parent");
    Testing::writeFileBytes(parent, "old");
    EXPECT_FALSE(PropertiesIO::saveToXML(tree, parent + "/child.xml"));
    EXPECT_EQ(Testing::readFileBytes(parent), "old");

    // A tree that cannot be written (a name that is not UTF-8) leaves the old file as well.
    const std::string file = dir.file("tree.xml");
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, file));
    const std::string before = Testing::readFileBytes(file);
    // Values can fall back to base64 but names cannot, so this one param makes the whole tree
    // impossible to write. The string form reports that as an empty text.
    tree.setParam("\xff", 1);
    EXPECT_EQ(PropertiesIO::saveToString(tree), "");
    EXPECT_FALSE(PropertiesIO::saveToXML(tree, file));
    // The fault lies in the last param, after much of the text could have been produced, so a
    // writer that opened the target directly would have damaged the old file by then.
    EXPECT_EQ(Testing::readFileBytes(file), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path()))
        ++entries;
    // The three entries are the folder project.xml, the file "parent" and tree.xml.
    EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace Quarvex

// Readers look repeated names up directly for the first params of a node and through a hash
// after that; both paths must replace the earlier value in place.
TEST(PropertiesIO, ParamsAsTheWriterSpellsThemReadAsAnyOtherSpelling)
{
    // The writer's own spelling of a param is read by a shortcut; the same param spelled
    // otherwise (attributes swapped, which the shortcut never takes) must give the same tree,
    // whatever the value holds.
    const std::string values[] = {
        "",
        "1",
        "  ",
        "a b\tc\nd",
        "x&amp;y&lt;z&#65;",
        "line\r\nend",
        "\xc3\xbc"
        "ber",
        "del\x7f",
        std::string(63, 'v'),
        std::string(64, 'v'),
        std::string(65, 'v'),
        "<![CDATA[c<d]]>",
        "a<!--c-->b",
        "<item>i</item>",
        "<item></item><item> </item><item>a&amp;b</item><item>" + std::string(70, 'i') + "</item>",
    };
    // A plain name, one with a reference, one beyond ASCII, a very long one and an empty one: each
    // stresses the reading of the name attribute in another way.
    const std::string names[] = {"n", "a&amp;b", "\xc3\xa4", std::string(300, 'n'), ""};
    for (const std::string &name : names) {
        for (const std::string &value : values) {
            for (const char *type : {"string", "list:string"}) {
                SCOPED_TRACE(name + " / " + value + " / " + type);
                const auto xml = [&](const std::string &attributes) {
                    return "<properties name=\"r\"><block name=\"b\">\n  <param " + attributes + ">"
                           + value + "</param>\n  <param " + attributes
                           + "/>\n</block></properties>";
                };
                // Name before type is the order the writer uses. The second document differs only
                // in having the two attributes swapped.
                const auto shortcut = Quarvex::PropertiesIO::parseString(
                    xml("name=\"" + name + "\" type=\"" + type + "\""));
                const auto general = Quarvex::PropertiesIO::parseString(
                    xml("type=\"" + std::string(type) + "\" name=\"" + name + "\""));
                ASSERT_TRUE(general) << general.error().message;
                ASSERT_TRUE(shortcut) << shortcut.error().message;
                EXPECT_EQ(*shortcut, *general);
            }
        }
    }

    // Errors inside what the shortcut reads are reported where the general way reports them.
    const std::pair<std::string, std::string> bad[] = {
        {"<properties><param name=\"a\xff\" type=\"int\">1</param></properties>", "1:27"},
        {"<properties><param name=\"a\" type=\"int\">1\xc3</param></properties>", "1:41"},
        {std::string("<properties><param name=\"a\" type=\"int\">1\0</param></properties>", 62),
         "1:41"},
        {"<properties><param name=\"a\" type=\"int\">1</para", "1:46"},
        {"<properties><param name=\"a\" type=\"int\">1</param", "1:47"},
        {"<properties><param name=\"a\" type=\"l\"><item>x\xff</item></param></properties>",
         "1:45"},
        {"<properties><param name=\"a\" type=\"l\"><item>x</ite></param></properties>", "1:45"},
    };
    // The columns can be counted out. The root tag takes 12 characters and <param name="a another
    // 14, so the bad byte after them is at column 27. With the type attribute the opening tag ends
    // at column 39, the digit is at 40 and the bad byte after it at 41.
    for (const auto &[text, where] : bad) {
        SCOPED_TRACE(text);
        const auto read = Quarvex::PropertiesIO::parseString(text);
        ASSERT_FALSE(read);
        // The colon after the column is part of the search, so "1:4" could not pass for "1:41".
        EXPECT_EQ(read.error().message.rfind("<string>:" + where + ":", 0), 0u)
            << read.error().message;
    }
}

TEST(PropertiesIO, RepeatedParamReplacesEarlierValueInPlace)
{
    std::string xml = R"(<properties name="">)";
    for (int i = 0; i < 12; ++i)
        xml += fmt::format(R"(<param name="p{}" type="int">{}</param>)", i, i);
    // Repeats one name from near the front and one from near the end of the twelve, so that both
    // ways of looking up a name are used.
    xml += R"(<param name="p2" type="int">102</param>)";
    xml += R"(<param name="p10" type="int">110</param>)";
    xml += "</properties>";

    std::optional<Quarvex::Properties> tree
        = Quarvex::PropertiesIO::loadFromString(xml, Quarvex::PropertiesIO::XML);
    ASSERT_TRUE(tree);
    // Fourteen params were written, and the two repeats must not add entries of their own.
    ASSERT_EQ(tree->params().size(), 12u);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tree->params()[size_t(i)].name(), fmt::format("p{}", i));
        // Only p2 and p10 take their later values, 102 and 110. The others still equal their
        // index, and all of them keep their position.
        const int expected = i == 2 ? 102 : i == 10 ? 110 : i;
        EXPECT_EQ(tree->param(fmt::format("p{}", i), -1), expected);
    }
}

// A document of "record" blocks, each holding int params of the given names and values in that
// order, read back.
std::optional<Quarvex::Properties>
readRecords(const std::vector<std::vector<std::pair<std::string, int>>> &records)
{
    std::string xml = R"(<properties name="">)";
    for (const auto &record : records) {
        xml += R"(<block name="record">)";
        for (const auto &[name, value] : record)
            xml += fmt::format(R"(<param name="{}" type="int">{}</param>)", name, value);
        xml += "</block>";
    }
    xml += "</properties>";
    // An empty result means that the text was refused, so callers check it before they use the
    // tree.
    return Quarvex::PropertiesIO::loadFromString(xml, Quarvex::PropertiesIO::XML);
}

// The lookup of repeated names is kept from one node to the next: alike sibling records, one
// longer than the others, must each keep their own params, and only a name repeated within one
// node replaces a value.
TEST(PropertiesIO, AlikeRecordsKeepTheirOwnParams)
{
    // A long record between shorter ones would show entries left over in a lookup that is reused.
    // The last record is as long as the second and uses the same names, so a stale entry would
    // send its values to the wrong place.
    const size_t counts[] = {12, 40, 9, 40};
    std::vector<std::vector<std::pair<std::string, int>>> document(std::size(counts));
    for (size_t b = 0; b < std::size(counts); ++b) {
        // The value tells where it came from: param 5 of record 2 holds 2005, so a value that ends
        // up in another record stands out.
        for (size_t i = 0; i < counts[b]; ++i)
            document[b].emplace_back(fmt::format("p{}", i), int(b * 1000 + i));
        // Only the second record repeats names, one early and one late, and the new values 7 and 8
        // cannot be mistaken for any index.
        if (b == 1)
            document[b].insert(document[b].end(), {{"p3", 7}, {"p30", 8}});
    }
    const std::optional<Quarvex::Properties> tree = readRecords(document);
    ASSERT_TRUE(tree);
    const auto records = tree->subPropertiesList("record");
    ASSERT_EQ(records.size(), std::size(counts));
    for (size_t b = 0; b < std::size(counts); ++b) {
        SCOPED_TRACE(b);
        // For the second record 42 params were written and 40 must remain.
        ASSERT_EQ(records[b]->params().size(), counts[b]);
        for (size_t i = 0; i < counts[b]; ++i) {
            // In the last record p3 and p30 must still be 3003 and 3030, untouched by the
            // replacement in the second.
            const int expected = b == 1 && i == 3 ? 7 : b == 1 && i == 30 ? 8 : int(b * 1000 + i);
            EXPECT_EQ(records[b]->params()[i].name(), fmt::format("p{}", i));
            EXPECT_EQ(records[b]->param(fmt::format("p{}", i), -1), expected);
        }
    }
}

// Blocks of one name whose params come in the order of the first such block are read without
// a lookup of repeated names; blocks that leave that order, go past it or repeat a name within
// it must still have a repeated name replace the earlier value in place.
TEST(PropertiesIO, RecordsThatLeaveTheirSiblingsOrderKeepRepeatedNamesUnique)
{
    // Gives the names from the first number up to but not including the second, so range(0, 3) is
    // p0, p1, p2.
    const auto range = [](int from, int to) {
        std::vector<std::string> names;
        for (int i = from; i < to; ++i)
            names.push_back(fmt::format("p{}", i));
        return names;
    };
    // The first list is taken by value and extended, so the caller's list is left alone.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The first record sets the order the later ones are compared with.
    const std::vector<std::vector<std::string>> records = {
        range(0, 12),
        range(0, 12),                                   // the same order
        join(range(0, 3), {"p0"}),                      // a repeat early, where p3 was
        join(range(0, 10), {"q", "p3", "p11"}),         // leaves the order, then repeats
        join(range(0, 12), {"p12", "p13", "p5"}),       // goes past it, then repeats
        join(range(0, 9), {"p1", "p9", "p10", "p11"}),  // a repeat right past the first few
        {"p1", "p0", "p1"},                             // another order from the start
        {"p0", "p5", "p1", "p2", "p3", "p4", "p5"},     // a name from further on, then back
        join(range(0, 12), {"p11", "p0"}),              // the whole order, then repeats
        range(0, 12),                                   // and the same order once more
    };
    // Numbers each value by record and position, so a repeated name gets a new value at each
    // occurrence and the result shows which of them was kept.
    std::vector<std::vector<std::pair<std::string, int>>> document(records.size());
    for (size_t r = 0; r < records.size(); ++r)
        for (size_t i = 0; i < records[r].size(); ++i)
            document[r].emplace_back(records[r][i], int(r * 1000 + i));
    const std::optional<Quarvex::Properties> tree = readRecords(document);
    ASSERT_TRUE(tree);
    const auto blocks = tree->subPropertiesList("record");
    ASSERT_EQ(blocks.size(), records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE(r);
        // A name keeps the place it first took and the value it was given last.
        std::vector<std::pair<std::string, int>> expected;
        // Works out the expected params by plain search, without any of the reader's shortcuts.
        // The third record, p0 p1 p2 p0, carries 2000 to 2003 and leaves three params: p0 with
        // 2003, then p1 with 2001 and p2 with 2002.
        for (size_t i = 0; i < records[r].size(); ++i) {
            const int value = int(r * 1000 + i);
            auto it = std::find_if(expected.begin(), expected.end(),
                                   [&](const auto &e) { return e.first == records[r][i]; });
            if (it == expected.end())
                expected.emplace_back(records[r][i], value);
            else
                it->second = value;
        }
        // Checked before the loop so that an index into the params stays in range. A repeat that
        // was appended by mistake would show here as one param too many.
        ASSERT_EQ(blocks[r]->params().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // Names are compared by position and values by lookup, so both the order of the params
            // and the search by name are covered.
            EXPECT_EQ(blocks[r]->params()[i].name(), expected[i].first);
            EXPECT_EQ(blocks[r]->param(expected[i].first, -1), expected[i].second);
        }
    }
}
