/*
 * Checks that server information is fetched over HTTPS only from a server whose certificate is in
 * the bundle named by CURL_CA_BUNDLE. A global environment makes two self-signed certificates and
 * puts the first into that variable before the tests run. One test serves with the first
 * certificate and expects an answer, the other serves with the second and expects the connection
 * to fail.
 */
#include "NetworkTestSupport.h"
#include "network/ServerInfo.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::LoopbackHttpServer;
using Quarvex::Testing::TemporaryDirectory;

// The bundle is read once per process, at its first request: this whole binary trusts one
// self-signed certificate, made before any test runs.
class TrustedCertificate : public ::testing::Environment
{
public:
    static const LoopbackHttpServer::TlsFiles &trusted() { return s_trusted; }
    static const LoopbackHttpServer::TlsFiles &untrusted() { return s_untrusted; }

    void SetUp() override
    {
        m_trustedDir = std::make_unique<TemporaryDirectory>("qvx-tls");
        m_untrustedDir = std::make_unique<TemporaryDirectory>("qvx-tls");
        s_trusted = Quarvex::Testing::makeSelfSignedCertificate(m_trustedDir->path());
        s_untrusted = Quarvex::Testing::makeSelfSignedCertificate(m_untrustedDir->path());
        ::setenv("CURL_CA_BUNDLE", s_trusted.certificatePath.c_str(), 1);
    }
    void TearDown() override
    {
        m_trustedDir.reset();
        m_untrustedDir.reset();
    }

private:
    // These own the folders the certificate files are written to, so they are kept until the last
    // test has run.
    std::unique_ptr<TemporaryDirectory> m_trustedDir;
    std::unique_ptr<TemporaryDirectory> m_untrustedDir;
    static inline LoopbackHttpServer::TlsFiles s_trusted;
    static inline LoopbackHttpServer::TlsFiles s_untrusted;
};

// Registered during static initialisation, before the tests are started. GoogleTest takes
// ownership of the object, so it is not deleted here.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new TrustedCertificate);

using HttpsTest = Testing::NetworkTest;

TEST_F(HttpsTest, TrustsTheBundleFromCurlCaBundle)
{
    FakeAnnotationServer server(TrustedCertificate::trusted());
    // rfind from position 0 matches only a prefix; this makes sure the test does not pass over
    // plain HTTP.
    ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);

    const auto info = getServerInfo(Filesystem::Url(server.baseUrl()));

    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Vindra Server");
}

TEST_F(HttpsTest, RefusesACertificateOutsideTheBundle)
{
    FakeAnnotationServer server(TrustedCertificate::untrusted());

    const auto info = getServerInfo(Filesystem::Url(server.baseUrl()));

    ASSERT_FALSE(info);
    // The 500 does not come from the server: its request count of 0 shows that the connection was
    // given up before a request reached it.
    EXPECT_EQ(info.error().status, 500);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace Quarvex::Network
