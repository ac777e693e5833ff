#include <Quarvex/Core/Url.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Quarvex::Filesystem::Url;

namespace {

struct ParseCase
{
    const char *name;
    std::string text;
    bool valid;
    std::string scheme;
    std::string userInfo;
    std::string host;
    std::optional<int> port;
    std::string path;
    std::string query;
    std::string fragment;
};

ParseCase invalid(const char *name, std::string text)
{
    return ParseCase{name, std::move(text), false, "", "", "", std::nullopt, "", "", ""};
}

class UrlParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(UrlParse, SplitsPartsAndKeepsText)
{
    const ParseCase &c = GetParam();
    const Url url(c.text);
    EXPECT_EQ(url.isValid(), c.valid);
    EXPECT_EQ(url.string(), c.text);
    if (!c.valid)
        return;
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.userInfo(), c.userInfo);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    ::testing::Values(ParseCase{"http_full", "http://u:p@example.org:8080/a/b?x=1&y#frag", true,
                                "http", "u:p", "example.org", 8080, "/a/b", "x=1&y", "frag"},
                      ParseCase{"https_no_path", "https://server.example", true, "https", "",
                                "server.example", std::nullopt, "", "", ""},
                      ParseCase{"ipv6_with_port", "http://[::1]:9000/api", true, "http", "",
                                "[::1]", 9000, "/api", "", ""},
                      ParseCase{"at_in_password_last_at_wins", "https://a@b:c@host/x", true,
                                "https", "a@b:c", "host", std::nullopt, "/x", "", ""},
                      ParseCase{"file_three_slashes", "file:///data/My%20Images/ct.nii", true,
                                "file", "", "", std::nullopt, "/data/My%20Images/ct.nii", "", ""},
                      ParseCase{"file_with_series_query", "file:///folder?series=1.2.3&recursive=1",
                                true, "file", "", "", std::nullopt, "/folder",
                                "series=1.2.3&recursive=1", ""},
                      ParseCase{"own_scheme_without_authority",
                                "quarvexvindra:open-project?project=%2Fdata%2Fp1&dataset=42", true,
                                "quarvexvindra", "", "", std::nullopt, "open-project",
                                "project=%2Fdata%2Fp1&dataset=42", ""},
                      ParseCase{"plain_absolute_path_with_blank_and_colon", "/data/scan 2:3/ct.nii",
                                true, "", "", "", std::nullopt, "/data/scan 2:3/ct.nii", "", ""},
                      ParseCase{"relative_path_with_colon_not_a_scheme", "my file:x/y", true, "",
                                "", "", std::nullopt, "my file:x/y", "", ""},
                      ParseCase{"utf8_path", "/home/ü/ß.nii", true, "", "", "", std::nullopt,
                                "/home/ü/ß.nii", "", ""},
                      ParseCase{"literal_percent_in_path", "/data/100%/x", true, "", "", "",
                                std::nullopt, "/data/100%/x", "", ""},
                      ParseCase{"empty_port_is_no_port", "http://h:/x", true, "http", "", "h",
                                std::nullopt, "/x", "", ""},
                      invalid("empty_text", ""), invalid("port_not_numeric", "http://host:abc/x"),
                      invalid("port_too_large", "http://host:65536/"),
                      invalid("port_overflowing_int", "http://host:99999999999999999999/"),
                      invalid("blank_in_host", "http://ho st/x"),
                      invalid("unclosed_ipv6", "http://[::1/x"),
                      invalid("text_after_ipv6", "http://[::1]x:80/"),
                      invalid("newline_injection", "http://host/x\r\nHost: evil"),
                      invalid("nul_byte", std::string("file:///a\0b", 11)),
                      invalid("blank_in_user_info", "http://a b@host/")),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UrlTest, SubqueriesKeepOrderAndKeylessItems)
{
    const Url url("quarvexvindra:annotate?image=a&flag&&seg=b=c&image=d&");
    const std::vector<Url::Subquery> expected
        = {{"image", "a"}, {"", "flag"}, {"seg", "b=c"}, {"image", "d"}};
    EXPECT_EQ(url.subqueries(), expected);
    EXPECT_TRUE(url.hasSubquery("seg"));
    EXPECT_FALSE(url.hasSubquery("segmentation"));
}

TEST(UrlTest, ComponentsWithoutAuthorityWriteNoSlashes)
{
    Url link("quarvexvindra", "", "open-project", "", "");
    link.appendSubquery("project", Url::percentEncoded("/home/u/p1", "!#$%&*+,;=?@[]:/"));
    link.appendSubquery("dataset", "42");
    EXPECT_EQ(link.string(), "quarvexvindra:open-project?project=%2Fhome%2Fu%2Fp1&dataset=42");
    EXPECT_TRUE(link.isValid());
    // The written text parses back to the same parts.
    const Url parsed(link.string());
    EXPECT_EQ(parsed.scheme(), "quarvexvindra");
    EXPECT_EQ(parsed.path(), "open-project");
    EXPECT_EQ(parsed.subqueries(), link.subqueries());

    const Url withAuthority("https", "u@h:8443", "api", "a=1", "top");
    EXPECT_EQ(withAuthority.string(), "https://u@h:8443/api?a=1#top");
    EXPECT_EQ(withAuthority.port(), 8443);
    EXPECT_FALSE(Url("http", "h/x", "", "", "").isValid());
}

