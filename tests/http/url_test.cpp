// URL splitting, the two encoders, request text and the response checks: tables of cases.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "httpencode.h"
#include "httpresolve.h"
#include "httpresponse.h"
#include "httpsocket.h"
#include "tbxerr.h"
#include "tbxhttp.h"

namespace {

std::string S(const MvString& s)
{
  return s.c_str() != nullptr ? std::string(s.c_str(), s.size()) : std::string();
}
MvString M(const std::string& s)
{
  return MvString(s.data(), static_cast<unsigned>(s.size()));
}

struct SplitCase
{
  const char* url;
  bool ok;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
};

TEST(SplitUrl, Table)
{
  const SplitCase cases[] = {
      {"https://192.0.2.7/pay/confirm?id=7", true, "https", "", "", "192.0.2.7", "443",
       "/pay/confirm?id=7"},
      {"http://u:p@h.example:81/a/b?c=d", true, "http", "u", "p", "h.example", "81", "/a/b?c=d"},
      {"http://192.0.2.7:8081/x", true, "http", "", "", "192.0.2.7", "8081", "/x"},
      {"http://h/q?mail=a@b.example", true, "http", "", "", "h", "80", "/q?mail=a@b.example"},
      {"ftp://host/x", true, "ftp", "", "", "host", "", "/x"},
      {"http://host", true, "http", "", "", "", "", ""},
      {"http://host:8080", true, "http", "", "", "host", "", ""},
      {"http://host/", true, "http", "", "", "host", "80", "/"},
      {"", true, "", "", "", "", "", ""},
      {"http:/host/x", false, "", "", "", "", "", ""},
      {"1http//x", false, "", "", "", "", "", ""},
      {"ht-tp://x/", false, "", "", "", "", "", ""},
      // Credentials are percent-decoded: '@', ':' and '/' in a password stay in the password.
      {"https://me:p%40ss%3Aw%2Fd@host/x", true, "https", "me", "p@ss:w/d", "host", "443", "/x"},
      {"http://a%zz:%4@h/", true, "http", "a%zz", "%4", "h", "80", "/"},
      // An empty user name (a password alone) still ends at its ':'.
      {"https://:pw@host:81/x", true, "https", "", "pw", "host", "81", "/x"},
      // IPv6 literals in brackets.
      {"http://[::1]:8080/x", true, "http", "", "", "::1", "8080", "/x"},
      {"https://u:p@[2001:db8::7]/x", true, "https", "u", "p", "2001:db8::7", "443", "/x"},
      {"http://[::1/x", false, "", "", "", "", "", ""},
      {"http://[::1]x/", false, "", "", "", "", "", ""},
      {"http://[nohost]/", false, "", "", "", "", "", ""},
      // Control characters in host, port or path could add request lines.
      {"http://h/x\r\nX-Evil: 1", false, "", "", "", "", "", ""},
      {"http://h\n/x", false, "", "", "", "", "", ""},
      {"http://h:80\t/x", false, "", "", "", "", "", ""},
      {"http://h/x\x7f", false, "", "", "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    URL_INFO info;
    EXPECT_EQ(c.ok, SplitUrl(MvString(c.url), info)) << c.url;
    EXPECT_EQ(c.scheme, S(info.m_Scheme)) << c.url;
    EXPECT_EQ(c.user, S(info.m_User)) << c.url;
    EXPECT_EQ(c.password, S(info.m_Password)) << c.url;
    EXPECT_EQ(c.host, S(info.m_Host)) << c.url;
    EXPECT_EQ(c.port, S(info.m_Port)) << c.url;
    EXPECT_EQ(c.path, S(info.m_Path)) << c.url;
  }
}

TEST(SplitUrl, KeepsWhatTheUrlDoesNotSupplyAndRefusesZeroBytes)
{
  URL_INFO info;
  info.m_Port = "9999";
  info.m_ProxyHost = "proxy";
  ASSERT_TRUE(SplitUrl(MvString("ftp://host/x"), info));
  EXPECT_EQ("9999", S(info.m_Port));
  EXPECT_EQ("proxy", S(info.m_ProxyHost));

  URL_INFO before;
  before.m_Host = "kept";
  EXPECT_FALSE(SplitUrl(M(std::string("http://h/a\0b", 12)), before));
  EXPECT_EQ("kept", S(before.m_Host));  // nothing half-filled on failure
}

// The byte rules are those of the foundation's encoders; here what the stream forms add.
TEST(Encoders, ReadFromTheReadPositionAndAppend)
{
  MvStringStream in, out;
  in << "xfoo";
  char c;
  ASSERT_TRUE(in.get(c));
  out << "pre:";
  Base64Encode(in, out);
  EXPECT_EQ("pre:Zm9v", S(out.str()));
  EXPECT_TRUE(in.eof());

  // UrlEncode stops after the first zero byte; the next call goes on behind it.
  MvStringStream url, encoded;
  url << M(std::string("a b\0-c\0", 7));
  ASSERT_TRUE(url.get(c));
  UrlEncode(url, encoded);
  EXPECT_EQ("%20b", S(encoded.str()));
  EXPECT_FALSE(url.eof());
  UrlEncode(url, encoded);
  EXPECT_EQ("%20b%2dc", S(encoded.str()));
  EXPECT_FALSE(url.eof());  // the zero byte was the last one read
  UrlEncode(url, encoded);
  EXPECT_EQ("%20b%2dc", S(encoded.str()));
  EXPECT_TRUE(url.eof());
}

TEST(HttpRequest, Text)
{
  MvStringStream out;
  HttpRequest("http://h/x", "user", "pw", &out);
  EXPECT_EQ("GET http://h/x HTTP/1.0\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n", S(out.str()));
  MvStringStream empty;
  HttpRequest("/", nullptr, nullptr, &empty);
  EXPECT_EQ("GET / HTTP/1.0\r\nAuthorization: Basic Og==\r\n\r\n", S(empty.str()));
}

struct ResponseCase
{
  std::string text;
  long code;
  std::string body;
};

TEST(ParseHttpResponse, Table)
{
  const long bad = TBX_E_HTTP_BAD_RESPONSE;
  const ResponseCase cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<TBX/>", 0, "<TBX/>"},
      {"HTTP/1.1 200 OK\r\n\r\n", 0, ""},
      {"HTTP/1.0 200 OK\r\n\r\nab\r\n\r\ncd", 0, "ab\r\n\r\ncd"},
      {std::string("HTTP/1.0 200 OK\r\n\r\nab\0cd", 24), 0, "ab"},  // the body ends at a zero byte
      {"HTTP/1.0 404 Not Found\r\n\r\n", TBX_RESULT(0x80042194u), ""},
      {"HTTP/1.0 404 Not Found", TBX_RESULT(0x80042194u), ""},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", TBX_RESULT(0x8004212Eu), ""},
      {"HTTP/1.0 401 No\r\n\r\n", TBX_RESULT(0x80042191u), ""},
      {"HTTP/1.0 503 Busy\r\n\r\n", TBX_RESULT(0x800421F7u), ""},
      {"HTTP/1.0 999 X\r\n\r\n", TBX_RESULT(0x800423E7u), ""},
      {"HTTP/1.0 200 OK\r\n", bad, ""},  // no blank line
      {"HTTP/1.0 200 OK\n\n", bad, ""},
      {"HTTP/1.0", bad, ""},  // no space
      {"", bad, ""},
      {std::string("\0HTTP/1.0 200 OK\r\n\r\n", 20), bad, ""},
      {"HTTP/1.0 OK\r\n\r\n", bad, ""},
      {"HTTP/1.0 000 Zero\r\n\r\n", bad, ""},
      {"HTTP/1.0 099 Low\r\n\r\n", bad, ""},
      {"HTTP/1.0 2000 OK\r\n\r\n", bad, ""},  // four digits
      {"HTTP/1.0 5000 X\r\n\r\n", bad, ""},   // would leave the status family
      {"HTTP/1.0 20 OK\r\n\r\n", bad, ""},
      {"HTTP/1.0  200 OK\r\n\r\n", bad, ""},
      {"HTTP/1.0 200", bad, ""},
      // Only an HTTP/1 status line starts an answer.
      {"garbage 200\r\n\r\nbody", bad, ""},
      {"HTTP/2 200 OK\r\n\r\n", bad, ""},
      {" HTTP/1.0 200 OK\r\n\r\n", bad, ""},
      // Content-Length: a shorter body was cut off, a longer one ends at it.
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nabc", bad, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 0, "abc"},
      {"HTTP/1.1 200 OK\r\nX: 1\r\ncontent-LENGTH:\t 3 \r\n\r\nabc", 0, "abc"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3x\r\n\r\nabc", bad, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\nabc", bad, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", bad, ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", bad, ""},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nno", TBX_RESULT(0x80042194u), ""},
  };
  for (const ResponseCase& c : cases) {
    int status = -1;
    size_t off = 0, len = 0;
    long rc = ParseHttpResponse(c.text.data(), c.text.size(), &status, &off, &len);
    EXPECT_EQ(c.code, rc) << c.text;
    if (rc == 0) {
      EXPECT_EQ(c.body, c.text.substr(off, len)) << c.text;
    }
  }
}

TEST(ParseProxyAnswer, Table)
{
  const long bad = TBX_E_HTTP_BAD_RESPONSE;
  const std::pair<std::string, long> cases[] = {
      {"HTTP/1.0 200 Connection established\r\n\r\n", 0},
      {"HTTP/1.1  \t200 OK\r\nProxy-Agent: x\r\n\r\n", 0},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", TBX_RESULT(0x80042197u)},
      {"HTTP/1.0 403 Forbidden", TBX_RESULT(0x80042193u)},
      {"HTTP/1.0 200 OK\r\n", bad},  // cut before its blank line
      {"SSH-2.0-OpenSSH\r\n\r\n", bad},
      {"HTTP/1.0\r\n\r\n", bad},
      {"HTTP/1.0 abc\r\n\r\n", bad},
      {"HTTP/1.0 0\r\n\r\n", bad},
      {"HTTP/1.0 2000\r\n\r\n", bad},
      {"", bad},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(c.second, ParseProxyAnswer(c.first.data(), c.first.size(), &status)) << c.first;
  }
}

TEST(MakeHostAddr, LiteralsPortsAndNames)
{
  TBX_HostAddr addr;
  ASSERT_EQ(0, MakeHostAddr(MvString("192.0.2.7"), MvString("8080"), &addr));
  ASSERT_EQ(1, addr.m_Count);
  const sockaddr_in* a4 = reinterpret_cast<const sockaddr_in*>(&addr.m_Addr[0]);
  EXPECT_EQ(AF_INET, a4->sin_family);
  EXPECT_EQ(htons(8080), a4->sin_port);
  EXPECT_EQ(inet_addr("192.0.2.7"), a4->sin_addr.s_addr);

  const std::pair<const char*, int> ports[] = {
      {"", 0}, {"80", 80}, {"65535", 65535}, {"65536", 0}, {"8x", 0}, {"-1", 0}, {"123456", 0},
  };
  for (const auto& p : ports) {
    TBX_HostAddr a;
    ASSERT_EQ(0, MakeHostAddr(MvString("127.0.0.1"), MvString(p.first), &a));
    EXPECT_EQ(htons(static_cast<uint16_t>(p.second)),
              reinterpret_cast<const sockaddr_in*>(&a.m_Addr[0])->sin_port)
        << p.first;
  }

  TBX_HostAddr v6;
  ASSERT_EQ(0, MakeHostAddr(MvString("::1"), MvString("443"), &v6));
  EXPECT_EQ(AF_INET6, reinterpret_cast<const sockaddr_in6*>(&v6.m_Addr[0])->sin6_family);
  EXPECT_EQ(htons(443), reinterpret_cast<const sockaddr_in6*>(&v6.m_Addr[0])->sin6_port);

  TBX_HostAddr byName;
  ASSERT_EQ(0, MakeHostAddr(MvString("localhost"), MvString("80"), &byName));
  EXPECT_GE(byName.m_Count, 1);

  // A label over 63 characters is refused by the resolver without asking any server.
  TBX_HostAddr none;
  none.m_Count = 0;
  const std::string longLabel(70, 'a');
  EXPECT_EQ(TBX_E_DNS_LOOKUP, MakeHostAddr(M(longLabel + ".invalid"), MvString("80"), &none));
  EXPECT_EQ(0, none.m_Count);
  EXPECT_EQ(TBX_E_DNS_LOOKUP, MakeHostAddr(MvString(""), MvString("80"), &none));
  EXPECT_EQ(TBX_E_DNS_LOOKUP,
            MakeHostAddr(M(std::string("127.0.0.1\0x", 11)), MvString("80"), &none));
}

TEST(Connection, DetachGivesTheDescriptorAway)
{
  SockConnection c;
  EXPECT_EQ(-1, c.Detach());
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  c.Attach(fds[0]);
  EXPECT_EQ(fds[0], c.Detach());
  EXPECT_EQ(-1, c.Detach());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
