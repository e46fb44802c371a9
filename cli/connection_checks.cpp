#include "connection_checks.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "certificate_authorities.h"
#include "fixed_text.h"
#include "json.h"
#include "platform_handles.h"

namespace qrmctl {
namespace {

constexpr const char *kDiscoveryPath = "/qrm/discover";
constexpr const char *kAuthoritiesFolder = "/usr/zelo/etc/ssl/ca.d";
constexpr long kStatusOk = 200;
constexpr long kStatusBadRequest = 400;
constexpr long kStatusForbidden = 403;
constexpr long kStatusProxyAuthentication = 407;
constexpr const char *kCertificateAsked =
    "the server asks for a client certificate, and this client has none";
constexpr const char *kCertificateRemedy = "let the server take this appliance without one";
constexpr std::time_t kDay_s = 24L * 60 * 60;
constexpr std::time_t kFewDays = 14;

// A clock that differs by less does no harm.
constexpr long kMaxSkew_s = 60;

std::string Discovery() {
    return std::string("api=") + kQrmApi;
}

std::string Joined(const std::vector<std::string> &texts) {
    std::string strAll;
    for (const std::string &strText : texts) {
        strAll += (strAll.empty() ? "" : ", ") + strText;
    }
    return strAll;
}

// The checks so far, and one way to add each kind of outcome.
class Story {
  public:
    bool Ok(const char *szName, long duration_ms, const std::string &strSeen) {
        m_checks.push_back({szName, Outcome::kOk, duration_ms, strSeen, ""});
        return true;
    }
    bool Warn(const char *szName, long duration_ms, const std::string &strSeen,
              const std::string &strRemedy) {
        m_checks.push_back({szName, Outcome::kWarning, duration_ms, strSeen, strRemedy});
        return true;
    }
    bool Fail(const char *szName, long duration_ms, const std::string &strSeen,
              const std::string &strRemedy) {
        if (m_strFailed.empty()) {
            m_strFailed = szName;
        }
        m_checks.push_back({szName, Outcome::kFailed, duration_ms, strSeen, strRemedy});
        return false;
    }
    void Skip(const char *szName, const std::string &strSeen, const std::string &strRemedy) {
        m_checks.push_back({szName, Outcome::kSkipped, 0, strSeen, strRemedy});
    }

    // The checks in the order of the names; those that are missing were skipped.
    Checks InOrder(const std::vector<const char *> &names) const {
        Checks ordered;
        for (const char *szName : names) {
            const auto at = std::find_if(m_checks.begin(), m_checks.end(), [&](const Check &check) {
                return check.strName == szName;
            });
            ordered.push_back(at != m_checks.end() ? *at : Skipped(szName));
        }
        return ordered;
    }

  private:
    Check Skipped(const char *szName) const {
        if (m_strFailed.empty()) {
            return {szName, Outcome::kSkipped, 0, "not tried: the ways before took all the time",
                    "name fewer candidates"};
        }
        return {szName, Outcome::kSkipped, 0, "not tried: '" + m_strFailed + "' failed",
                "mend '" + m_strFailed + "' first"};
    }

