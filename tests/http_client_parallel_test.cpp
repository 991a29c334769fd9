// The download client: downloads side by side.

#include "tests/http_client_fixture.h"

namespace {

using namespace gvo::testing;

TEST_F(HttpClient, ADeadServerCostsOneTimeLimitForAllItsDownloads) {
  auto env = trustTestCa();
  Limits limits;
  limits.tlsSeconds = 1;
  limits.stallSeconds = 1;

  // Connections complete in the kernel and nothing more happens: the first download's TLS
  // handshake runs into its limit, and the others end with the same cause without trying.
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  Client tls(limits);
  std::vector<gvo::http::Download> downloads;
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) {
    urls.push_back("https://127.0.0.1:" + p(silent.port()) + "/" + std::to_string(i));
    downloads.push_back(tls.start(urls.back()));
  }
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    EXPECT_EQ(outcome(tls.wait(downloads[i])),
              "error: Get \"" + urls[i] + "\": net/http: TLS handshake timeout");
  }
  EXPECT_EQ(silent.connectionsMade(), 1);

  // A server that takes requests and never answers: the downloads in flight wait out the limit
  // together, and those behind them don't start.
  PyServer mute = PyServer::origin(dir_, "mute", R"({"/x": {"body": "x", "delay_ms": 60000}})");
  ASSERT_NE(mute.port(), 0);
  Client plain(limits);
  downloads.clear();
  for (int i = 0; i < 10; ++i) downloads.push_back(plain.start(mute.url("/x")));
  for (gvo::http::Download d : downloads) {
    EXPECT_EQ(outcome(plain.wait(d)),
              "error: Get \"" + mute.url("/x") +
                  "\": net/http: timeout awaiting response headers: no data for 1s");
  }
  EXPECT_LE(mute.connections(), static_cast<std::size_t>(Client::kMaxHttp1Connections));
}

TEST_F(HttpClient, DownloadsAreTakenInAnyOrderAndCanBeDropped) {
  PyServer server = PyServer::origin(dir_, "origin", R"({
    "/slow": {"body": "slow", "delay_ms": 300},
    "/fast": {"body": "fast"},
    "/gone": {"status": 404, "reason": "Not Found"}
  })");
  ASSERT_NE(server.port(), 0);
  Client client;
  gvo::http::Download slow = client.start(server.url("/slow"));
  gvo::http::Download fast = client.start(server.url("/fast"));
  gvo::http::Download gone = client.start(server.url("/gone"));
  gvo::http::Download bad = client.start("http://h/%zz");
  EXPECT_EQ(client.pending(), 4u);
  EXPECT_EQ(outcome(client.wait(fast)), "200 [200 OK] fast");
  client.cancel(gone);
  EXPECT_EQ(outcome(client.wait(slow)), "200 [200 OK] slow");
  EXPECT_EQ(outcome(client.wait(bad)), R"(error: parse "http://h/%zz": invalid URL escape "%zz")");
  EXPECT_EQ(client.pending(), 0u);
  EXPECT_EQ(client.bytesHeld(), 0u);
  // A download that was taken or dropped is gone.
  EXPECT_EQ(outcome(client.wait(fast)), "error: no such download");
}

TEST_F(HttpClient, AWindowOfOneMakesOneRequestAtATime) {
  PyServer server = PyServer::origin(dir_, "origin", R"({"/a": {"body": "a", "delay_ms": 50}})");
  ASSERT_NE(server.port(), 0);
  Client client(Limits{}, 1);
  std::vector<gvo::http::Download> downloads;
  for (int i = 0; i < 5; ++i) downloads.push_back(client.start(server.url("/a")));
  for (gvo::http::Download d : downloads) EXPECT_EQ(outcome(client.wait(d)), "200 [200 OK] a");
  EXPECT_EQ(server.connections(), 1u);
  std::vector<LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
}

TEST_F(HttpClient, WaitingForAStreamIsNotConnecting) {
  // The server allows one stream at a time and each reply takes 400 ms: the downloads queued
  // behind it wait far longer than the connect limit, and none of that counts as connecting.
  auto env = trustTestCa();
  const Certs& c = certs();
  PyServer backend =
      PyServer::origin(dir_, "backend", R"({"/slow": {"body": "s", "delay_ms": 400}})");
  ASSERT_NE(backend.port(), 0);
  PyServer front(dir_, "front", "servers.nginx",
                 {"--backend", backend.url(""), "--cert", c.serverCert, "--key", c.serverKey,
                  "--max-streams", "1"},
                 true);
  ASSERT_NE(front.port(), 0);
  Limits limits;
  limits.connectSeconds = 1;
  Client client(limits);
  std::vector<gvo::http::Download> downloads;
  for (int i = 0; i < 6; ++i) downloads.push_back(client.start(front.url("/slow")));
  for (gvo::http::Download d : downloads) EXPECT_EQ(outcome(client.wait(d)), "200 [200 OK] s");
}

}  // namespace
