// The trace sink: with TBXTRACE naming a file every event is appended as one redacted line, without
// it nothing is written, and a payment's results, messages and store files are the same either way.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "payment_steps.h"
#include "sandbox_fixture.h"
#include "tbxapp.h"
#include "tbxtrace.h"

using namespace setuptest;

namespace {

TEST(TraceRedact, HidesSecretsAndKeepsTheRest)
{
    const std::string sig(128, 'a');
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"http://u:pw@127.0.0.1:8080/x?y", "http://[redacted]@127.0.0.1:8080/x?y"},
        {"https://user@host/p then http://h2/", "https://[redacted]@host/p then http://h2/"},
        {"PASSWORD=Pq7mWz2L&USER=e4", "PASSWORD=[redacted]&USER=e4"},
        {"<TBX PROXYPASSWORD=\"a b\" HOST=\"h\"/>", "<TBX PROXYPASSWORD=\"[redacted]\" HOST=\"h\"/>"},
        {"SIGNATURE: " + sig, "SIGNATURE: [redacted]"},
        {"data " + sig + " end", "data [redacted] end"},
        {"Authorization: Basic ZTQwOlBx", "Authorization: Basic [redacted]"},
        {"k -----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY----- ok", "k [redacted] ok"},
        // Not secrets: order numbers (32 hex digits), codes, key identifiers, store paths.
        {"ID=0123456789abcdef0123456789abcdef", "ID=0123456789abcdef0123456789abcdef"},
        {"error 80040213 KEYID=1-00ff00ff00ff00ff /tmp/store",
         "error 80040213 KEYID=1-00ff00ff00ff00ff /tmp/store"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, TBX_TraceRedact(c.in)) << c.in;
}

// Every file below `dir` with its permission bits: what a payment leaves in a store, apart from
// what differs from run to run (the contents, the merchant's new key identifier "0-...").
std::set<std::string> Layout(const std::string& dir)
{
    std::set<std::string> out;
    for (const std::string& name : ListDir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::ostringstream entry;
        entry << (name.compare(0, 2, "0-") == 0 ? "<merchant key>" : name) << " " << std::oct
              << (st.st_mode & 07777);
        out.insert(entry.str());
        if (S_ISDIR(st.st_mode))
            for (const std::string& inner : Layout(path))
                out.insert(name + "/" + inner);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Host.Start()) << "kestrum-sandbox did not start"; }
    void TearDown() override
    {
        ::unsetenv("TBXTRACE");
        EXPECT_EQ(0, m_Host.Stop());
    }

    // A payment, then an open of a store behind a URL with credentials that nobody answers.
    std::vector<std::string> Run(const std::string& store)
    {
        std::vector<std::string> out = RunPayment(m_Host, store, true, "1560");
        void* factory = CreateMessageFactory();
        void* offer = nullptr;
        long r = MessageFactory_Open(factory, "http://merchant:Zx81Secret@127.0.0.1:1/store");
        if (r == TBX_OK)
            r = MessageFactory_CreatePayInit(factory, &offer);
        out.push_back(std::to_string(r) + " " + LastErrorMessage());
        DestroyMessageObject(offer);
        DestroyMessageFactory(factory);
        return out;
    }

    Sandbox m_Host;
    TempDir m_Dir;
};

TEST_F(TraceTest, SinkWritesRedactedLinesAndChangesNothing)
{
    const std::string trace = m_Dir.path() + "/trace.log";
    ::unsetenv("TBXTRACE");
    const std::vector<std::string> plain = Run(m_Dir.path() + "/plain");
    EXPECT_FALSE(Exists(trace));

    ::setenv("TBXTRACE", trace.c_str(), 1);
    const std::vector<std::string> traced = Run(m_Dir.path() + "/traced");
    ::unsetenv("TBXTRACE");

    std::vector<std::string> expected = ExpectedPayment(true, "1560");
    ASSERT_EQ(expected, std::vector<std::string>(plain.begin(), plain.end() - 1));
    EXPECT_EQ(plain, traced);
    EXPECT_EQ(Layout(m_Dir.path() + "/plain"), Layout(m_Dir.path() + "/traced"));

    const std::string text = FileText(trace);
    const std::regex form("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\\t[A-Z ]+\\t[0-9a-f]{8}"
                          "\\t[A-Za-z]+:\\d+\\t[^\\t]*");
    std::set<std::string> tags;
    for (const std::string& line : Lines(text)) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        tags.insert(line.substr(28, line.find('\t', 28) - 28));
    }
    for (const char* tag : {"OPEN CONTEXT", "START RECONFIGURE", "IMPORT", "PUBLISH", "UPDATE",
                            "RECONFIGURE OK", "URL OPEN", "LOG", "EXCEPTION"})
        EXPECT_EQ(1u, tags.count(tag)) << tag << " missing from\n" << text;
    EXPECT_NE(std::string::npos, text.find("\t80040213\t")) << "the refused second capture";
    EXPECT_NE(std::string::npos, text.find("already captured"));

    // No password, no credentials, no signature or key material.
    for (const char* secret : {kPassword, "Zx81Secret", "merchant:", "PRIVATE", "BEGIN"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    EXPECT_FALSE(std::regex_search(text, std::regex("[0-9a-fA-F]{64}")));
}

}  // namespace
