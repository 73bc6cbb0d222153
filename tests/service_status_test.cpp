// The status endpoint of a running twprinterd pool against the host simulator:
// metric values after known jobs, readiness as the host goes and comes back,
// the token rules, requests that are bad or too big, and what a browser makes of the pages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "status_http.h"
#include "testutil.h"

namespace {

using testutil::Proc;
using testutil::ReadFile;
using testutil::WriteFile;

using testutil::LuIni;

struct Host : testutil::Host {
    Host(const testutil::TempDir& dir, const std::string& name, const std::string& script,
         int at = 0)
        : testutil::Host(dir, name, script, {"--timeout", "15000", "--clients", "1"}, at) {}
};

// The value of one series line ("name{lu=\"X\"} 3" gives 3), -1 when missing.
long Metric(const std::string& text, const std::string& series) {
    const size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + series.size() + 2);
}

struct Daemon {
    std::unique_ptr<Proc> proc;
    Daemon(const testutil::TempDir& dir, std::vector<std::string> args) {
        std::vector<std::string> argv{TWPRINTERD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        proc = std::make_unique<Proc>(argv, dir.path(),
                                      std::vector<std::string>{"TWPRINTER_DIR=" + dir.path()});
    }
};

// Polls until pred holds for the answer to path, or 15 s pass.
template <typename Pred> std::string Until(int port, const std::string& path, Pred pred) {
    std::string a;
    testutil::Until([&] { return pred(a = Get(port, path)); }, 15000);
    return a;
}

TEST(StatusEndpoint, MetricsAndReadinessFollowTheJobsAndTheHost) {
    testutil::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("pool").c_str(), 0755), 0);
    const std::string job = "scs \"HELLO\" always\nexpect-response\neoj\n";
    auto host = std::make_unique<Host>(
        dir, "one", "negotiate tn3270e LUONE\nbind\n" + job + job + "sleep 300\nclose\n");
    const int hostPort = host->port;
    WriteFile(dir.file("pool/ONE.ini"), LuIni(hostPort));
    // An LU whose settings no session can run with is left out of readiness.
    WriteFile(dir.file("pool/BAD.ini"), "[CONFIGURATION]\nLUTYPE=7\n");
    WriteFile(dir.file("pool/x<b>.ini"), "[CONFIGURATION]\nLUTYPE=7\n");
    const int port = testutil::FreePort();
    Daemon d(dir, {"--pool", dir.file("pool"), "--status", "127.0.0.1:" + std::to_string(port)});
    ASSERT_SAYS(*d.proc, "Status endpoint on");

    EXPECT_EQ(Status(Get(port, "/healthz")), 200);
    const std::string metrics = Body(Until(port, "/metrics", [](const std::string& a) {
        return Metric(Body(a), "twprinter_jobs_delivered_total{lu=\"ONE\"}") == 2;
    }));
    EXPECT_EQ(Metric(metrics, "twprinter_jobs_received_total{lu=\"ONE\"}"), 2) << metrics;
    EXPECT_EQ(Metric(metrics, "twprinter_records_received_total{lu=\"ONE\"}"), 2);
    EXPECT_EQ(Metric(metrics, "twprinter_response_seconds_count{lu=\"ONE\"}"), 2);
    EXPECT_EQ(Metric(metrics, "twprinter_negative_responses_total{lu=\"ONE\"}"), 0);
    EXPECT_EQ(Metric(metrics, "twprinter_jobs_failed_total{lu=\"ONE\"}"), 0);
    EXPECT_EQ(Metric(metrics, "twprinter_connection_attempts_total{lu=\"ONE\"}"), 1);
    EXPECT_GT(Metric(metrics, "twprinter_bytes_received_total{lu=\"ONE\"}"), 20);
    EXPECT_GT(Metric(metrics, "twprinter_process_threads"), 2);
    EXPECT_GT(Metric(metrics, "twprinter_process_resident_memory_bytes"), 1000000);
    // Standard streams, the listener, its poll set, the host's connection, the job file...
    EXPECT_GE(Metric(metrics, "twprinter_process_open_fds"), 6);
    EXPECT_LT(Metric(metrics, "twprinter_process_open_fds"), 100);
    EXPECT_EQ(Metric(metrics, "twprinter_up{lu=\"BAD\"}"), 0);
    // The page and its JSON show the same, names escaped.
    const std::string page = Get(port, "/");
    EXPECT_EQ(Status(page), 200);
    EXPECT_HAS(page, "<meta http-equiv=\"refresh\"");
    EXPECT_HAS(page, "<tr><td><a href=\"/lu/ONE\">ONE</a></td><td class=\"online\">online"
                     "</td><td>127.0.0.1:" +
                         std::to_string(hostPort) +
                         "</td><td>2</td><td>2</td><td>2</td><td>0</td>");
    EXPECT_HAS(page, "<a href=\"/lu/x%3Cb%3E\">x&lt;b&gt;</a>");
    // The LU's own page: both jobs, newest first, with pages and where they went.
    const std::string one = Get(port, "/lu/ONE");
    EXPECT_EQ(Status(one), 200);
    const size_t first = one.find("<td class=\"delivered\">delivered</td>");
    ASSERT_NE(first, std::string::npos) << one;
    EXPECT_NE(one.find("<td class=\"delivered\">delivered</td>", first + 1), std::string::npos);
    EXPECT_HAS(one, dir.file("pool/ONE/JOB"));
    EXPECT_HAS(one, "Kept jobs (0)");
    EXPECT_EQ(Status(Get(port, "/lu/x%3Cb%3E")), 200);
    EXPECT_EQ(Status(Get(port, "/lu/NOPE")), 404);
    EXPECT_EQ(Status(Get(port, "/api/v1/lus/NOPE")), 404);
    const std::string oneJson = Body(Get(port, "/api/v1/lus/ONE"));
    EXPECT_HAS(oneJson, "\"outcome\":\"delivered\"");
    // Without a token nothing may be changed, whoever asks.
    const std::string post =
        "POST /lu/ONE/kept/x/deliver HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    EXPECT_EQ(Status(Ask(port, post + "Content-Length: 0\r\n\r\n")), 403);
    EXPECT_EQ(Status(Get(port, "/lu/ONE/kept/x/deliver")), 405);
    EXPECT_EQ(Status(Ask(port, post + "Content-Length: 9000\r\n\r\n" + std::string(9000, 'a'))),
              413);
    EXPECT_HAS(page, "x&lt;b&gt;");
    EXPECT_LACKS(page, "x<b>");
    const std::string json = Body(Get(port, "/api/v1/lus"));
    EXPECT_HAS(json, "{\"name\":\"ONE\",\"state\":\"online\"");
    EXPECT_HAS(json, "\"jobsDelivered\":2,");
    EXPECT_HAS(json, "\"name\":\"x<b>\",\"state\":\"stopped\",\"host\":");
    // Prometheus's own checker reads it.
    WriteFile(dir.file("metrics.txt"), metrics);
    if (::access("/usr/bin/promtool", X_OK) == 0) {
        const std::string check = testutil::Run(
            {"/bin/sh", "-c",
             "promtool check metrics <" + dir.file("metrics.txt") + " 2>&1; echo rc=$?"});
        EXPECT_HAS(check, "rc=0");
    }

    // The host goes: once the LU has been offline past its retry interval it is not ready.
    ASSERT_TRUE(host->proc->WaitFor("DONE 1")) << host->proc->text();
    host.reset();
    std::string ready =
        Until(port, "/readyz", [](const std::string& a) { return Status(a) == 503; });
    EXPECT_EQ(Status(ready), 503) << ready;
    EXPECT_HAS(Body(ready), "ONE: offline for") << ready;
    EXPECT_LACKS(Body(ready), "BAD") << ready;
    // Back on the same port: ready again.
    Host again(dir, "two", "negotiate tn3270e LUONE\nbind\nhold\n", hostPort);
    ready = Until(port, "/readyz", [](const std::string& a) { return Status(a) == 200; });
    EXPECT_EQ(Status(ready), 200) << ready;
    const std::string later = Body(Get(port, "/metrics"));
    EXPECT_EQ(Metric(later, "twprinter_up{lu=\"ONE\"}"), 1);
    EXPECT_GE(Metric(later, "twprinter_connection_attempts_total{lu=\"ONE\"}"), 2);

    // Unknown paths, other methods, paths aimed at the file system, bad and huge requests.
    EXPECT_EQ(Status(Get(port, "/nothing")), 404);
    EXPECT_EQ(Status(Get(port, "/../../etc/passwd")), 404);
    EXPECT_EQ(Status(Get(port, "/metrics/../readyz")), 404);
    EXPECT_EQ(Status(Ask(port, "DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
              405);
    EXPECT_EQ(Status(Ask(port, "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                               "Connection: close\r\n\r\nabc")),
              405);
    const int huge = Status(Get(port, "/metrics", "X-Big: " + std::string(40000, 'a') + "\r\n"));
    EXPECT_TRUE(huge == 431 || huge == 413 || huge == 0) << huge;
    static const char kJunk[] = "\x16\x03\x01\x00\xff garbage\r\n\r\n";
    const int junk = Status(Ask(port, std::string(kJunk, sizeof kJunk - 1)));
    EXPECT_TRUE(junk == 400 || junk == 0) << junk;
    // A short fuzz of the request line: never an answer but 400, 404, 405 or a closed line.
    std::srand(7);
    for (int i = 0; i < 200; ++i) {
        std::string path = "/";
        for (int k = std::rand() % 40; k > 0; --k)
            path += static_cast<char>(32 + std::rand() % 95);
        const int s =
            Status(Ask(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(s == 0 || s == 400 || s == 404 || s == 200 || s == 503 || s == 505)
            << path << " " << s;
    }
    EXPECT_EQ(Status(Get(port, "/healthz")), 200);
    EXPECT_EQ(Metric(Body(Get(port, "/metrics")), "twprinter_up{lu=\"ONE\"}"), 1);
}

TEST(StatusEndpoint, AnAddressBeyondLoopbackNeedsAToken) {
    testutil::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("pool").c_str(), 0755), 0);
    const int port = testutil::FreePort();
    const std::string any = "0.0.0.0:" + std::to_string(port);
    {
        Daemon d(dir, {"--pool", dir.file("pool"), "--status", any});
        EXPECT_SAYS(*d.proc, "a STATUSTOKEN file is needed");
        EXPECT_EQ(d.proc->Wait(5000), 1);
    }
    WriteFile(dir.file("short"), "abc\n");
    {
        Daemon d(dir, {"--pool", dir.file("pool"), "--status", any, "--status-token",
                       dir.file("short")});
        EXPECT_SAYS(*d.proc, "fewer than 16 characters");
        EXPECT_EQ(d.proc->Wait(5000), 1);
    }
    WriteFile(dir.file("token"), "s3cret-token-0123456789\n");
    Daemon d(dir,
             {"--pool", dir.file("pool"), "--status", any, "--status-token", dir.file("token")});
    ASSERT_SAYS(*d.proc, "Status endpoint on");
    EXPECT_EQ(Status(Get(port, "/metrics")), 401);
    EXPECT_EQ(Status(Get(port, "/metrics", "Authorization: Bearer wrong-token-0123456789\r\n")),
              401);
    EXPECT_EQ(Status(Get(port, "/metrics", "Authorization: Bearer s3cret-token-0123456789\r\n")),
              200);
    // The probes answer without one: the kubelet carries none.
    EXPECT_EQ(Status(Get(port, "/healthz")), 200);
    EXPECT_EQ(Status(Get(port, "/readyz")), 200);
    d.proc->Stop(SIGTERM);

    // A single LU reads both from its settings file; the token file is found in the
    // settings folder though the program starts elsewhere.
    testutil::TempDir elsewhere;
    WriteFile(dir.file("twprinter.ini"),
              LuIni(testutil::FreePort(), "STATUSADDRESS=" + any + "\nSTATUSTOKEN=token\n"));
    Proc one({TWPRINTERD_PATH}, elsewhere.path(), {"TWPRINTER_DIR=" + dir.path()});
    ASSERT_SAYS(one, "Status endpoint on");
    EXPECT_LACKS(one.text(), "unknown key");
    EXPECT_EQ(Status(Get(port, "/api/v1/lus")), 401);
    EXPECT_EQ(Status(Get(port, "/api/v1/lus", "Authorization: Bearer s3cret-token-0123456789\r\n")),
              200);
}

// What headless Chromium makes of the page: the DOM it built, or "" when it is
// not installed.
std::string BrowserDom(const testutil::TempDir& dir, const std::string& url) {
    return testutil::Run({"/bin/sh", "-c",
                          "command -v chromium >/dev/null || exit 0; exec chromium --headless "
                          "--no-sandbox --disable-gpu --no-first-run --user-data-dir='" +
                              dir.file("browser") + "' --dump-dom '" + url + "' 2>" +
                              dir.file("browser.err")});
}

TEST(StatusEndpoint, ABrowserShowsTheLuRowItsStateAndItsJob) {
    if (testutil::Run({"/bin/sh", "-c", "command -v chromium"}).empty())
        GTEST_SKIP() << "chromium is not installed";
    testutil::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("pool").c_str(), 0755), 0);
    Host host(dir, "one",
              "negotiate tn3270e LUONE\nbind\nscs \"PAYROLL\" always\nexpect-response\neoj\n"
              "hold\n");
    WriteFile(dir.file("pool/ONE.ini"), LuIni(host.port));
    // A name with markup in it must stay text in the browser's tree.
    WriteFile(dir.file("pool/x<b>y.ini"), "[CONFIGURATION]\nLUTYPE=7\n");
    const int port = testutil::FreePort();
    Daemon d(dir, {"--pool", dir.file("pool"), "--status", "127.0.0.1:" + std::to_string(port)});
    ASSERT_SAYS(*d.proc, "Status endpoint on");
    Until(port, "/metrics", [](const std::string& a) {
        return Metric(Body(a), "twprinter_jobs_delivered_total{lu=\"ONE\"}") == 1;
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The pool page: the parser put the LU's row in the table, online, one job received and
    // delivered, the last job's pages, where it went and its outcome in the row.
    const std::string pool = BrowserDom(dir, base + "/");
    ASSERT_HAS(pool, "<title>twprinterd</title>")
        << pool << testutil::ReadFile(dir.file("browser.err"));
    // Readable without scripts: there are none.
    EXPECT_LACKS(pool, "<script");
    const std::string row = "<tr><td><a href=\"/lu/ONE\">ONE</a></td><td class=\"online\">online"
                            "</td><td>127.0.0.1:" +
                            std::to_string(host.port) +
                            "</td><td>1</td><td>1</td><td>1</td>"
                            "<td>0</td><td>0</td><td>";
    const size_t at = pool.find(row);
    ASSERT_NE(at, std::string::npos) << pool;
    EXPECT_LT(pool.rfind("<tbody>", at), at) << pool;
    const std::string last =
        pool.substr(at + row.size(), pool.find("</td>", at + row.size()) - at - row.size());
    EXPECT_HAS(last, ", 1 page, file " + dir.file("pool/ONE/JOB0f.txt") + ", delivered");
    EXPECT_HAS(pool, "<a href=\"/lu/x%3Cb%3Ey\">x&lt;b&gt;y</a></td><td class=\"stopped\">");
    EXPECT_LACKS(pool, "<b>");

    // The LU's page: its state, and the job as the one row of the last jobs.
    const std::string lu = BrowserDom(dir, base + "/lu/ONE");
    ASSERT_HAS(lu, "<title>ONE - twprinterd</title>");
    EXPECT_HAS(lu, "<h1>ONE</h1>\n<p class=\"online\">online</p>");
    EXPECT_HAS(lu, "<h2>Kept jobs (0)</h2>");
    const size_t jobs = lu.find("<h2>Last jobs</h2>");
    ASSERT_NE(jobs, std::string::npos) << lu;
    const size_t job = lu.find("</td><td>" + dir.file("pool/ONE/JOB0.txt") +
                                   "</td><td>1</td><td>7</td><td class=\"delivered\">delivered"
                                   "</td><td>file " +
                                   dir.file("pool/ONE/JOB0f.txt") + "</td>",
                               jobs);
    EXPECT_LT(job, lu.find("<h2>Last errors</h2>")) << lu;
    EXPECT_EQ(lu.find("<tr><td>", lu.find("<tr><td>", jobs) + 1), std::string::npos) << lu;
    // The other LU's page through the link's own escaping.
    const std::string other = BrowserDom(dir, base + "/lu/x%3Cb%3Ey");
    EXPECT_HAS(other, "<h1>x&lt;b&gt;y</h1>");
}

} // namespace
