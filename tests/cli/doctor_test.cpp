// qrmctl doctor and support as their user runs them, against servers that have something wrong.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "dev_server.h"
#include "files.h"
#include "json.h"
#include "run_program.h"
#include "stored.h"

namespace {

using namespace files;
using run_program::Outcome;
using Arguments = std::vector<std::string>;
using devserver::kDay;
using devserver::kHour;

// Its characters are escaped in JSON and in URLs, and its Base64 code differs between alphabets.
constexpr const char *kToken = "s3c/ret\"~~?>+0123456789";
constexpr const char *kCsrf = "csrf-9876543210";
constexpr const char *kApi = "ZELO.QRM.RPC";

constexpr const char *kWantsPassword =
    "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";

// A moment as a Date header has it.
std::string HttpDate(std::time_t time) {
    char sz[64] = {};
    std::strftime(sz, sizeof(sz), "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&time));
    return sz;
}

// Every file of the appliance: name, mode, times and content.
std::map<std::string, std::string> Everything() {
    std::map<std::string, std::string> files;
    const auto add = [&](const fs::path &path) {
        const struct stat status = Status(path);
        const bool blFile = S_ISREG(status.st_mode);
        files[path] = std::to_string(status.st_mode) +
                      (blFile ? ' ' + std::to_string(status.st_mtim.tv_sec) + '.' +
                                    std::to_string(status.st_mtim.tv_nsec) + ' ' + FileText(path)
                              : "");
    };
    for (const char *szFolder : {"/etc", "/tmp"}) {
        for (const auto &entry : fs::directory_iterator(szFolder)) {
            add(entry.path());
        }
    }
    for (const char *szFolder : {"/usr/zelo/etc", "/var", "/etc.defaults"}) {
        for (const auto &entry : fs::recursive_directory_iterator(szFolder)) {
            add(entry.path());
        }
    }
    return files;
}

// A port that takes connections and never says a word; or the one that it has, to each.
class SilentPort {
  public:
    explicit SilentPort(std::string strWord = {}) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = {AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t cb = sizeof(address);
        bind(m_fd, reinterpret_cast<sockaddr *>(&address), cb);
        listen(m_fd, 8);
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &cb);
        m_port = ntohs(address.sin_port);
        m_speaker = std::thread([fdListen = m_fd, strWord = std::move(strWord)] {
            for (int fd = 0; !strWord.empty() && (fd = accept(fdListen, nullptr, nullptr)) >= 0;) {
                char sz[4096];
                EXPECT_GE(recv(fd, sz, sizeof(sz), 0), 0);
                EXPECT_GE(send(fd, strWord.data(), strWord.size(), MSG_NOSIGNAL), 0);
                close(fd);
            }
        });
    }
    ~SilentPort() {
        shutdown(m_fd, SHUT_RDWR);
        m_speaker.join();
        close(m_fd);
    }

    int Port() const { return m_port; }

  private:
    int m_fd;
    int m_port = 0;
    std::thread m_speaker;
};

class Doctor : public testing::Test {
  protected:
    void SetUp() override {
        stored::Clear();
        fs::remove_all(stored::kFolder);
        fs::create_directories(fs::path(kCaFile).parent_path());
        Replace(kConfig, "");
        Replace(kMarker, "");
        Start({});
    }
    void Start(const devserver::CertificateRequest &certificate) {
        devserver::Options options;
        options.token = kToken;
        options.certificate = certificate;
        m_pServer = std::make_unique<devserver::DevServer>(options);
        std::string strReason;
        ASSERT_TRUE(m_pServer->Start(strReason)) << strReason;
        Replace(kCaFile, m_pServer->CaPem());
    }
    void AnswerDiscovery(devserver::NextAnswer answer) {
        answer.method = "discover";
        answer.times = 9;
        m_pServer->AnswerNext(kApi, answer);
    }
    void TellTime(const std::string &strDate) {
        devserver::NextAnswer answer;
        answer.headers["Date"] = strDate;
        AnswerDiscovery(answer);
    }
    void TellTime(std::time_t time) { TellTime(HttpDate(time)); }
    void Store(const char *szProtocol = "https", const char *szToken = kToken) {
        const int port =
            std::string(szProtocol) == "http" ? m_pServer->HttpPort() : m_pServer->HttpsPort();
        stored::AddSession(
            stored::AddCredential("ZELO.QRM", "localhost", nullptr, szProtocol, port), szToken,
            kCsrf);
    }
    // It says no token, and nothing on the appliance changes.
    static Json::Value Run(Arguments arguments, int status) {
        arguments.insert(arguments.begin(), {QRMCTL, "doctor", "--json"});
        const auto before = Everything();
        const Outcome outcome = run_program::Run(arguments);
        EXPECT_EQ(Everything(), before);
        EXPECT_EQ(outcome.status, status) << outcome.strOut << outcome.strErr;
        EXPECT_FALSE(Holds(outcome.strOut + outcome.strErr, "0123456789"));
        Json::Value result;
        EXPECT_TRUE(json::FromString(outcome.strOut, result)) << outcome.strOut;
        return result;
    }
    static Arguments Server(const std::string &strHost, int httpPort, int httpsPort) {
        return {"--server",     strHost,
                "--http-port",  std::to_string(httpPort),
                "--https-port", std::to_string(httpsPort)};
    }
    // The outcomes as letters, such as "oowf-".
    static std::string Outcomes(const Json::Value &checks) {
        std::string strAll;
        for (const Json::Value &check : checks) {
            const std::string strOutcome = check["outcome"].asString();
            strAll += strOutcome == "skipped" ? '-' : strOutcome[0];
            EXPECT_EQ(check["remedy"].isNull(), strOutcome == "ok") << json::ToLogText(check);
        }
        return strAll;
    }
    // The server's requests that came with a token.
    int TokensSeen() const {
        const Json::Value requests = m_pServer->Requests();
        return static_cast<int>(
            std::count_if(requests.begin(), requests.end(), [](const Json::Value &request) {
                return request["headers"].isMember("Authorization");
            }));
    }

