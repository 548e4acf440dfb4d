// The HTTP session against scripted peers on the loopback interface.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "http_test_util.h"
#include "httpresolve.h"
#include "httpsocket.h"
#include "loopback_server.h"

using namespace tbxtest;

namespace {

const long kBad = TBX_E_HTTP_BAD_RESPONSE;

TEST(HttpSession, SendsExactlyTheSpecifiedRequest)
{
  LoopbackServer server({Send(HttpAnswer("200 OK", "<TBX/>"))});
  ASSERT_TRUE(server.ok());
  Fetched r = Fetch(Info(server.Url("/pay/capture?DATA=a%20b&SIGNATURE=00", "http",
                                    "e40215536:p%40ss%3A%2F@127.0.0.1")));
  ASSERT_EQ(0, r.code) << r.message;
  EXPECT_EQ("<TBX/>", r.body);
  EXPECT_EQ(DirectRequest("/pay/capture?DATA=a%20b&SIGNATURE=00", "e40215536", "p@ss:/"),
            server.LastRequest());
}

TEST(HttpSession, EmptyCredentialsStillSendTheHeader)
{
  LoopbackServer server({Send(HttpAnswer("200 OK", "x"))});
  Fetched r = Fetch(Info(server.Url("/")));
  ASSERT_EQ(0, r.code) << r.message;
  EXPECT_EQ(DirectRequest("/"), server.LastRequest());
  EXPECT_NE(std::string::npos, server.LastRequest().find("Authorization: Basic Og==\r\n"));
}

struct AnswerCase
{
  const char* name;
  std::vector<Step> script;
  long code;
  std::string body;
};

TEST(HttpSession, AnswersAndTheirResults)
{
  const std::string big(1 << 20, 'b');
  const AnswerCase cases[] = {
      {"ok", {Send(HttpAnswer("200 OK", "<TBX MSGTYPE=\"X\"/>"))}, 0, "<TBX MSGTYPE=\"X\"/>"},
      {"no headers", {Send("HTTP/1.0 200 OK\r\n\r\nbody")}, 0, "body"},
      {"1 MiB body whole", {Send(HttpAnswer("200 OK", big))}, 0, big},
      {"404", {Send(HttpAnswer("404 Not Found", "gone"))}, TBX_RESULT(0x80042194u), ""},
      {"503", {Send(HttpAnswer("503 Service Unavailable", ""))}, TBX_RESULT(0x800421F7u), ""},
      {"302 not followed",
       {Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n")},
       TBX_RESULT(0x8004212Eu),
       ""},
      {"401", {Send(HttpAnswer("401 Unauthorized", ""))}, TBX_RESULT(0x80042191u), ""},
      {"no blank line", {Send("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n")}, kBad, ""},
      {"status of four digits", {Send(HttpAnswer("2000 OK", ""))}, kBad, ""},
      {"not http", {Send("garbage")}, kBad, ""},
      {"status line of another protocol", {Send("garbage 200\r\n\r\n<TBX/>")}, kBad, ""},
      {"closed short of its Content-Length",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<TBX MSGTYPE=\"X\"/>")},
       kBad,
       ""},
      {"zero byte in the body", {Send(std::string("HTTP/1.0 200 OK\r\n\r\nab\0cd", 24))}, 0, "ab"},
      {"zero byte in the headers",
       {Send(std::string("HTTP/1.0 200 OK\r\nX: \0\r\n\r\nbody", 29))},
       kBad,
       ""},
      // Pieces of every size, split inside the status line and the blank line.
      {"one byte at a time", {Drip(HttpAnswer("200 OK", "dripped"), 1, 2)}, 0, "dripped"},
      {"zero bytes at a chunk end",
       {Drip(std::string("HTTP/1.0 200 OK\r\n\r\nabc\0\0\0", 25), 22, 20)},
       0,
       "abc"},
      // A host that keeps the connection open: the announced length ends the answer.
      {"whole by its Content-Length, left open",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n<TBX/>"), Hang()},
       0,
       "<TBX/>"},
      {"whole in pieces, left open",
       {Drip("HTTP/1.1 200 OK\r\ncontent-length:  2 \r\n\r\nok", 5, 2), Hang()},
       0,
       "ok"},
      {"closed without an answer", {}, kBad, ""},
      {"reset", {Reset()}, TBX_E_CONNECTION_RESET, ""},
  };
  for (const AnswerCase& c : cases) {
    LoopbackServer server(c.script);
    ASSERT_TRUE(server.ok());
    Fetched r = Fetch(Info(server.Url("/x")));
    EXPECT_EQ(Hex(c.code), Hex(r.code)) << c.name << ": " << r.message;
    EXPECT_EQ(c.body.size(), r.body.size()) << c.name;
    EXPECT_TRUE(c.body == r.body) << c.name;
  }
}

