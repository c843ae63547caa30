#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "socket/QORSocketAddress.h"
#include "socket/SoapSocket.h"
#include "support/LoopbackPair.h"
#include "support/Raised.h"

namespace {

constexpr char kModule[] = "TOV_Crypto_Interface";
std::string const kModules = POSTWIRE_TEST_MODULES "/";

std::string asText(QORSocketAddress& module, unsigned long index) {
    sockaddr_storage address;
    std::memset(&address, 0x55, sizeof address);
    int const found = module.TOV_GetAddress(index, &address);
    if (address.ss_family == 0xFFFF) return found == 0 ? "none" : "none, but found";
    char text[32];
    return module.TOV_GetAddressAsText(&address, text, sizeof text) == 0 ? text : "no text";
}

// What the entry points give for a host and port, or for a URI; the status behind it.
std::string resolved(std::string host, int port, int flags) {
    QORSocketAddress module(kModule);
    unsigned long status = 7;
    module.TOV_ResolveAddress(host.data(), static_cast<unsigned short>(port), flags, &status);
    return asText(module, 0) + ", " + asText(module, 1) + ", " + std::to_string(status);
}
std::string resolvedFromURI(std::string uri) {
    QORSocketAddress module(kModule);
    unsigned long status = 7;
    module.TOV_ResolveAddressFromURI(uri.data(), 0, &status);
    return asText(module, 0);
}

// The record of the module for tests, since it was last asked.
std::string recorded() {
    void* const module =
        dlopen((kModules + "recording/libTOV_Crypto_Interface.so").c_str(), RTLD_LAZY);
    return reinterpret_cast<char const* (*)()>(dlsym(module, "recordedCalls"))();
}

struct ModulePath {
    explicit ModulePath(std::string const& variant) {
        ::setenv("QOR_MODULE_PATH", (kModules + variant).c_str(), 1);
    }
    ~ModulePath() { ::unsetenv("QOR_MODULE_PATH"); }
};

}  // namespace

TEST(QORSocketAddressResolver, GivesIPv4AddressesOfNumbersAndNames) {
    struct {
        char const* host;
        int port, flags;
        char const* expected;
    } const rows[] = {
        {"127.0.0.1", 80, 0, "127.0.0.1:80, none, 0"},
        {"localhost", 65535, 0, "127.0.0.1:65535, none, 0"},
        {"0.0.0.0", 8080, 1, "0.0.0.0:8080, none, 0"},
        {"", 80, 0, "none, none, 1"},
        {"", 80, 1, "none, none, 1"},
        {"::1", 80, 0, "none, none, 1"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(row.expected, resolved(row.host, row.port, row.flags)) << row.host;
    EXPECT_EQ("none, none, 1", resolved(std::string(300, 'x'), 80, 0));
}

TEST(QORSocketAddressResolver, TakesHostAndPortFromAURI) {
    struct {
        char const *uri, *expected;
    } const rows[] = {
        {"http://127.0.0.1:8080/x:1", "127.0.0.1:8080"},
        {"https://localhost?a@b", "127.0.0.1:443"},
        {"http://user:secret@127.0.0.1#x", "127.0.0.1:80"},
        {"other://127.0.0.1:/", "127.0.0.1:0"},
        {"127.0.0.1:80", "none"},
        {"http://:80/", "none"},
        {"http://127.0.0.1:65536/", "none"},
        {"http://127.0.0.1:8x/", "none"},
    };
    for (auto const& row : rows) EXPECT_EQ(row.expected, resolvedFromURI(row.uri)) << row.uri;
    EXPECT_EQ("none", resolvedFromURI("http://" + std::string(2000, 'x')));
}

TEST(QORSocketAddressResolver, WritesNoTextThatDoesNotFit) {
    QORSocketAddress module(kModule);
    sockaddr_storage address = SoapSocket::GetIPAddress(std::string("127.0.0.1").data());
    char text[12] = "unchanged";
    EXPECT_EQ(-1, module.TOV_GetAddressAsText(&address, text, 0));
    EXPECT_STREQ("unchanged", text);
    EXPECT_EQ(-1, module.TOV_GetAddressAsText(&address, text, 11));
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, module.TOV_GetAddressAsText(&address, text, 12));
    EXPECT_STREQ("127.0.0.1:0", text);
}

TEST(QORSocketAddressResolver, ServesSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 1; t <= 8; ++t)
        threads.emplace_back([t] {
            std::string const expected = "127.0.0.1:" + std::to_string(t) + ", none, 0";
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(expected, resolved(i % 2 ? "localhost" : "127.0.0.1", t, 0));
        });
    for (std::thread& t : threads) t.join();
}