    std::unique_ptr<devserver::DevServer> m_pServer;
};

TEST_F(Doctor, NamesTheStepThatFailsAndWhatMendsIt) {
    const SilentPort silent;
    const SilentPort guarded(kWantsPassword);
    const std::time_t now = std::time(nullptr);
    const devserver::CertificateRequest good;
    devserver::CertificateRequest otherName;
    otherName.names = {"other.example"};
    devserver::CertificateRequest expired;
    expired.not_before = now - 30 * kDay;
    expired.not_after = now - kDay;
    devserver::CertificateRequest early;
    early.not_before = now + kDay;
    devserver::CertificateRequest ending;
    ending.not_after = now + 3 * kDay;
    devserver::CertificateRequest mutual;
    mutual.of_clients = true;
    const auto https = [this] { return Server("localhost", 0, m_pServer->HttpsPort()); };
    const auto relayed = [this] {
        Replace("/tmp/list", R"([{"host":"localhost","http_port":0,"farlink_direct":true,)"
                             R"("https_port":)" +
                                 std::to_string(m_pServer->HttpsPort()) + "}]");
        return Arguments{"--candidates", "/tmp/list"};
    };
    devserver::NextAnswer fault;
    fault.status = 500;
    devserver::NextAnswer unknown;
    unknown.error_code = 102;
    // The checks: name_resolution, tcp, authorities, tls, certificate, http, clock, api; over a
    // relay also "relay" at the front and "tunnel" before tls; over http name_resolution, tcp, tls,
    // http, clock, api.
    using Row = std::tuple<std::string, const char *, devserver::CertificateRequest,
                           std::function<Arguments()>>;
    const Row rows[] = {
        {"oooooooo", "chain and host name verified", good, [&] { return TellTime(now), https(); }},
        {"oooooooo", "is at /qrm/rpc", good, https},
        {"f-------", "'name.invalid' has no address", good,
         [&] { return Server("name.invalid", 0, 443); }},
        {"of------", "check the port", good, [&] { return Server("localhost", 0, 1); }},
        {"ooof----", "does not answer", good,
         [&] { return Server("localhost", 0, silent.Port()); }},
        {"ooof----", "HTTPS port", good,
         [&] { return Server("localhost", 0, m_pServer->HttpPort()); }},
        {"oooof-o-", "the clock is not the suspect", expired,
         [&] { return TellTime(now), https(); }},
        {"oooof-f-", "this appliance's clock is the suspect", expired,
         [&] { return TellTime(now - 2 * kDay), https(); }},
        {"oooof-f-", "this appliance's clock is the suspect", early,
         [&] { return TellTime(now + 2 * kDay), https(); }},
        {"oooof-w-", "the server tells no time", expired,
         [&] { return TellTime("no time"), https(); }},
        {"oooof---", "does not name 'localhost'", otherName, https},
        {"oooof---", "the issuer is not trusted", good,
         [&] { return fs::remove(kCaFile), https(); }},
        {"oof-----", kCaFile, good, [&] { return Replace(kCaFile, "no certificate"), https(); }},
        {"oooowooo", "2 days left", ending, https},
        {"oooooowo", "minutes behind (3", good, [&] { return TellTime(now - kHour), https(); }},
        {"ooooof--", "status 500", good, [&] { return AnswerDiscovery(fault), https(); }},
        {"ooooooof", "error code 102", good, [&] { return AnswerDiscovery(unknown), https(); }},
        {"oowooo", "nothing is encrypted", good,
         [&] { return Server("localhost", m_pServer->HttpPort(), 0); }},
        {"f---------", "set farlink_relay", good, relayed},
        {"oooof-----", "the relay refuses with status 4", good,
         [&] {
             Replace(kConfig,
                     "farlink_relay=\"localhost:" + std::to_string(m_pServer->HttpPort()) + "\"\n");
             return relayed();
         }},
        {"oooof-----", "a password that the relay takes", good,
         [&] {
             Replace(kConfig,
                     "farlink_relay=\"localhost:" + std::to_string(guarded.Port()) + "\"\n");
             return relayed();
         }},
        {"ooof----", "put a name and a password", good,
         [&] {
             Replace(kConfig, "use_proxy_environment=\"yes\"\n");
             setenv("https_proxy", ("localhost:" + std::to_string(guarded.Port())).c_str(), 1);
             return https();
         }},
        {"ooooof--", "let the server take this appliance without", mutual, https},
    };
    for (const auto &[strOutcomes, szSaid, certificate, prepare] : rows) {
        SCOPED_TRACE(strOutcomes + ' ' + szSaid);
        SetUp();
        Start(certificate);
        const Arguments arguments = prepare();
        const bool blUsable = strOutcomes.back() == 'o';
        const Json::Value result = Run(arguments, blUsable ? 0 : 1);
        unsetenv("https_proxy");
        const Json::Value &connection = result["connections"][0];
        EXPECT_EQ(Outcomes(connection["checks"]), strOutcomes) << json::ToLogText(connection);
        EXPECT_TRUE(Holds(json::ToLogText(connection), szSaid)) << json::ToLogText(connection);
        EXPECT_EQ(connection["usable"], blUsable);
        EXPECT_EQ(Outcomes(result["credential_checks"]), "o-");
    }
}

// With a clock that is years off, the authority's certificate is not valid either.
TEST_F(Doctor, AClockThatIsYearsOffIsToldFromACertificateThatIsOutOfDate) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer has to be loaded first";
#endif
    const std::time_t now = std::time(nullptr);
    const std::time_t fiveYears = 1827 * kDay;
    // What this appliance's clock says, and the server's; what is said.
    const std::tuple<std::time_t, std::time_t, const char *, std::vector<const char *>> rows[] = {
        {kHour,
         now,
         "oooof-f-",
         {"clock says 1970-01-01T01:0", "years ahead (", "that of an authority, valid from",
          "set this appliance's clock", "mend 'clock' first"}},
        {now + fiveYears,
         now,
         "oooof-f-",
         {"about 5 years behind (157852", "that of an authority, valid from",
          "set this appliance's clock", "mend 'clock' first"}},
        {now + fiveYears,
         now + fiveYears,
         "oooof-o-",
         {"the clock is not the suspect", "mend 'certificate' first"}},
        {now + fiveYears, now + 2 * fiveYears, "oooof-w-", {"valid by neither"}},
    };
    for (const auto &[ownTime, serverTime, szOutcomes, said] : rows) {
        SCOPED_TRACE(szOutcomes);
        TellTime(serverTime);
        setenv("CLOCK_SHIFT", std::to_string(ownTime - now).c_str(), 1);
        setenv("LD_PRELOAD", CLOCK_SHIFT, 1);
        const Json::Value result = Run(Server("localhost", 0, m_pServer->HttpsPort()), 1);
        unsetenv("LD_PRELOAD");
        EXPECT_EQ(Outcomes(result["connections"][0]["checks"]), szOutcomes);
        for (const char *szSaid : said) {
            EXPECT_TRUE(Holds(json::ToLogText(result), szSaid))
                << szSaid << json::ToLogText(result);
        }
        m_pServer->ForgetAnswers();
    }
}