TEST(HttpSession, FailureLeavesTheOutputAlone)
{
  LoopbackServer server({Send(HttpAnswer("404 Not Found", "gone"))});
  MvStringStream out;
  out << "kept";
  EXPECT_THROW(HttpSession(Info(server.Url("/")), out), TBX_Exception);
  EXPECT_EQ("kept", S(out.str()));
}

TEST(HttpSession, SilentHostTimesOutAndSaysTheOutcomeIsUnknown)
{
  LoopbackServer server({Hang()});
  Fetched r = Fetch(Info(server.Url("/capture"), 1));
  EXPECT_EQ(Hex(TBX_E_CONNECTION_TIMEOUT), Hex(r.code)) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("connection timeout")) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("outcome at the host is unknown")) << r.message;
}

TEST(HttpSession, TimeOutBoundsTheWholeExchange)
{
  // Every byte prompt (300 ms apart), the whole answer far slower than the 1 s allowed.
  const std::string answer = HttpAnswer("200 OK", "slow but steady");
  LoopbackServer server({Drip(answer, 1, 300)});
  Fetched r = Fetch(Info(server.Url("/"), 1));
  EXPECT_EQ(Hex(TBX_E_CONNECTION_TIMEOUT), Hex(r.code)) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("outcome at the host is unknown")) << r.message;
  EXPECT_EQ("", r.body);
}

TEST(HttpSession, TimeOutZeroMeansNoLimit)
{
  LoopbackServer server({Sleep(1200), Send(HttpAnswer("200 OK", "late"))});
  URL_INFO info = Info(server.Url("/"), 0);
  Fetched r = Fetch(info);
  EXPECT_EQ(0, r.code) << r.message;
  EXPECT_EQ("late", r.body);
}

TEST(HttpSession, OversizedBodyIsRefusedWithoutHoldingIt)
{
  LoopbackServer server({Send("HTTP/1.0 200 OK\r\n\r\n"), Fill(20u << 20)});
  Fetched r = Fetch(Info(server.Url("/")));
  EXPECT_EQ(Hex(kBad), Hex(r.code)) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("16 MiB")) << r.message;
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpSession, RefusedUnresolvableAndUnknownScheme)
{
  Fetched refused = Fetch(Info("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/"));
  EXPECT_EQ(Hex(TBX_E_CONNECTION_REFUSED), Hex(refused.code));
  EXPECT_NE(std::string::npos, refused.message.find("failed to connect to host"))
      << refused.message;

  // A label over 63 characters: the resolver refuses it without a query.
  Fetched unknown = Fetch(Info("http://" + std::string(64, 'q') + ".invalid/x"));
  EXPECT_EQ(Hex(TBX_E_DNS_LOOKUP), Hex(unknown.code));
  EXPECT_NE(std::string::npos,
            unknown.message.find("the host address is invalid or could not be resolved"));

  LoopbackServer server({Send(HttpAnswer("200 OK", "x"))});
  Fetched ftp = Fetch(Info(server.Url("/x", "ftp")));
  EXPECT_EQ(Hex(TBX_RESULT(0x80042020u)), Hex(ftp.code));
  EXPECT_NE(std::string::npos, ftp.message.find("the protocol type of the URL is unknown"));

  // An endpoint with no path splits with an empty host.
  Fetched noPath = Fetch(Info("http://127.0.0.1?DATA=x"));
  EXPECT_EQ(Hex(TBX_E_DNS_LOOKUP), Hex(noPath.code));
}

TEST(HttpSession, DebugFormNamesTheUnitAndItsFixedLine)
{
  setenv("TBXDEBUG", "", 1);
  const std::string port = std::to_string(UnusedPort());
  Fetched r = Fetch(Info("http://127.0.0.1:" + port + "/"));
  unsetenv("TBXDEBUG");
  EXPECT_EQ("tbxhttp(701) : error 8004303d : connection refused (http://127.0.0.1:" + port +
                "/: failed to connect to host 127.0.0.1 port " + port +
                "; check that the host is running and that the URL names its port)",
            r.message);
}

TEST(HttpSession, ConnectTimesOutWhenTheHostDoesNotAnswer)
{
  // A listener that never accepts, with its queue full: further connection attempts get no
  // answer at all, as from a host behind a dropping firewall.
  LoopbackServer::Options o;
  o.accept = false;
  o.backlog = 0;
  LoopbackServer server({}, o);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.port()));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  usleep(100 * 1000);
  Fetched r = Fetch(Info(server.Url("/"), 1));
  for (int fd : fillers)
    close(fd);
  EXPECT_EQ(Hex(TBX_E_CONNECTION_TIMEOUT), Hex(r.code)) << r.message;
}

TEST(HttpSession, Ipv6AndNamesWithSeveralAddresses)
{
  LoopbackServer::Options o;
  o.ipv6 = true;
  LoopbackServer v6({Send(HttpAnswer("200 OK", "six"))}, o);
  if (!v6.ok())
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  Fetched r = Fetch(Info("http://[::1]:" + std::to_string(v6.port()) + "/v6"));
  EXPECT_EQ(0, r.code) << r.message;
  EXPECT_EQ("six", r.body);

  // "localhost" may resolve to ::1 first; the IPv4-only server is reached all the same.
  LoopbackServer v4({Send(HttpAnswer("200 OK", "four"))});
  Fetched byName = Fetch(Info(v4.Url("/", "http", "localhost")));
  EXPECT_EQ(0, byName.code) << byName.message;
  EXPECT_EQ("four", byName.body);
}

