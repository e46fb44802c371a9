#include "connection_checks.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <vector>

#include "clock_check.h"
#include "diagnosis.h"
#include "fixed_text.h"
#include "key_value_file.h"
#include "membership.h"
#include "platform_handles.h"
#include "server_request.h"

namespace qrmctl {
namespace {

using ZELO::Exchange;
using ZELO::ServerCertificate;

constexpr const char *kAuthoritiesFolder = "/usr/zelo/etc/ssl/ca.d";
constexpr int kStatusOk = 200;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusForbidden = 403;
constexpr int kStatusProxyAuthentication = 407;
constexpr const char *kCertificateAsked =
    "the server asks for a client certificate, and this client has none";
constexpr const char *kCertificateRemedy = "let the server take this appliance without one";
constexpr std::time_t kDay_s = 24L * 60 * 60;
constexpr std::time_t kFewDays = 14;

std::vector<const char *> Names(const Way &way) {
    if (way.IsRelayed()) {
        return {"relay", "name_resolution", "tcp",  "authorities", "tunnel",
                "tls",   "certificate",     "http", "clock",       "api"};
    }
    if (way.IsSecure()) {
        return {"name_resolution", "tcp",  "authorities", "tls",
                "certificate",     "http", "clock",       "api"};
    }
    return {"name_resolution", "tcp", "tls", "http", "clock", "api"};
}

const char *ProxyRemedy(const Way &way) {
    return way.IsRelayed() ? "set farlink_relay=\"name:password@host:port\" in /etc/zeloinfo.conf, "
                             "with a name and a password that the relay takes"
                           : "put a name and a password that the proxy takes into its variable, as "
                             "in http://name:password@host:port";
}

// --- The look -----------------------------------------------------------------------------------

// Asks for the API's path.
Exchange LookAt(const Way &way, bool blVerify, const TimeLimit &limit) {
    ZELO::Look look;
    look.strProtocol = way.strProtocol;
    look.strHost = way.strHost;
    look.port = way.port;
    look.strPath = appliance::kDiscoveryPath;
    look.strQuery = std::string("api=") + appliance::kQrmApi;
    look.blVerify = blVerify;
    look.limit_ms = std::max(1L, limit.Left_ms(kStep_ms));
    Exchange met;
    static_cast<void>(ZELO::LookAtServer(look, met, nullptr));
    return met;
}

// What a stage took: one that failed took all the time that was left.
long Took(const Exchange &met, long begin_ms, long end_ms) {
    return std::max(0L, (end_ms < 0 ? met.whole_ms : end_ms) - std::max(0L, begin_ms));
}

// --- Name, TCP, tunnel --------------------------------------------------------------------------

bool CheckRelay(CheckList &checks) {
    FixedText<1024> relay;
    if (YLIBCFileGetKeyValue(kConfigFile, "farlink_relay", relay.Buffer(), FixedText<1024>::Size(),
                             0) <= 0) {
        return checks.Fail("relay", 0, "/etc/zeloinfo.conf names no relay",
                           "set farlink_relay=\"host:port\" in /etc/zeloinfo.conf");
    }
    // What stands before an "@" authenticates at the relay.
    const std::string strRelay = relay.sz();
    return checks.Ok("relay", 0, "farlink_relay is " + strRelay.substr(strRelay.rfind('@') + 1));
}

bool CheckName(const Way &way, const Exchange &met, CheckList &checks) {
    const std::string strWhose = way.IsRelayed() ? "the relay's name" : "'" + way.strHost + "'";
    const long duration_ms = Took(met, 0, met.resolved_ms);
    if (met.resolved_ms < 0) {
        return checks.Fail(
            "name_resolution", duration_ms, strWhose + " has no address: " + met.strWords,
            met.blTimedOut ? "check that the name servers of /etc/resolv.conf answer"
                           : "check the spelling, and the name servers of /etc/resolv.conf");
    }
    std::string strAddresses;
    for (const std::string &strAddress : met.addresses) {
        strAddresses +=
            (strAddresses.empty() ? "" : ", ") + strAddress.substr(0, strAddress.rfind(':'));
    }
    return checks.Ok("name_resolution", duration_ms, strWhose + " is " + strAddresses);
}

bool CheckTcp(const Way &way, const Exchange &met, CheckList &checks) {
    const long duration_ms = Took(met, met.resolved_ms, met.connected_ms);
    if (met.connected_ms >= 0) {
        return checks.Ok("tcp", duration_ms, "connected to " + met.strAddress);
    }
    const std::string strPeer = way.IsRelayed() ? "the relay" : "the server";
    return checks.Fail("tcp", duration_ms, met.strWords,
                       met.blTimedOut
                           ? "check that " + strPeer + " is up and no firewall drops the packets"
                           : "check the port, and that " + strPeer + " is running");
}

// Its time is a part of that of TLS.
bool CheckTunnel(const Way &way, const Exchange &met, CheckList &checks) {
    if (met.relayStatus / 100 == 2) {
        return checks.Ok("tunnel", 0, "the relay has opened a tunnel to the server");
    }
    return checks.Fail(
        "tunnel", Took(met, met.connected_ms, -1),
        met.relayStatus == 0 ? "the relay does not answer: " + met.strWords
                             : "the relay refuses with status " + std::to_string(met.relayStatus),
        met.relayStatus == kStatusProxyAuthentication
            ? ProxyRemedy(way)
            : "check that farlink_relay is a relay, and that it may reach the server");
}

// --- TLS ----------------------------------------------------------------------------------------

bool CheckAuthorities(CheckList &checks) {
    const Stopwatch watch;
    std::string strFlaw;
    const int count = CountAuthorities(strFlaw);
    return strFlaw.empty()
               ? checks.Ok(
                     "authorities", watch.Elapsed_ms(),
                     "the system's and " + std::to_string(count) + " of " + kAuthoritiesFolder)
               : checks.Fail(
                     "authorities", watch.Elapsed_ms(), strFlaw,
                     "mend that file or remove it: while it stands there, no TLS connection "
                     "is made");
}

bool CheckTls(const Way &way, const Exchange &met, CheckList &checks) {
    const long duration_ms = Took(met, met.connected_ms, met.secured_ms);
    const bool blSecured = met.secured_ms >= 0;
    if (met.relayStatus == kStatusProxyAuthentication) {
        return checks.Fail("tls", duration_ms, "the proxy refuses with status 407",
                           ProxyRemedy(way));
    }
    if (!blSecured && met.blTimedOut) {
        return checks.Fail("tls", duration_ms, "the server does not answer: " + met.strWords,
                           "check that the port is the server's HTTPS port");
    }
    if (!met.certificate.blShown) {
        return checks.Fail("tls", duration_ms, met.strWords,
                           "check that the port is the server's HTTPS port, and that the server "
                           "speaks TLS 1.2 or later");
    }
    if (!blSecured && met.blCertificateAsked && met.certificate.blNamesHost) {
        return checks.Fail("tls", duration_ms, kCertificateAsked, kCertificateRemedy);
    }
    return checks.Ok("tls", duration_ms, met.strTlsVersion);
}

bool IsIssuerUnknown(const ServerCertificate &certificate) {
    switch (certificate.verifyCode) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return true;
        default:
            return false;
    }
}

std::string Describe(const ServerCertificate &certificate) {
    return certificate.strSubject + " for " +
           (certificate.strNames.empty() ? "no host" : certificate.strNames) + ", issued by " +
           certificate.strIssuer + ", " + Validity(certificate.notBefore, certificate.notAfter);
}

bool CheckDaysLeft(const ServerCertificate &certificate, CheckList &checks) {
    const std::time_t days = (certificate.notAfter - std::time(nullptr)) / kDay_s;
    const std::string strSeen = Describe(certificate) + ", " + std::to_string(days) +
                                " days left; chain and host name verified";
    return days < kFewDays ? checks.Warn("certificate", 0, strSeen,
                                         "have the server's certificate renewed in time")
                           : checks.Ok("certificate", 0, strSeen);
}

bool CheckCertificate(const Way &way, const Exchange &met, const TimeLimit &limit,
                      CheckList &checks) {
    const ServerCertificate &certificate = met.certificate;
    const std::string strWhich = Describe(certificate);
    if (certificate.verifyCode == X509_V_ERR_CERT_NOT_YET_VALID ||
        certificate.verifyCode == X509_V_ERR_CERT_HAS_EXPIRED) {
        CheckInvalidNow(certificate, strWhich, LookAt(way, false, limit), checks);
        return false;
    }
    if (IsIssuerUnknown(certificate)) {
        return checks.Fail("certificate", 0, "the issuer is not trusted: " + strWhich,
                           std::string("if it is the right server, put its authority's certificate "
                                       "as a PEM file into ") +
                               kAuthoritiesFolder);
    }
    if (certificate.verifyCode != X509_V_OK) {
        return checks.Fail("certificate", 0, certificate.strVerifyWords + ": " + strWhich,
                           "have the server's certificate mended");
    }
    if (!certificate.blNamesHost) {
        return checks.Fail(
            "certificate", 0, "it does not name '" + way.strHost + "': " + strWhich,
            "use a name that the certificate has, or have one issued for '" + way.strHost + "'");
    }
    if (met.secured_ms < 0) {
        return checks.Fail("certificate", 0, met.strWords + ": " + strWhich,
                           "have the server's certificate mended");
    }
    return CheckDaysLeft(certificate, checks);
}

// --- HTTP and the API ---------------------------------------------------------------------------

const char *StatusRemedy(const Way &way, int status) {
    if (status == kStatusProxyAuthentication) {
        return ProxyRemedy(way);
    }
    if (status / 100 == 3) {
        return "redirects are not followed: use the server's own address";
    }
    return status / 100 == 5 ? "the server is in trouble: look at its own log"
                             : "check that a QRM server stands at this address and port";
}

bool CheckHttp(const Way &way, const Exchange &met, CheckList &checks) {
    const long duration_ms = Took(met, std::max(met.connected_ms, met.secured_ms), met.whole_ms);
    const int status = met.httpStatus;
    if (met.blCertificateAsked && !met.blTimedOut &&
        (status == 0 || status == kStatusBadRequest || status == kStatusForbidden)) {
        return checks.Fail("http", duration_ms, kCertificateAsked, kCertificateRemedy);
    }
    if (status == 0) {
        return checks.Fail("http", duration_ms, "no answer: " + met.strWords,
                           "check that the port is the server's, and that the server is well");
    }
    const std::string strSeen = "status " + std::to_string(status);
    return status == kStatusOk
               ? checks.Ok("http", duration_ms, strSeen)
               : checks.Fail("http", duration_ms, strSeen, StatusRemedy(way, status));
}

bool GoesOn(void *pLimit, long long /*cbWritten*/, long long /*cbExpected*/) {
    return !static_cast<const TimeLimit *>(pLimit)->IsOver();
}

// The platform's own discovery has the last word: it is what a join does.
bool CheckApi(const Way &way, const TimeLimit &limit, CheckList &checks) {
    const Stopwatch watch;
    const CredHandle pCred(ZELOCredAlloc());
    TimeLimit step(std::chrono::milliseconds(limit.Left_ms(kStep_ms)));
    ZELO::CredRequestUtil::SetProgressObserver(GoesOn, &step);
    std::string strPath;
    if (pCred != nullptr && ZELOCredItemSetProtocol(pCred.get(), way.strProtocol.c_str()) == 0 &&
        ZELOCredItemSetHost(pCred.get(), way.strHost.c_str()) == 0 &&
        ZELOCredItemSetPort(pCred.get(), way.port) == 0) {
        strPath = ZELO::CredRequestUtil::GetWebAPIPath(pCred.get(), appliance::kQrmApi);
    }
    ZELO::CredRequestUtil::SetProgressObserver(nullptr, nullptr);
    if (!strPath.empty()) {
        return checks.Ok("api", watch.Elapsed_ms(),
                         std::string(appliance::kQrmApi) + " is at " + strPath);
    }
    const int code = LatestExchange().errorCode;
    return checks.Fail("api", watch.Elapsed_ms(),
                       code == 0 ? "it does not answer as a QRM server would"
                                 : "the server does not serve the API " +
                                       std::string(appliance::kQrmApi) + " (error code " +
                                       std::to_string(code) + ")",
                       "check that a QRM server, in a version that serves the API, stands there");
}

bool CheckSecurity(const Way &way, const Exchange &met, const TimeLimit &limit, CheckList &checks) {
    if (!way.IsSecure()) {
        return checks.Warn("tls", 0, "plain HTTP: nothing is encrypted, nobody is verified",
                           "use HTTPS; a join over this way needs --allow-http");
    }
    return CheckAuthorities(checks) && (!way.IsRelayed() || CheckTunnel(way, met, checks)) &&
           CheckTls(way, met, checks) && CheckCertificate(way, met, limit, checks);
}

void MakeChecks(const Way &way, const TimeLimit &limit, CheckList &checks) {
    if (limit.IsOver() || (way.IsRelayed() && !CheckRelay(checks))) {
        return;
    }
    const Exchange met = LookAt(way, true, limit);
    if (CheckName(way, met, checks) && CheckTcp(way, met, checks) &&
        CheckSecurity(way, met, limit, checks) && CheckHttp(way, met, checks)) {
        CheckClock(met, checks);
        CheckApi(way, limit, checks);
    }
}

}  // namespace

bool CanLookAtServers() {
    return ZELO::LookAtServer != nullptr;
}

Checks CheckConnection(const Way &way, const TimeLimit &limit) {
    CheckList checks;
    if (CanLookAtServers()) {
        MakeChecks(way, limit, checks);
    } else if (!limit.IsOver()) {
        checks.SkipOthers("this platform cannot look at servers", "see 'api'");
        CheckApi(way, limit, checks);
    }
    return checks.InOrder(Names(way));
}

bool IsUsable(const Checks &checks) {
    return !checks.empty() && checks.back().outcome == Outcome::kOk;
}

std::string WayText(const Way &way) {
    const bool blBareIPv6 = way.strHost.find(':') != std::string::npos && way.strHost[0] != '[';
    return way.strProtocol + "://" + (blBareIPv6 ? '[' + way.strHost + ']' : way.strHost) + ':' +
           std::to_string(way.port);
}

}  // namespace qrmctl