TEST_F(Doctor, APlatformWithoutDiagnosisIsAskedForTheApi) {
    Store();
    setenv("LD_LIBRARY_PATH", WITHOUT_DIAGNOSIS, 1);
    const Json::Value usable = Run({}, 0);
    EXPECT_EQ(usable["warnings"].size(), 1U);
    EXPECT_TRUE(Holds(usable["warnings"][0].asString(), "this platform cannot look at servers"));
    EXPECT_EQ(Outcomes(usable["connections"][0]["checks"]), "-------o");
    EXPECT_EQ(Outcomes(usable["credential_checks"]), "oo");
    EXPECT_EQ(Outcomes(Run(Server("localhost", 0, 1), 1)["connections"][0]["checks"]), "-------f");
    // Other commands do as ever.
    const std::pair<int, Arguments> rows[] = {
        {4, {"status"}},
        {0, {"call", kApi, "info"}},
        {1, {"call", kApi, "nothing"}},
        {1, {"call", "NO.SUCH", "info"}},
        {0, {"--deadline", "20", "call", kApi, "info"}},
        {0, {"support", "/tmp/without_diagnosis"}},
    };
    for (auto [status, arguments] : rows) {
        arguments.insert(arguments.begin(), QRMCTL);
        const Outcome outcome = run_program::Run(arguments);
        EXPECT_EQ(outcome.status, status) << arguments[1] << outcome.strErr;
    }
    unsetenv("LD_LIBRARY_PATH");
    fs::remove("/tmp/without_diagnosis");
}