TEST(HttpSession, RawHttpTracePrintsRequestAndResponseWithoutCredentials)
{
  const std::string answer = HttpAnswer("200 OK", "<TBX/>");
  LoopbackServer server({Send(answer)});
  LoopbackServer proxy({Send(answer)});
  URL_INFO viaProxy = Info("http://u:Zx81%2FSecret@h.invalid:81/raw");
  viaProxy.m_ProxyHost = "127.0.0.1";
  viaProxy.m_ProxyPort = M(std::to_string(proxy.port()));
  const struct
  {
    URL_INFO info;
    std::string requestUri;
  } cases[] = {
      {Info(server.Url("/raw", "http", "u:Zx81%2FSecret@127.0.0.1")), "/raw"},
      {viaProxy, "http://h.invalid:81/raw"},
  };
  for (const auto& c : cases) {
    URL_INFO info = c.info;
    info.m_TraceOptions = "x,rawhttp";
    testing::internal::CaptureStdout();
    Fetched r = Fetch(info);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, r.code) << r.message;
    std::string request = DirectRequest(c.requestUri, "u", "Zx81/Secret");
    const size_t basic = request.find("Basic ");
    request.replace(basic, request.find("\r\n", basic) - basic, "[redacted]");
    EXPECT_EQ("\n" + request + "\n\n" + "\n" + answer + "\n\n", printed);
  }

  LoopbackServer quiet({Send(answer)});
  testing::internal::CaptureStdout();
  Fetch(Info(quiet.Url("/")));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(HttpSession, StepsOutOfOrderAreRefused)
{
  URL_INFO info = Info("http://127.0.0.1:1/");
  const char* names[] = {"BuildRequest", "SendRequest", "ReceiveResponse", "ExtractResponse"};
  for (int i = 0; i < 4; ++i) {
    TBX_HttpSession session(info);
    MvStringStream out;
    try {
      switch (i) {
      case 0:
        session.BuildRequest();
        break;
      case 1:
        session.SendRequest();
        break;
      case 2:
        session.ReceiveResponse();
        break;
      default:
        session.ExtractResponse(out);
        break;
      }
      ADD_FAILURE() << names[i];
    } catch (const TBX_Exception& e) {
      EXPECT_EQ(Hex(TBX_RESULT(0x80042023u)), Hex(e.m_Result));
      EXPECT_EQ("ErrorCode = 0x80042023 (invalid session state during " + std::string(names[i]) +
                    ")",
                S(e.m_Message));
    }
  }
}

int OpenDescriptors()
{
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr)
    ++n;
  if (d != nullptr)
    closedir(d);
  return n;
}

TEST(HttpSession, EveryExchangeClosesItsDescriptor)
{
  const int before = OpenDescriptors();
  {
    LoopbackServer ok({Send(HttpAnswer("200 OK", "x"))});
    LoopbackServer bad({Send(HttpAnswer("404 Not Found", ""))});
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(0, Fetch(Info(ok.Url("/"))).code);
      EXPECT_NE(0, Fetch(Info(bad.Url("/"))).code);
      EXPECT_NE(0, Fetch(Info(refused)).code);
    }
  }
  EXPECT_EQ(before, OpenDescriptors());
}

TEST(SockConnection, WritingToAClosedPeerFailsWithoutSigpipe)
{
  LoopbackServer::Options o;
  o.readRequest = false;
  // The pause lets the connect finish before the reset arrives; otherwise the connect itself
  // may see the reset.
  LoopbackServer server({Sleep(200), Reset()}, o);
  TBX_HostAddr addr;
  ASSERT_EQ(0, MakeHostAddr(MvString("127.0.0.1"), M(std::to_string(server.port())), &addr));
  SockConnection c(2);
  ASSERT_EQ(0, c.Connect(reinterpret_cast<const sockaddr*>(&addr.m_Addr[0])));
  MvStringStream data;
  data << M(std::string(64 * 1024, 'w'));
  int rc = 0;
  for (int i = 0; i < 50 && rc >= 0; ++i) {
    rc = c.Write(data);
    usleep(20 * 1000);
  }
  ASSERT_LT(rc, 0);  // still alive: no SIGPIPE
  const long e = c.LastError();
  // EPIPE or a reset; on a heavily loaded machine the peer may not have reset yet when the
  // socket buffer fills, and the write then ends in its time-out instead.
  EXPECT_TRUE(e == TBX_RESULT(0x80043020u) || e == TBX_E_CONNECTION_RESET ||
              e == TBX_E_CONNECTION_TIMEOUT)
      << Hex(e);
}

}  // namespace