    Checks m_checks;
    std::string m_strFailed;
};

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

// --- Name, TCP, tunnel --------------------------------------------------------------------------

bool CheckRelay(Story &story) {
    const std::string strRelay = RelayAddress();
    if (strRelay.empty()) {
        return story.Fail("relay", 0, "/etc/zeloinfo.conf names no relay",
                          "set farlink_relay=\"host:port\" in /etc/zeloinfo.conf");
    }
    // What stands before an "@" authenticates at the relay.
    return story.Ok("relay", 0, "farlink_relay is " + strRelay.substr(strRelay.rfind('@') + 1));
}

bool CheckName(const Way &way, const TimeLimit &limit, Story &story) {
    const Probe probe = RunProbe(way, Extent::kResolve, "/", "", limit.Left_ms(kStep_ms));
    const std::string strWhose = way.IsRelayed() ? "the relay's name" : "'" + way.strHost + "'";
    if (!probe.blDone) {
        return story.Fail(
            "name_resolution", probe.duration_ms, strWhose + " has no address: " + probe.strReason,
            probe.blInTime ? "check the spelling, and the name servers of "
                             "/etc/resolv.conf"
                           : "check that the name servers of /etc/resolv.conf answer");
    }
    return story.Ok("name_resolution", probe.duration_ms,
                    strWhose + " is " + Joined(probe.addresses));
}

bool CheckTcp(const Way &way, const TimeLimit &limit, Story &story) {
    const Probe probe = RunProbe(way, Extent::kConnect, "/", "", limit.Left_ms(kStep_ms));
    if (probe.blDone) {
        return story.Ok("tcp", probe.duration_ms, "connected to " + probe.strAddress);
    }
    const std::string strPeer = way.IsRelayed() ? "the relay" : "the server";
    return story.Fail("tcp", probe.duration_ms, probe.strReason,
                      probe.blInTime
                          ? "check the port, and that " + strPeer + " is running"
                          : "check that " + strPeer + " is up and no firewall drops the packets");
}

// Its time is a part of that of TLS: both come in one probe.
bool CheckTunnel(const Way &way, const Probe &probe, Story &story) {
    if (probe.relayStatus / 100 == 2) {
        return story.Ok("tunnel", 0, "the relay has opened a tunnel to the server");
    }
    const std::string strSeen =
        probe.relayStatus == 0
            ? "the relay does not answer: " + probe.strReason
            : "the relay refuses with status " + std::to_string(probe.relayStatus);
    return story.Fail("tunnel", probe.duration_ms, strSeen,
                      probe.relayStatus == kStatusProxyAuthentication
                          ? ProxyRemedy(way)
                          : "check that farlink_relay is a relay, and that it may reach the "
                            "server");
}

// --- TLS ----------------------------------------------------------------------------------------

struct FreeStore {
    void operator()(X509_STORE *pStore) const { X509_STORE_free(pStore); }
};

bool CheckAuthorities(Story &story) {
    const Stopwatch watch;
    const std::unique_ptr<X509_STORE, FreeStore> pStore(X509_STORE_new());
    FixedText<1024> place;
    if (ZELOCertAddAuthorities(pStore.get(), place.Buffer(), FixedText<1024>::Size()) < 0) {
        return story.Fail("authorities", watch.Elapsed_ms(),
                          std::string("no certificates can be read from '") + place.sz() + "'",
                          "mend that file or remove it: while it stands there, no TLS connection "
                          "is made");
    }
    const int count = sk_X509_OBJECT_num(X509_STORE_get0_objects(pStore.get()));
    return story.Ok("authorities", watch.Elapsed_ms(),
                    "the system's and " + std::to_string(count) + " of " + kAuthoritiesFolder);
}

bool CheckTls(const Way &way, const Probe &probe, Story &story) {
    if (probe.relayStatus == kStatusProxyAuthentication) {
        return story.Fail("tls", probe.duration_ms, "the proxy refuses with status 407",
                          ProxyRemedy(way));
    }
    if (!probe.blInTime) {
        return story.Fail("tls", probe.duration_ms,
                          "the server does not answer: " + probe.strReason,
                          "check that the port is the server's HTTPS port");
    }
    if (!probe.certificate.blSeen) {
        return story.Fail("tls", probe.duration_ms, probe.strReason,
                          "check that the port is the server's HTTPS port, and that the server "
                          "speaks TLS 1.2 or later");
    }
    if (!probe.blDone && probe.blCertificateAsked && probe.certificate.blNamesHost) {
        return story.Fail("tls", probe.duration_ms, kCertificateAsked, kCertificateRemedy);
    }
    return story.Ok("tls", probe.duration_ms, probe.strTlsVersion);
}

bool IsTimeError(const Certificate &certificate) {
    return certificate.verifyError == X509_V_ERR_CERT_NOT_YET_VALID ||
           certificate.verifyError == X509_V_ERR_CERT_HAS_EXPIRED;
}

bool IsIssuerUnknown(const Certificate &certificate) {
    switch (certificate.verifyError) {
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

std::string Describe(const Certificate &certificate) {
    return certificate.strSubject + " for " +
           (certificate.strNames.empty() ? "no host" : certificate.strNames) + ", issued by " +
           certificate.strIssuer + ", valid from " + TimeText(certificate.notBefore) + " to " +
           TimeText(certificate.notAfter);
}

std::string Skew(long skew_s) {
    return std::to_string(std::labs(skew_s)) + (skew_s < 0 ? " s behind" : " s ahead");
}

// What the clocks say about a certificate that is not valid now. An unverified look at the server's
// clock is the only one to be had: whoever answers may lie, so it leads to advice and no more.
void CheckClockByHint(const Way &way, const Certificate &certificate, const TimeLimit &limit,
                      Story &story) {
    const Stopwatch watch;
    const std::string strOwn = "this appliance's clock says " + TimeText(std::time(nullptr));
    const Probe probe =
        RunProbe(way, Extent::kLookAtClock, kDiscoveryPath, Discovery(), limit.Left_ms(kStep_ms));
    if (probe.serverTime < 0) {
        story.Warn("clock", watch.Elapsed_ms(), strOwn + ", the server tells no time",
                   "check this appliance's clock first");
        return;
    }
    const long skew_s = probe.serverTime - probe.ownTime;
    const std::string strBoth =
        strOwn + ", that of the server, which is not verified, is " + Skew(skew_s);
    const bool blValidThere = certificate.depth == 0 && probe.serverTime >= certificate.notBefore &&
                              probe.serverTime <= certificate.notAfter;
    if (blValidThere) {
        story.Fail("clock", watch.Elapsed_ms(),
                   strBoth +
                       ": the certificate is valid by the server's clock, this appliance's "
                       "clock is the suspect",
                   "set this appliance's clock");
    } else if (std::labs(skew_s) <= kMaxSkew_s) {
        story.Ok("clock", watch.Elapsed_ms(), strBoth + ": the clock is not the suspect");
    } else {
        story.Warn("clock", watch.Elapsed_ms(),
                   strBoth + ": the clocks differ, and the certificate is valid by neither",
                   "set both clocks, then look at the certificate again");
    }
}

bool CheckTimes(const Certificate &certificate, Story &story) {
    const std::time_t days = (certificate.notAfter - std::time(nullptr)) / kDay_s;
    const std::string strSeen = Describe(certificate) + ", " + std::to_string(days) +
                                " days left; chain and host name verified";
    return days < kFewDays ? story.Warn("certificate", 0, strSeen,
                                        "have the server's certificate renewed in time")
                           : story.Ok("certificate", 0, strSeen);
}

bool CheckCertificate(const Way &way, const Probe &probe, const TimeLimit &limit, Story &story) {
    const Certificate &certificate = probe.certificate;
    const std::string strWhich = Describe(certificate);
    if (IsTimeError(certificate)) {
        story.Fail("certificate", 0, certificate.strVerifyReason + ": " + strWhich,
                   "see 'clock': set this appliance's clock if it is wrong, else have the "
                   "certificate renewed");
        CheckClockByHint(way, certificate, limit, story);
        return false;
    }
    if (IsIssuerUnknown(certificate)) {
        return story.Fail("certificate", 0, "the issuer is not trusted: " + strWhich,
                          std::string("if it is the right server, put its authority's certificate "
                                      "as a PEM file into ") +
                              kAuthoritiesFolder);
    }
    if (certificate.verifyError != X509_V_OK) {
        return story.Fail("certificate", 0, certificate.strVerifyReason + ": " + strWhich,
                          "have the server's certificate mended");
    }
    if (!certificate.blNamesHost) {
        return story.Fail(
            "certificate", 0, "it does not name '" + way.strHost + "': " + strWhich,
            "use a name that the certificate has, or have one issued for '" + way.strHost + "'");
    }
    if (!probe.blDone) {
        return story.Fail("certificate", 0, probe.strReason + ": " + strWhich,
                          "have the server's certificate mended");
    }
    return CheckTimes(certificate, story);
}

// --- HTTP and the API ---------------------------------------------------------------------------

const char *StatusRemedy(const Way &way, long status) {
    if (status == kStatusProxyAuthentication) {
        return ProxyRemedy(way);
    }
    if (status / 100 == 3) {
        return "redirects are not followed: use the server's own address";
    }
    return status / 100 == 5 ? "the server is in trouble: look at its own log"
                             : "check that a QRM server stands at this address and port";
}

bool CheckHttp(const Way &way, const Probe &probe, Story &story) {
    if (probe.blCertificateAsked && probe.blInTime &&
        (probe.status == 0 || probe.status == kStatusBadRequest ||
         probe.status == kStatusForbidden)) {
        return story.Fail("http", probe.duration_ms, kCertificateAsked, kCertificateRemedy);
    }
    if (probe.status == 0) {
        return story.Fail("http", probe.duration_ms, "no answer: " + probe.strReason,
                          "check that the port is the server's, and that the server is well");
    }
    const std::string strSeen = "status " + std::to_string(probe.status);
    return probe.status == kStatusOk
               ? story.Ok("http", probe.duration_ms, strSeen)
               : story.Fail("http", probe.duration_ms, strSeen, StatusRemedy(way, probe.status));
}

void CheckClock(const Probe &probe, Story &story) {
    if (probe.serverTime < 0) {
        story.Skip("clock", "the server tells no time", "check this appliance's clock by hand");
        return;
    }
    const long skew_s = probe.serverTime - probe.ownTime;
    const std::string strSeen = "the server's clock is " + Skew(skew_s);
    if (std::labs(skew_s) <= kMaxSkew_s) {
        story.Ok("clock", 0, strSeen);
    } else {
        story.Warn("clock", 0, strSeen,
                   "set the clock that is wrong, this appliance's says " + TimeText(probe.ownTime));
    }
}

std::string ReasonForNoApi(const std::string &strBody) {
    Json::Value reply;
    const int code = json::FromString(strBody, reply) ? json::ErrorCode(reply) : 0;
    return code == 0 ? "it does not answer as a QRM server would"
                     : "the server does not serve the API " + std::string(kQrmApi) +
                           " (error code " + std::to_string(code) + ")";
}

bool GoesOn(void *pLimit, long long /*cbWritten*/, long long /*cbExpected*/) {
    return !static_cast<const TimeLimit *>(pLimit)->IsOver();
}

// The platform's own discovery has the last word: it is what a join does.
bool CheckApi(const Way &way, const std::string &strBody, const TimeLimit &limit, Story &story) {
    const Stopwatch watch;
    const CredHandle pCred(ZELOCredAlloc());
    TimeLimit step(std::chrono::milliseconds(limit.Left_ms(kStep_ms)));
    ZELO::CredRequestUtil::SetProgressObserver(GoesOn, &step);
    std::string strPath;
    if (pCred != nullptr && ZELOCredItemSetProtocol(pCred.get(), way.strProtocol.c_str()) == 0 &&
        ZELOCredItemSetHost(pCred.get(), way.strHost.c_str()) == 0 &&
        ZELOCredItemSetPort(pCred.get(), way.port) == 0) {
        strPath = ZELO::CredRequestUtil::GetWebAPIPath(pCred.get(), kQrmApi);
    }
    ZELO::CredRequestUtil::SetProgressObserver(nullptr, nullptr);
    if (strPath.empty()) {
        return story.Fail(
            "api", watch.Elapsed_ms(), ReasonForNoApi(strBody),
            "check that a QRM server, in a version that serves the API, stands there");
    }
    return story.Ok("api", watch.Elapsed_ms(), std::string(kQrmApi) + " is at " + strPath);
}

bool CheckSecurity(const Way &way, const TimeLimit &limit, Story &story) {
    if (!way.IsSecure()) {
        return story.Warn("tls", 0, "plain HTTP: nothing is encrypted, nobody is verified",
                          "use HTTPS; a join over this way needs --allow-http");
    }
    if (!CheckAuthorities(story)) {
        return false;
    }
    const Probe probe = RunProbe(way, Extent::kHandshake, "/", "", limit.Left_ms(kStep_ms));
    return (!way.IsRelayed() || CheckTunnel(way, probe, story)) && CheckTls(way, probe, story) &&
           CheckCertificate(way, probe, limit, story);
}

void Tell(const Way &way, const TimeLimit &limit, Story &story) {
    if (limit.IsOver() || (way.IsRelayed() && !CheckRelay(story)) ||
        !CheckName(way, limit, story) || !CheckTcp(way, limit, story) ||
        !CheckSecurity(way, limit, story)) {
        return;
    }
    const Probe probe =
        RunProbe(way, Extent::kExchange, kDiscoveryPath, Discovery(), limit.Left_ms(kStep_ms));
    if (CheckHttp(way, probe, story)) {
        CheckClock(probe, story);
        CheckApi(way, probe.strBody, limit, story);
    }
}

}  // namespace

Checks CheckConnection(const Way &way, const TimeLimit &limit) {
    Story story;
    Tell(way, limit, story);
    return story.InOrder(Names(way));
}

bool IsUsable(const Checks &checks) {
    return !checks.empty() && checks.back().outcome == Outcome::kOk;
}

std::string WayText(const Way &way) {
    const bool blBareIPv6 = way.strHost.find(':') != std::string::npos && way.strHost[0] != '[';
    return way.strProtocol + "://" + (blBareIPv6 ? '[' + way.strHost + ']' : way.strHost) + ':' +
           std::to_string(way.port);
}

std::string TimeText(std::time_t time) {
    std::tm utc = {};
    gmtime_r(&time, &utc);
    char sz[32] = {};
    std::strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return sz;
}

}  // namespace qrmctl