TEST_F(Doctor, TheLogOfARequestSaysWhatIsWrong) {
    const SilentPort guarded(kWantsPassword);
    const SilentPort cutting("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
    const std::string strGuarded = "localhost:" + std::to_string(guarded.Port());
    const std::string strRelay = "farlink_relay=\"" + strGuarded + "\"\n";
    const std::string strProxy = "use_proxy_environment=\"yes\"\n";
    devserver::CertificateRequest mutual;
    mutual.of_clients = true;
    Start(mutual);
    // With the port 0 it goes over HTTPS.
    const std::tuple<std::string, int, const char *> rows[] = {
        {strRelay, 0, "farlink_relay=\"name:password@host:port\""},
        {strProxy, 0, "http://name:password@host:port"},
        {strProxy, m_pServer->HttpPort(), "http://name:password@host:port"},
        {"", 0, "let the server take it without one"},
        {"", cutting.Port(), "the reply is cut"},
    };
    setenv("all_proxy", strGuarded.c_str(), 1);
    for (const auto &[strConfig, httpPort, szSaid] : rows) {
        Replace(kConfig, strConfig);
        Json::Value candidate;
        candidate["host"] = "localhost";
        candidate["http_port"] = httpPort;
        candidate["https_port"] = httpPort == 0 ? m_pServer->HttpsPort() : 0;
        candidate["farlink_direct"] = strConfig == strRelay;
        Replace("/tmp/list", '[' + json::ToLogText(candidate) + ']');
        const Outcome outcome =
            run_program::Run({QRMCTL, "test-connection", "-v", "--api", kApi, "/tmp/list"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(Holds(outcome.strErr, szSaid)) << outcome.strErr;
    }
    unsetenv("all_proxy");
}

TEST_F(Doctor, JudgesWhatIsStoredAndShowsTheTokenToItsServerAlone) {
    const auto elsewhere = [](int port) { return Server("localhost", 0, port); };
    devserver::DevServer other{devserver::Options()};
    std::string strReason;
    ASSERT_TRUE(other.Start(strReason)) << strReason;
    // The outcomes of the checks of credential and token; how often the stored server sees the
    // token.
    const std::tuple<const char *, const char *, int, int, std::function<Arguments()>> rows[] = {
        {"oo", "the server accepts it", 0, 1, [&] { return Store(), Arguments(); }},
        {"of", "it is wrong (error code 105)", 1, 1,
         [&] { return Store("https", "wrong"), Arguments(); }},
        {"o-", "not joined", 1, 0, [] { return Arguments(); }},
        {"f-", "qrmctl join", 1, 0,
         [] { return Replace(kConfig, "join_nvo_qrm=\"yes\"\n"), Arguments(); }},
        {"f-", "damaged", 1, 0,
         [&] {
             // Open to others, it would lose that.
             return Store(), WriteFile(stored::kDatabase, std::string(99, 'x')), Arguments();
         }},
        {"f-", "without an access token", 1, 0,
         [&] {
             stored::AddCredential("ZELO.QRM", "localhost", nullptr, "https",
                                   m_pServer->HttpsPort());
             return Arguments();
         }},
        {"o-", "not sent over plain HTTP", 0, 0, [&] { return Store("http"), Arguments(); }},
        {"o-", "cannot be reached", 1, 0,
         [&] { return Store(), fs::remove(kCaFile), Arguments(); }},
        // The other server is not trusted.
        {"oo", "the server accepts it", 1, 1,
         [&] { return Store(), elsewhere(other.HttpsPort()); }},
        {"of", "the stored server does not answer", 1, 0,
         [&] { return Store(), fs::remove(kCaFile), elsewhere(other.HttpsPort()); }},
    };
    for (const auto &[szOutcomes, szSaid, status, tokens, prepare] : rows) {
        SCOPED_TRACE(szSaid);
        SetUp();
        const Json::Value checks = Run(prepare(), status)["credential_checks"];
        EXPECT_EQ(Outcomes(checks), szOutcomes);
        EXPECT_TRUE(Holds(json::ToLogText(checks), szSaid)) << json::ToLogText(checks);
        EXPECT_EQ(TokensSeen(), tokens);
    }
    EXPECT_EQ(other.Requests().size(), 0U);
}

TEST_F(Doctor, TextTellsTheSameAsJson) {
    Store();
    Replace("/tmp/list", R"([{"host":"localhost","http_port":0,"https_port":)" +
                             std::to_string(m_pServer->HttpsPort()) +
                             R"(},{"host":"localhost","http_port":0,"https_port":1}])");
    const Outcome outcome = run_program::Run({QRMCTL, "doctor", "--candidates", "/tmp/list"});
    EXPECT_EQ(outcome.status, 0) << "one way is enough";
    for (const char *szPart : {"https://localhost:1\n", "failed", "remedy: check the port",
                               "mend 'tcp' first\n", "A server can be used.\n"}) {
        EXPECT_TRUE(Holds(outcome.strOut, szPart)) << outcome.strOut;
    }
}

// --- support ------------------------------------------------------------------------------------

class Support : public Doctor {
  protected:
    static Outcome Run(const Arguments &options = {}) {
        Arguments command = {QRMCTL, "support", "/tmp/folder/archive"};
        command.insert(command.end(), options.begin(), options.end());
        return run_program::Run(command);
    }
    void SetUp() override {
        Doctor::SetUp();
        fs::remove_all("/tmp/folder");
        fs::remove_all("/tmp/unpacked");
        fs::create_directory("/tmp/folder");
        fs::create_directory("/tmp/unpacked");
    }
    static void Unpack() {
        EXPECT_EQ(run_program::Run(
                      {"/bin/tar", "-xzf", "/tmp/folder/archive", "--directory=/tmp/unpacked"})
                      .status,
                  0);
    }
    static std::string Unpacked(const std::string &strName) {
        return FileText("/tmp/unpacked/qrmctl-support/" + strName);
    }
};

TEST_F(Support, NoSecretLeavesTheAppliance) {
    Store();
    devserver::NextAnswer echo;
    echo.method = "info";
    echo.times = 9;
    echo.body = std::string(R"({"success":false,"error":{"code":105},"got":)") +
                json::ToLogText(kToken) + '}';
    m_pServer->AnswerNext(kApi, echo);

    // Each line of the journal and the log has a secret, written in another way.
    const std::string secrets[] = {
        kToken,
        kCsrf,
        R"(s3c\/ret\"~~?>+0123456789)",
        R"(s3c\\\/ret\\\"~~?>+0123456789)",
        R"(\u00733c\u002Fret\u0022~~\u003f>+0123456789)",
        "s3c%2Fret%22~~%3f%3E%2B0123456789",
        "s3c%252fret%2522~~?%253E%252B0123456789",
        "s3c&#x2F;ret&quot;~~&#63;&gt;+0123456789",
        "s3c&amp;#47;ret&amp;quot;~~?\\u0026gt;+0123456789",
        "czNjL3JldCJ+fj8+KzAxMjM0NTY3ODk=",          // Base64
        "QmVhcmVyIHMzYy9yZXQifn4/PiswMTIzNDU2Nzg5",  // of "Bearer " and the token
        "eHMzYy9yZXQifn4_PiswMTIzNDU2Nzg5eA",        // of x, the token, x; for URLs
        "eHhzM2MvcmV0In5-Pz4rMDEyMzQ1Njc4OQ",        // of xx and the token; for URLs
        "acc0unt-pw",
    };
    std::string strLog;
    std::string strJournal;
    for (const std::string &strSecret : secrets) {
        strLog += "qrmctl: said <" + strSecret + "> so\n";
        Json::Value entry;
        entry["text"] = "said <" + strSecret + ">";
        strJournal += json::ToLogText(entry) + '\n';
    }
    Replace(kConfig, "admin_password=\"acc0unt-pw\"\nfarlink_relay=\"me:re1ay-pw@relay:80\"\n");
    Replace("/var/log/messages", strLog + "qrmctl: Authorization: Bearer n0body-knows\nother: x\n");
    Replace(kJournal, strJournal + R"({"tag":"T","variables":{"%TOKEN%":"n0body-knows"}})" + '\n');
    Replace(kInfoFile, "user_passwd=\"n0body-knows\"\nurl=\"http://me:n0body-knows@h/\"\n");

    const Outcome outcome = Run();
    ASSERT_EQ(outcome.status, 0) << outcome.strErr;
    EXPECT_EQ(FileMode("/tmp/folder/archive"), 0600U);
    Unpack();
    std::string strAll =
        run_program::Run({"/bin/gzip", "-dc", "/tmp/folder/archive"}).strOut + outcome.strOut;
    for (const auto &entry : fs::directory_iterator("/tmp/unpacked/qrmctl-support")) {
        strAll += FileText(entry.path());
    }
    for (const std::string &strSecret : secrets) {
        EXPECT_FALSE(Holds(strAll, strSecret)) << strSecret;
    }
    for (const char *szPart :
         {"0123456789", "9876543210", "n0body-knows", "re1ay-pw", "MTIzNDU2Nzg5"}) {
        EXPECT_FALSE(Holds(strAll, szPart)) << szPart;
    }
    // What is no secret is still there.
    std::string strKept;
    for (std::size_t i = 0; i < std::size(secrets); ++i) {
        strKept += "qrmctl: said <[redacted]> so\n";
    }
    EXPECT_EQ(Unpacked("log.txt"), strKept + "qrmctl: Authorization:[redacted]\n");
    EXPECT_TRUE(Holds(Unpacked("notifications.jsonl"), R"("tag":"T")"));
    EXPECT_TRUE(Holds(Unpacked("client_info.txt"), "url=\"http://[redacted]@h/\""));
    EXPECT_TRUE(Holds(Unpacked("configuration.txt"), "[redacted]@relay:80"));
    EXPECT_TRUE(Holds(Unpacked("files.txt"), std::string("-rw------- 0:0 ")));
    EXPECT_TRUE(Holds(Unpacked("versions.txt"), "SQLite: "));
    EXPECT_TRUE(Holds(Unpacked("README.txt"), "configuration.txt"));
    EXPECT_TRUE(Holds(Unpacked("status.txt"), "server credential"));
    EXPECT_TRUE(Holds(Unpacked("doctor.txt"), "error code 105"));
    for (const char *szName : {"doctor.json", "status.json"}) {
        Json::Value value;
        const std::string strText = Unpacked(szName);
        EXPECT_TRUE(json::FromString(strText, value)) << szName;
        EXPECT_EQ(strText.find('\n') + 1, strText.size()) << strText;
    }
}

// Whatever the token is made of, and however a program has written it.
TEST_F(Support, ATokenIsFoundInEveryEncoding) {
    const std::pair<const char *, std::vector<std::string>> rows[] = {
        {"ab%41cd#ef",
         {"ab%41cd#ef", "ab%2541cd%23ef", "ab%252541cd%2523ef", "61622534316364236566"}},
        {"q\"b\\\\s'%5Cu", {R"(q"b\\s'%5Cu)", R"(q\"b\\\\s'%5Cu)", "q%22b%5C%5Cs%27%255Cu"}},
        {"gr\xC3\xBC\xC3\x9F-\xF0\x9F\x98\x80.x",
         {"gr\xC3\xBC\xC3\x9F-\xF0\x9F\x98\x80.x", R"(gr\u00fc\u00DF-\ud83d\ude00.x)",
          R"(gr\\u00fc\\u00df-\\ud83d\\ude00.x)", "gr%C3%BC%c3%9F-%F0%9F%98%80.x",
          "6772C3BCC39F2DF09F98802E78", "6772c3bcc39f2df09f98802e78"}},
        {"0.1.2.3.4.5.6.7.8.9.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p",
         {"MC4xLjIuMy40LjUuNi43LjguOS5hLmIuYy5kLmUuZi5nLmguaS5qLmsubC5tLm4u\\nby5w",
          "MC4xLjIuMy40LjUuNi43LjguOS5hLmIuYy5kLmUuZi5nLmguaS5qLmsubC5tLm4u\\r\\nby5w"}},
    };
    for (const auto &[szToken, written] : rows) {
        SCOPED_TRACE(szToken);
        SetUp();
        Store("https", szToken);
        std::string strLog;
        std::string strKept;
        for (const std::string &strWritten : written) {
            strLog += "qrmctl: <" + strWritten + ">\n";
            strKept += "qrmctl: <[redacted]>\n";
        }
        Replace("/var/log/messages", strLog);
        EXPECT_EQ(Run().status, 0);
        Unpack();
        EXPECT_EQ(Unpacked("log.txt"), strKept);
    }
}

TEST_F(Support, AnUnknownSecretIsFoundByItsNameOrItsLook) {
    for (const char *szLine :
         {"passphrase=n0body", "PWD=n0body", "_sid=n0body", "sid: n0body", "auth=n0body",
          "sent Bearer n0body", "Set-Cookie: id=n0body", "access_token%3Dn0body", "pass=n0body",
          R"(got {\"access_token\":\"n0body\"})", R"({"text":"bad password=n0body"})",
          R"({"variables":{"%BODY%":"{\"token\":\"n0body\"}"}})", R"([{"text":"Bearer n0body"}])",
          "{&quot;token&quot;:&quot;n0body&quot;}", "token&#61;n0body",
          "was n0bodyKnowsThisToken"}) {
        SCOPED_TRACE(szLine);
        Replace("/var/log/messages", std::string("qrmctl: ") + szLine + '\n');
        Replace(kJournal, std::string(szLine) + '\n');
        EXPECT_EQ(Run({"--force"}).status, 0);
        Unpack();
        const std::string strAll = Unpacked("log.txt") + Unpacked("notifications.jsonl");
        EXPECT_TRUE(Holds(strAll, "qrmctl: ")) << strAll;
        EXPECT_FALSE(Holds(strAll, "n0body")) << strAll;
    }
}

// Each of these would take minutes if places or names were compared anew for each character.
TEST_F(Support, LongLinesTakeSeconds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer takes many times as long";
#endif
    Store();
    for (const std::string strPiece : {"\\", "%3D", "s3c/ret\"~~?>+012345678", "&#38;#38;"}) {
        const std::string strLog =
            Repeated("qrmctl: " + Repeated(strPiece, 8000) + '\n', 1'600'000);
        Replace("/var/log/messages", strLog);
        Replace("/var/log/syslog", strLog);
        EXPECT_EQ(Run({"--force", "--deadline", "20"}).status, 0) << strPiece;
    }
    fs::remove("/var/log/syslog");
}

TEST_F(Support, WhatMayHoldUnknownTokensIsLeftOut) {
    const std::string strAside = std::string(stored::kDatabase) + ".damaged-20300514T092653Z";
    const std::function<void()> rows[] = {
        [] { Replace(stored::kDatabase, std::string(99, 'x')); }, [&] { Replace(strAside, "x"); },
        [this] { Store("https", std::string(70'000, 't').c_str()); },  // longer than can be read
    };
    for (const auto &spoil : rows) {
        SCOPED_TRACE(&spoil - rows);
        SetUp();
        Store();
        spoil();
        Replace(kJournal, std::string(R"({"text":"s3cret-of-old"})") + '\n');
        Replace("/var/log/messages", "qrmctl: s3cret-of-old\n");
        EXPECT_EQ(Run().status, 0);
        Unpack();
        for (const char *szName :
             {"notifications.jsonl", "log.txt", "client_info.txt", "README.txt"}) {
            EXPECT_TRUE(Holds(Unpacked(szName), "Left out")) << szName;
        }
    }
}

}  // namespace
