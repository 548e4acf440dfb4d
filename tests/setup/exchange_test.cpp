// The exchanges with the host as they reach it: the exact request bytes of set-up, capture and
// general requests, recorded at a loopback host, and the credentials they carry.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../http/loopback_server.h"
#include "sbvectors.h"
#include "tbxctx.h"
#include "tbxerr.h"
#include "tbxmessage.h"
#include "test_store.h"

namespace {

// A fixed 512-bit merchant key, so that signatures, and with them the bytes sent, are fixed.
const char* const kPrivateKey = vectors::kPrivate512;
const char* const kPublicKey = vectors::kPublic512;

struct Case
{
  const char* name;
  const char* endpoint;  // set-up URL, "HOST" standing for the loopback host's authority
  const char* user;      // options UserName and Password
  const char* password;
  std::string answer;
  std::function<void(TBX_Context&)> run;
  std::string target;  // the request line's target
  const char* basic;   // the Authorization header's Basic credentials
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

TEST(HostExchange, RequestBytesOnTheWire)
{
  const auto setup = [](TBX_Context& c) { c.Setup(); };
  const auto capture = [](TBX_Context& c) {
    TBX_Message m;
    m.Create(&c, MvString("PayComplete"));
    m.SetAttribute(MvString("CONFIGPATH"), MvString("/store"));
    m.SetAttribute(MvString("ID"), MvString("7"));
    m.SetAttribute(MvString("TOKEN"), MvString("t 1"));
    m.Capture();
  };
  const auto request = [](TBX_Context& c) {
    TBX_Message m, response;
    m.Create(&c, MvString("Ping"));
    m.SetAttribute(MvString("N"), MvString("1"));
    m.Request(response);
  };
  const auto loadDefaults = [](TBX_Context& c) { c.LoadDefaults(); };
  const std::string defaultsQuery =
      "/user/setup.asp?DATA=%3cTBX%20MSGTYPE%3d%22LoadDefaultsRequest%22%2f%3e";
  const auto importKey = [](TBX_Context& c) {
    MvString id("host-1");
    c.ImportKey(id);
  };
  const std::string keyAnswer =
      std::string("<TBX MSGTYPE=\"KeyQueryResponse\" KEYBLOB=\"") + kPublicKey + "\"/>";
  const std::string setupQuery =
      "/user/setup.asp?DATA=%3cTBX%20MSGTYPE%3d%22SetupRequest%22%20VERSION%3d%223%22%2f%3e";
  const std::string merchantKey = "KEYID%3d%220%2d4711%2d5f0c2a7e9b1d4c3aa8e6f1b2c3d4e5f6%22";
  const Case cases[] = {
      {"set-up with credentials", "http://HOST/user/setup.asp", "shop@x", "p:w/d%",
       "<TBX MSGTYPE=\"SetupResponse\"/>", setup, setupQuery, "c2hvcEB4OnA6dy9kJQ=="},
      {"set-up without credentials", "http://HOST/user/setup.asp", "", "",
       "<TBX MSGTYPE=\"LoadDefaultsResponse\"/>", loadDefaults, defaultsQuery, "Og=="},
      // A set-up URL may carry credentials of its own: the options' replace them, else they
      // are sent; either way the host is the URL's.
      {"set-up URL with credentials, and options", "http://user:pw@HOST/user/setup.asp", "U", "W",
       "<TBX MSGTYPE=\"LoadDefaultsResponse\"/>", loadDefaults, defaultsQuery, "VTpX"},
      {"set-up URL with credentials, no options", "http://user:p%40w@HOST/user/setup.asp", "", "",
       "<TBX MSGTYPE=\"LoadDefaultsResponse\"/>", loadDefaults, defaultsQuery, "dXNlcjpwQHc="},
      {"set-up with a user name only", "http://HOST/s", "u", "", keyAnswer, importKey,
       "/s?DATA=%3cTBX%20MSGTYPE%3d%22KeyQueryRequest%22%20KEYID%3d%22host%2d1%22%2f%3e", "dTo="},
      {"capture", "", "", "", "<TBX MSGTYPE=\"PayConfirm\"/>", capture,
       "/capture?DATA=%3cTBX%20MSGTYPE%3d%22PayComplete%22%20" + merchantKey +
           "%20CONFIGPATH%3d%22%2fstore%22%20ID%3d%227%22%20TOKEN%3d%22t%201%22%2f%3e&SIGNATURE="
           "436f27c5acf491a45cfaa38af39cd01a857f24b2e3be713b448d864eebcc960f7898372617f7acfeb78d"
           "7a6760ab65a36d510191efa0e8968ccbbb9f04a01352",
       "Og=="},
      {"general request", "", "", "", "<TBX MSGTYPE=\"PingResponse\" N=\"1\"/>", request,
       "/capture?DATA=%3cTBX%20MSGTYPE%3d%22PingRequest%22%20" + merchantKey +
           "%20N%3d%221%22%2f%3e&SIGNATURE=0e1213e8811f0a79f41fbb7b618a77a2986de843fb69d545d35f92"
           "5750cde2606bbc4cb942ba33e5df3a7a707462c776c82124c7b5bc3a18e4bbae6d0a776f0c",
       "Og=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbxtest::LoopbackServer host({tbxtest::Send(tbxtest::HttpAnswer("200 OK", c.answer))});
    const std::string authority = "127.0.0.1:" + std::to_string(host.port());
    tbxtest::StoreOptions options;
    options.captureUrl = "http://" + authority + "/capture";
    tbxtest::TestStore store(options);
    store.Write("keys/private/" + store.MerchantKeyId(), kPrivateKey);

    TBX_Context context;
    context.Open(MvString(store.Path().c_str()));
    context.SetOption(MvString("VTAUTOURL"),
                      MvString(Replace(c.endpoint, "HOST", authority).c_str()));
    context.SetOption(MvString("UserName"), MvString(c.user));
    context.SetOption(MvString("Password"), MvString(c.password));
    try {
      c.run(context);
    } catch (const TBX_Exception& e) {
      ADD_FAILURE() << e.m_Message.c_str();
    }
    ASSERT_EQ(host.Requests().size(), 1u);
    EXPECT_EQ(host.Requests()[0], "GET " + c.target + " HTTP/1.0\r\nAuthorization: Basic " +
                                      c.basic +
                                      "\r\nUserAgent: Kestrum Application Component 1.0\r\n\r\n");
  }
}
