// The trace sink: with TBXTRACE naming a file every event is appended as one redacted line, without
// it nothing is written, and a payment's results, messages and store files are the same either way.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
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

bool All(const std::string& s, const char* allowed)
{
  return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// "<time>\t<TAG>\t<8 hex digits>\t<source>:<line>\t<text>", the time as
// 2026-12-08T10:01:29.764132Z; the tag, empty when the line has another form.
std::string TagOf(const std::string& line)
{
  std::vector<std::string> field;
  size_t from = 0;
  for (size_t tab; field.size() < 4 && (tab = line.find('\t', from)) != std::string::npos;
       from = tab + 1)
    field.push_back(line.substr(from, tab - from));
  const std::string& t = field.size() == 4 ? field[0] : line;
  const bool timeOk = t.size() == 27 && t[4] == '-' && t[7] == '-' && t[10] == 'T' &&
                      t[13] == ':' && t[16] == ':' && t[19] == '.' && t[26] == 'Z';
  const size_t colon = field.size() == 4 ? field[3].find(':') : std::string::npos;
  if (!timeOk || !All(field[1], "ABCDEFGHIJKLMNOPQRSTUVWXYZ ") || field[2].size() != 8 ||
      !All(field[2], "0123456789abcdef") || colon == std::string::npos ||
      !All(field[3].substr(colon + 1), "0123456789") || line.find('\t', from) != std::string::npos)
    return std::string();
  return field[1];
}

bool HasLongHex(const std::string& text)
{
  size_t run = 0;
  for (char c : text) {
    run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run >= 64)
      return true;
  }
  return false;
}

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class TraceTest : public ::testing::Test
{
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
  std::set<std::string> tags;
  for (const std::string& line : Lines(text)) {
    tags.insert(TagOf(line));
    EXPECT_NE("", TagOf(line)) << line;
  }
  for (const char* tag : {"OPEN CONTEXT", "START RECONFIGURE", "IMPORT", "PUBLISH", "UPDATE",
                          "RECONFIGURE OK", "URL OPEN", "LOG", "EXCEPTION"})
    EXPECT_EQ(1u, tags.count(tag)) << tag << " missing from\n" << text;
  EXPECT_NE(std::string::npos, text.find("\t80040213\t")) << "the refused second capture";
  EXPECT_NE(std::string::npos, text.find("already captured"));

  // No password, no credentials, no signature or key material.
  for (const char* secret : {kPassword, "Zx81Secret", "merchant:", "PRIVATE", "BEGIN"})
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  EXPECT_FALSE(HasLongHex(text));
}

}  // namespace
