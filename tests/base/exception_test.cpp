// The exception every layer raises, how its message is composed, and the trace texts' redaction.
#include "tbxerr.h"
#include "tbxtrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class ScopedEnv
{
public:
  ScopedEnv(const char* name, const char* value) : m_name(name)
  {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had)
      m_old = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv()
  {
    if (m_had)
      setenv(m_name, m_old.c_str(), 1);
    else
      unsetenv(m_name);
  }

private:
  const char* m_name;
  bool m_had = false;
  std::string m_old;
};

TEST(Exception, ComposedMessage)
{
  ScopedEnv env("TBXDEBUG", nullptr);
  EXPECT_STREQ(
      TBX_Exception(TBX_E_MISSING_SIGNATURE, MvString(""), "tbxctx", 722).m_Message.c_str(),
      "missing signature");
  EXPECT_STREQ(TBX_Exception(TBX_E_INVALID_ARGUMENT, MvString("abc"), "x", 1).m_Message.c_str(),
               "ErrorCode = 0x80040218 (abc)");
  EXPECT_STREQ(TBX_Exception(TBX_E_HOST_ERROR, MvString("payment already captured"), "x", 1)
                   .m_Message.c_str(),
               "the request failed (payment already captured)");
  // Small codes print without leading zeros.
  EXPECT_STREQ(TBX_Exception(0x0102, MvString(""), "x", 1).m_Message.c_str(), "ErrorCode = 0x102");

  TBX_Exception e(TBX_E_FILE_IO, MvString(""), "tbxbase", 212);
  EXPECT_EQ(e.m_Result, TBX_E_FILE_IO);
  EXPECT_STREQ(e.m_File.c_str(), "tbxbase");
  EXPECT_EQ(e.m_Line, 212);
  TBX_Exception copy(e);
  EXPECT_STREQ(copy.m_Message.c_str(), "file I/O error");
}

TEST(Exception, ExtendedFormWhenTbxdebugIsDefined)
{
  for (const char* value : {"1", ""}) {
    ScopedEnv env("TBXDEBUG", value);
    EXPECT_TRUE(TBX_ErrorLookup::UseExtendedErrorInfo());
    EXPECT_STREQ(
        TBX_Exception(TBX_E_MISSING_SIGNATURE, MvString(""), "tbxctx", 722).m_Message.c_str(),
        "tbxctx(722) : error 8004021a : missing signature");
    EXPECT_STREQ(TBX_Exception(TBX_E_INVALID_ARGUMENT, MvString("abc"), "cli", 7).m_Message.c_str(),
                 "cli(7) : error 80040218 : ErrorCode = 0x80040218 (abc)");
  }
  ScopedEnv env("TBXDEBUG", nullptr);
  EXPECT_FALSE(TBX_ErrorLookup::UseExtendedErrorInfo());
}

TEST(Exception, ThrowMacroCarriesUnitAndLine)
{
  try {
    TBX_THROW(TBX_E_NO_ENDPOINT, "", "tbxctx", 442);
    FAIL() << "no exception";
  } catch (const TBX_Exception& e) {
    EXPECT_EQ(e.m_Result, TBX_E_NO_ENDPOINT);
    EXPECT_STREQ(e.m_File.c_str(), "tbxctx");
    EXPECT_EQ(e.m_Line, 442);
  }
}

TEST(TraceRedact, HidesSecretsAndKeepsTheRest)
{
  const std::string sig(128, 'a');
  const struct
  {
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

}  // namespace