TEST(UrlTest, SettersRebuildTheText)
{
    // Reducing a project address to its server keeps scheme, host and port only.
    Url server("https://user:secret@example.org:8443/api/v1/projects/7?token=s#x");
    server.setPath("");
    server.setQuery("");
    server.setFragment("");
    server.setUserInfo("");
    EXPECT_EQ(server.string(), "https://example.org:8443");

    Url empty;
    EXPECT_FALSE(empty.isValid());
    empty.setScheme("http");
    empty.setHost("127.0.0.1");
    empty.setPort(5000);
    EXPECT_EQ(empty.string(), "http://127.0.0.1:5000");
    empty.setPath("status");
    EXPECT_EQ(empty.string(), "http://127.0.0.1:5000/status");
    empty.setPort(std::nullopt);
    EXPECT_EQ(empty.string(), "http://127.0.0.1/status");

    Url file("/data/p1");
    file.setScheme("file");
    EXPECT_EQ(file.string(), "file:/data/p1");
    EXPECT_EQ(file.toLocalFile(), "/data/p1");

    Url broken("http://h/x");
    broken.setPort(70000);
    EXPECT_FALSE(broken.isValid());
}

TEST(UrlTest, PercentEncodingRoundTripsEveryReservedCharacter)
{
    const std::string reserved = "!#$%&*+,;=?@[]:/";
    const std::string text = "/d/!#$%&*+,;=?@[]:/ a\tü%41";
    const std::string encoded = Url::percentEncoded(text, reserved);
    // Only escapes, plain printable ASCII and no reserved character are left.
    for (size_t i = 0; i < encoded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(encoded[i]);
        EXPECT_TRUE(byte > 0x20 && byte < 0x7F) << encoded;
        if (encoded[i] == '%') {
            ASSERT_LT(i + 2, encoded.size());
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(encoded[i + 1])));
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(encoded[i + 2])));
            i += 2;
        } else {
            EXPECT_EQ(reserved.find(encoded[i]), std::string::npos) << encoded;
        }
    }
    EXPECT_EQ(Url::percentDecoded(encoded), text);
    EXPECT_EQ(Url::percentEncoded("a-b_c.d~e", reserved), "a-b_c.d~e");
    // Malformed escapes stay as written.
    EXPECT_EQ(Url::percentDecoded("100%"), "100%");
    EXPECT_EQ(Url::percentDecoded("%zz%4"), "%zz%4");
    EXPECT_EQ(Url::percentDecoded("a%2fb%2F"), "a/b/");
}

TEST(UrlTest, LocalFilesRoundTrip)
{
    struct Case
    {
        const char *name;
        std::string path;
        std::string url;
    };
    const Case cases[] = {
        {"absolute", "/data/ct.nii", "file:///data/ct.nii"},
        {"query_and_fragment_characters", "/data/a?b#c.nii", "file:///data/a%3Fb%23c.nii"},
        {"percent_and_blank", "/data/100% x.nii", "file:///data/100%25%20x.nii"},
        {"relative", "rel/x.nii", "file:rel/x.nii"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Url url = Url::fromLocalFile(c.path);
        EXPECT_EQ(url.string(), c.url);
        EXPECT_TRUE(url.isValid());
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(url.toLocalFile(), c.path);
    }
    EXPECT_EQ(Url("/plain/a%20b").toLocalFile(), "/plain/a%20b");
    EXPECT_EQ(Url("FILE://localhost/x").toLocalFile(), "/x");
    EXPECT_EQ(Url("https://h/x").toLocalFile(), "");
    EXPECT_EQ(Url("file://otherhost/x").toLocalFile(), "");
    EXPECT_FALSE(Url("file://otherhost/x").isLocalFile());
}

TEST(UrlTest, EqualityComparesText)
{
    EXPECT_EQ(Url("http://h/x"), Url("http", "h", "/x", "", ""));
    EXPECT_NE(Url("http://h/x"), Url("HTTP://h/x"));
}

TEST(UrlTest, HostileTextNeverThrows)
{
    const std::string tokens[] = {":", "/", "//", "?", "#", "@", "[", "]", "%", "a", "1", "&", "="};
    // Every string of up to four tokens: parsing and all accessors stay well-defined.
    std::vector<std::string> texts{""};
    for (int length = 0; length < 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string &text : texts) {
            for (const std::string &token : tokens)
                longer.push_back(text + token);
        }
        for (const std::string &text : longer) {
            EXPECT_NO_THROW({
                Url url(text);
                (void)url.isValid();
                (void)url.port();
                (void)url.subqueries();
                (void)url.toLocalFile();
                url.setFragment("f");
                (void)Url::percentDecoded(text);
            }) << text;
        }
        texts = std::move(longer);
    }
}

}  // namespace