TEST(QORSocketAddressModule, GivesDefaultsUnlessAllEntryPointsAreThere) {
    sockaddr_storage const zero{};
    for (char const* variant : {"none", "without_TOV_ResolveAddress",
                                "without_TOV_ResolveAddressFromURI", "without_TOV_GetAddress",
                                "without_TOV_GetAddressAsText", "without_TOV_ResolveAddressFree"}) {
        SCOPED_TRACE(variant);
        ModulePath const path(variant);
        QORSocketAddress module(kModule);
        EXPECT_FALSE(module.isOpen());
        EXPECT_EQ(std::string(variant) != "none", module.tryOpen(kModule));
        char host[] = "127.0.0.1";
        unsigned long status = 7;
        EXPECT_EQ(0, module.TOV_ResolveAddress(host, 80, 0, &status));
        EXPECT_EQ(1u, status);
        EXPECT_EQ(0, module.TOV_ResolveAddressFromURI(host, 0, &status));
        EXPECT_EQ(1u, status);
        sockaddr_storage address;
        std::memset(&address, 0x55, sizeof address);
        EXPECT_EQ(0, module.TOV_GetAddress(0, &address));
        EXPECT_EQ(0, std::memcmp(&zero, &address, sizeof zero));
        EXPECT_EQ(-1, module.TOV_GetAddressAsText(&address, host, sizeof host));
        module.close();

        SoapSocket client;
        SoapServerSocket server;
        std::string const noFamily = std::string("1001 ") + std::strerror(EAFNOSUPPORT);
        EXPECT_EQ(noFamily, socketFailure([&] { client.Open(80); }));
        EXPECT_EQ(noFamily, socketFailure([&] { server.Open(0); }));
    }
}

TEST(QORSocketAddressModule, IsAskedOnceAndReleasesWhatItResolved) {
    ModulePath const path("recording");
    char known[] = "known", unknown[] = "nowhere";
    unsigned long status = 0;
    QORSocketAddress(kModule).close();
    EXPECT_EQ("", recorded());
    {
        QORSocketAddress module(kModule);
        EXPECT_EQ(17, module.TOV_ResolveAddress(known, 80, 5, &status));
        sockaddr_storage address;
        EXPECT_EQ(19, module.TOV_GetAddress(3, &address));
        EXPECT_EQ(32, module.TOV_GetAddressAsText(&address, known, 32));
    }
    EXPECT_EQ("resolve known flags 5 status 1; get 3; free; ", recorded());
    {
        QORSocketAddress module(kModule);
        EXPECT_EQ(18, module.TOV_ResolveAddressFromURI(known, 2, &status));
        module.close();
        EXPECT_FALSE(module.isOpen());
    }
    EXPECT_EQ("resolve known flags 2 status 1; free; ", recorded());

    SoapServerSocket server;
    server.Open(0);
    EXPECT_EQ("resolve 0.0.0.0 flags 1 status 1; get 0; free; ", recorded());
    SoapSocket client;
    client.SetServerHostInfo(known);
    client.Open(server.m_boundPort);
    EXPECT_EQ("resolve known flags 0 status 1; get 0; free; ", recorded());
    client.Close();
    client.SetServerHostInfo(unknown);
    EXPECT_EQ("SoapSocket::Open(1)", raisedText([&] { client.Open(server.m_boundPort); }));
    EXPECT_EQ("resolve nowhere flags 0 status 1; get 0; free; ", recorded());
    EXPECT_EQ(0xFFFF, SoapSocket::GetIPAddress(unknown).ss_family);
    EXPECT_EQ("resolve nowhere flags 0 status 1; get 0; free; ", recorded());
}
