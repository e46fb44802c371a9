// HTTP exchanges on pooled libcurl handles.

#include "http_exchange.h"

#include <curl/curl.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "connection_pool.h"
#include "exchange_record.h"
#include "files/key_value_lookup.h"
#include "json.h"
#include "printable.h"
#include "reply_sink.h"
#include "status.h"
#include "wait.h"

namespace host {
namespace {

constexpr const char *kFile = "http_exchange";

constexpr long kConnectTimeout_s = 10;
// A server that sends a byte now and then stalls too.
constexpr long kStallBytesPerSecond = 100;
constexpr long kStallTime_s = 30;
// For a body in memory; one that goes to a stream may take its time as long as it moves.
constexpr long kWholeTimeout_s = 300;
constexpr long long kLongestTimeout_ms = std::numeric_limits<int>::max();
constexpr long kStreamBuffer = 512 * 1024L;
constexpr long kReplyBuffer = 16 * 1024L;
// What is sent is small, while libcurl allocates and frees its buffer for each exchange.
constexpr long kUploadBuffer = 16 * 1024L;

constexpr long kStatusBadRequest = 400;
constexpr long kStatusForbidden = 403;
constexpr long kStatusProxyAuthentication = 407;

struct FreeList {
    void operator()(curl_slist *pList) const { curl_slist_free_all(pList); }
};
struct CleanupUrl {
    void operator()(CURLU *pUrl) const { curl_url_cleanup(pUrl); }
};
struct FreeText {
    void operator()(char *sz) const { curl_free(sz); }
};

using HeaderList = std::unique_ptr<curl_slist, FreeList>;

// --- Callbacks: they run inside libcurl, so nothing may be thrown out of them -------------------

struct Transfer {
    const HttpRequest &request;
    Connection &connection;
    ReplySink sink;
    int sendings = 0;
    bool blHeadersEnded = false;
    long status = 0;  // once the body has begun
    bool blEncoded = false;
    bool blStopped = false;
};

// Runs before each sending of a request. libcurl sends it again when a connection that was kept
// ends before the reply; what has been carried out by then, nobody knows.
int AllowSending(void *pContext, char * /*szPeer*/, char * /*szOwn*/, int /*peerPort*/,
                 int /*ownPort*/) {
    auto *const pTransfer = static_cast<Transfer *>(pContext);
    pTransfer->connection.blEndAnnounced = false;
    ++pTransfer->sendings;
    return pTransfer->request.blPost && pTransfer->sendings > 1 ? CURL_PREREQFUNC_ABORT
                                                                : CURL_PREREQFUNC_OK;
}

// libcurl takes headers that are cut for a reply without a body.
size_t TakeHeader(char *pData, size_t size, size_t count, void *pContext) {
    const std::string_view line(pData, size * count);
    auto *const pTransfer = static_cast<Transfer *>(pContext);
    if (line.substr(0, 5) == "HTTP/") {
        pTransfer->blHeadersEnded = false;
    } else if (line == "\r\n" || line == "\n") {
        pTransfer->blHeadersEnded = true;
    }
    return line.size();
}

// Whether the body has an encoding besides "identity", the one that is asked for.
bool IsEncoded(CURL *pEasy) {
    curl_header *pHeader = nullptr;
    for (std::size_t i = 0;
         curl_easy_header(pEasy, "Content-Encoding", i, CURLH_HEADER, -1, &pHeader) == CURLHE_OK;
         ++i) {
        if (!curl_strequal(pHeader->value, "identity")) {
            return true;
        }
    }
    return false;
}

size_t TakeBody(char *pData, size_t size, size_t count, void *pContext) {
    auto *const pTransfer = static_cast<Transfer *>(pContext);
    if (pTransfer->status == 0) {
        CURL *const pEasy = pTransfer->connection.pEasy.get();
        curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &pTransfer->status);
        pTransfer->blEncoded = IsEncoded(pEasy);
    }
    if (pTransfer->blEncoded) {
        return CURL_WRITEFUNC_ERROR;
    }
    const size_t cb = size * count;
    return pTransfer->sink.Take(pData, cb, pTransfer->status) ? cb : CURL_WRITEFUNC_ERROR;
}

int ShowProgress(void *pContext, curl_off_t cbExpected, curl_off_t /*cbReceived*/,
                 curl_off_t /*cbToSend*/, curl_off_t /*cbSent*/) {
    auto *const pTransfer = static_cast<Transfer *>(pContext);
    pTransfer->blStopped = !pTransfer->request.pfnObserver(pTransfer->request.pObserverContext,
                                                           pTransfer->sink.Written(),
                                                           cbExpected > 0 ? cbExpected : -1);
    return pTransfer->blStopped ? 1 : 0;
}

// --- Options ------------------------------------------------------------------------------------

// Without memory for a text libcurl would do without it: with another proxy, or none.
void SetText(CURL *pEasy, CURLoption option, const char *szText) {
    if (curl_easy_setopt(pEasy, option, szText) != CURLE_OK) {
        throw std::bad_alloc();
    }
}

void SetTransport(CURL *pEasy) {
    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
    SetText(pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(pEasy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT, kConnectTimeout_s);
    // A name server that is silent is not waited for either.
    curl_easy_setopt(pEasy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(pEasy, CURLOPT_LOW_SPEED_TIME, kStallTime_s);
    curl_easy_setopt(pEasy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(pEasy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(pEasy, CURLOPT_PREREQFUNCTION, AllowSending);
    curl_easy_setopt(pEasy, CURLOPT_HEADERFUNCTION, TakeHeader);
    curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(pEasy, CURLOPT_XFERINFOFUNCTION, ShowProgress);
}

// Chooses the way: through the relay, as the environment says where the configuration allows it, or
// direct. False when the relay is asked for and none is named.
bool SetWay(const Connection &connection, bool blRelay) {
    CURL *const pEasy = connection.pEasy.get();
    std::string strValue;
    if (blRelay) {
        if (!LookUpSetting("farlink_relay", strValue) || strValue.empty()) {
            return false;
        }
        SetText(pEasy, CURLOPT_PROXY, ("http://" + strValue).c_str());
        SetText(pEasy, CURLOPT_NOPROXY, "");
        curl_easy_setopt(pEasy, CURLOPT_HTTPPROXYTUNNEL, 1L);
        return true;
    }
    const bool blEnvironment = connection.blNamesProxy &&
                               LookUpSetting("use_proxy_environment", strValue) &&
                               strValue == "yes";
    SetText(pEasy, CURLOPT_PROXY, blEnvironment ? nullptr : "");
    curl_easy_setopt(pEasy, CURLOPT_NOPROXY, nullptr);
    curl_easy_setopt(pEasy, CURLOPT_HTTPPROXYTUNNEL, 0L);
    return true;
}

bool Append(HeaderList &headers, const char *szHeader) {
    curl_slist *pLonger = curl_slist_append(headers.get(), szHeader);
    if (pLonger == nullptr) {
        return false;
    }
    static_cast<void>(headers.release());
    headers.reset(pLonger);
    return true;
}

bool BuildHeaders(const HttpRequest &request, HeaderList &headers) {
    bool blAll =
        Append(headers, "Accept: application/json") && Append(headers, "Accept-Encoding: identity");
    if (request.blPost) {
        // No waiting for a "100 Continue" that some servers never send.
        blAll = blAll && Append(headers, "Content-Type: application/json") &&
                Append(headers, "Expect:");
    }
    for (const std::string &strHeader : request.headers) {
        blAll = blAll && Append(headers, strHeader.c_str());
    }
    return blAll;
}

void SetRequest(CURL *pEasy, const HttpRequest &request, const curl_slist *pHeaders) {
    SetText(pEasy, CURLOPT_URL, request.strUrl.c_str());
    curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, pHeaders);
    const long long wholeTimeout_ms = request.pStream == nullptr ? kWholeTimeout_s * 1000 : 0;
    // What libcurl refuses would leave no limit at all.
    const long long ownTimeout_ms = std::min(request.timeout_ms, kLongestTimeout_ms);
    curl_easy_setopt(pEasy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(ownTimeout_ms > 0 ? ownTimeout_ms : wholeTimeout_ms));
    const bool blAlone = request.blOwnConnection || !request.blVerify;
    curl_easy_setopt(pEasy, CURLOPT_FRESH_CONNECT, blAlone ? 1L : 0L);
    curl_easy_setopt(pEasy, CURLOPT_FORBID_REUSE, request.blKeepConnection && !blAlone ? 0L : 1L);
    curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYHOST, request.blVerify ? 2L : 0L);
    curl_easy_setopt(pEasy, CURLOPT_BUFFERSIZE,
                     request.pStream == nullptr ? kReplyBuffer : kStreamBuffer);
    curl_easy_setopt(pEasy, CURLOPT_NOPROGRESS, request.pfnObserver == nullptr ? 1L : 0L);
    if (!request.blPost) {
        curl_easy_setopt(pEasy, CURLOPT_HTTPGET, 1L);
        return;
    }
    curl_easy_setopt(pEasy, CURLOPT_POSTFIELDS, request.strBody.c_str());
    curl_easy_setopt(pEasy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.strBody.size()));
}

// "https://host:port" of an URL.
std::string_view ServerOf(std::string_view url) {
    const std::size_t host = url.find("//");
    return host == std::string_view::npos ? url : url.substr(0, url.find_first_of("/?", host + 2));
}

// Its host, without the brackets of an address.
std::string HostOf(std::string_view url) {
    std::string_view host = ServerOf(url);
    host = host.substr(0, host.rfind(':')).substr(host.find("//") + 2);
    return std::string(host.front() == '[' ? host.substr(1, host.size() - 2) : host);
}

// The error of a request as the platform's last error.
unsigned int LastErrorOf(int error) {
    switch (error) {
        case ZELO::CRED_REQ_ERR_MEMORY:
            return YLIBC_ERR_OUT_OF_MEMORY;
        case ZELO::CRED_REQ_ERR_STREAM:
            return YLIBC_ERR_FILE;
        case ZELO::CRED_REQ_ERR_REPLY:
        case ZELO::CRED_REQ_ERR_STATUS:
            return YLIBC_ERR_REPLY;
        case ZELO::CRED_REQ_ERR_UNCHANGED:
            return YLIBC_ERR_UNCHANGED;
        default:
            return YLIBC_ERR_NETWORK;
    }
}

void Warn(const HttpRequest &request, const std::string &strReason, int line) {
    // The query names nothing that helps, and it came from a caller.
    const std::string strUrl = printable::Line(request.strUrl.substr(0, request.strUrl.find('?')));
    syslog(LOG_WARNING, "%s:%d %s%s: %s", kFile, line, strUrl.c_str(),
           request.blRelay ? " through the relay" : "", printable::Line(strReason).c_str());
}

int Fail(int error, const HttpRequest &request, const std::string &strReason, int line) {
    if (error != ZELO::CRED_REQ_ERR_UNCHANGED) {
        Warn(request, strReason, line);
    }
    ZELO::Exchange &record = LatestRecord();
    record.error = error;
    record.code = LastErrorOf(error);
    record.strWords = strReason;
    Status(record.code, kFile, line, strReason).Publish();
    return error;
}

// Hardly any reply of a call that went well speaks of an error: those are not read twice.
int RefusalCode(const std::string &strBody) {
    Json::Value envelope;
    return strBody.find("\"error\"") != std::string::npos && json::FromString(strBody, envelope) &&
                   !json::IsTrue(json::Member(envelope, "success"))
               ? json::ErrorCode(envelope)
               : 0;
}

// Whether the reply is there to its end, where libcurl sees nothing wrong. A length and chunks tell
// their end, and libcurl looks at it; any other body ends with its connection.
bool IsWhole(const Transfer &transfer) {
    CURL *const pEasy = transfer.connection.pEasy.get();
    curl_off_t length = -1;
    curl_easy_getinfo(pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_header *pCoding = nullptr;
    const bool blChunked =
        curl_easy_header(pEasy, "Transfer-Encoding", 0, CURLH_HEADER, -1, &pCoding) == CURLHE_OK &&
        strcasestr(pCoding->value, "chunked") != nullptr;
    const bool blSecure = transfer.request.strUrl.rfind("https:", 0) == 0;
    return transfer.blHeadersEnded &&
           (length >= 0 || blChunked || !blSecure || transfer.connection.blEndAnnounced);
}

// How an exchange ended: a value of CRED_REQ_ERROR, and for people why there is no whole reply.
int Judge(Transfer &transfer, CURLcode result, long status, std::string &strReason) {
    if (transfer.blStopped) {
        strReason = "the program ended it";
        return ZELO::CRED_REQ_ERR_STOPPED;
    }
    if (transfer.blEncoded) {
        strReason = "the reply has a Content-Encoding, and none was asked for";
        return ZELO::CRED_REQ_ERR_REPLY;
    }
    if (transfer.request.blPost && transfer.sendings > 1) {
        strReason = "the connection ended before a reply, and a call is not sent twice";
        return ZELO::CRED_REQ_ERR_NETWORK;
    }
    ReplySink &sink = transfer.sink;
    if (sink.Error() == ZELO::CRED_REQ_ERR_NONE) {
        if (result != CURLE_OK) {
            const char *szReason = transfer.connection.reason.data();
            strReason = szReason[0] != '\0' ? szReason : curl_easy_strerror(result);
            return result == CURLE_OUT_OF_MEMORY ? ZELO::CRED_REQ_ERR_MEMORY
                                                 : ZELO::CRED_REQ_ERR_NETWORK;
        }
        if (!IsWhole(transfer)) {
            strReason = "the reply is cut";
            return ZELO::CRED_REQ_ERR_NETWORK;
        }
        static_cast<void>(sink.Finish(status));
    }
    strReason = sink.Reason();
    return sink.Error();
}

// What mends a refusal whose reason does not say it; empty for others.
const char *Remedy(const Transfer &transfer, CURLcode result, long status) {
    const ZELO::Exchange &record = *transfer.connection.pRecord;
    if (status == kStatusProxyAuthentication || record.relayStatus == kStatusProxyAuthentication) {
        return transfer.request.blRelay
                   ? "the relay wants a valid name and password: set "
                     "farlink_relay=\"name:password@host:port\" in /etc/zeloinfo.conf"
                   : "the proxy wants a valid name and password: put them into its variable, as "
                     "in http://name:password@host:port";
    }
    const bool blRefused =
        status == kStatusBadRequest || status == kStatusForbidden ||
        (status == 0 && result != CURLE_OK && result != CURLE_OPERATION_TIMEDOUT);
    return record.blCertificateAsked && blRefused && !transfer.blStopped
               ? "the server asks for a client certificate, and this client has none: let the "
                 "server take it without one"
               : "";
}

int Transact(const HttpRequest &request, Connection &connection, HttpReply &reply) {
    CURL *const pEasy = connection.pEasy.get();
    Transfer transfer{request, connection,
                      ReplySink(request.pStream, request.pfnWrite, request.blHasCopy)};
    curl_easy_setopt(pEasy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(pEasy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(pEasy, CURLOPT_XFERINFODATA, &transfer);
    connection.reason[0] = '\0';
    const Waiting waiting({"asking '", ServerOf(request.strUrl), "'"});
    const CURLcode result = curl_easy_perform(pEasy);
    curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.strBody.swap(transfer.sink.Body());
    NoteAnswer(pEasy, *connection.pRecord);
    connection.pRecord->errorCode = RefusalCode(reply.strBody);
    std::string strReason;
    const int error = Judge(transfer, result, reply.status, strReason);
    const std::string strRemedy = Remedy(transfer, result, reply.status);
    strReason += (strReason.empty() || strRemedy.empty() ? "" : ": ") + strRemedy;
    if (error != ZELO::CRED_REQ_ERR_NONE) {
        return Fail(error, request, strReason, __LINE__);
    }
    if (!strRemedy.empty()) {
        Warn(request, strRemedy, __LINE__);
    }
    return ZELO::CRED_REQ_ERR_NONE;
}

}  // namespace

int Perform(const HttpRequest &request, HttpReply &reply) {
    ZELO::Exchange &record = LatestRecord();
    record = {};
    record.strUrl = request.strUrl.substr(0, request.strUrl.find('?'));
    record.blRelayed = request.blRelay;
    const Borrowed connection;
    CURL *const pEasy = connection.Easy();
    HeaderList headers;
    if (pEasy == nullptr || !BuildHeaders(request, headers)) {
        return Fail(ZELO::CRED_REQ_ERR_MEMORY, request, "out of memory", __LINE__);
    }
    connection.Get()->strHost = HostOf(request.strUrl);
    connection.Get()->blVerify = request.blVerify;
    connection.Get()->pRecord = &record;
    SetTransport(pEasy);
    if (!SetWay(*connection.Get(), request.blRelay)) {
        return Fail(ZELO::CRED_REQ_ERR_NETWORK, request,
                    "no relay: set farlink_relay=\"host:port\" in /etc/zeloinfo.conf", __LINE__);
    }
    SetRequest(pEasy, request, headers.get());
    return Transact(request, *connection.Get(), reply);
}

std::string BuildUrl(const std::string &strScheme, const std::string &strHost, long port,
                     const std::string &strPath, const std::string &strQuery) {
    // libcurl would take a host with control characters, and so would a log line.
    const bool blPlain = std::none_of(strHost.begin(), strHost.end(),
                                      [](unsigned char c) { return c <= ' ' || c == 0x7F; });
    if (port < 1 || port > 65535 || !blPlain) {
        return {};
    }
    const bool blBareIPv6 = strHost.find(':') != std::string::npos && strHost.front() != '[';
    const std::string strUrlHost = blBareIPv6 ? '[' + strHost + ']' : strHost;
    const std::unique_ptr<CURLU, CleanupUrl> pUrl(curl_url());
    if (pUrl == nullptr ||
        curl_url_set(pUrl.get(), CURLUPART_SCHEME, strScheme.c_str(), 0) != CURLUE_OK ||
        curl_url_set(pUrl.get(), CURLUPART_HOST, strUrlHost.c_str(), 0) != CURLUE_OK ||
        curl_url_set(pUrl.get(), CURLUPART_PORT, std::to_string(port).c_str(), 0) != CURLUE_OK ||
        curl_url_set(pUrl.get(), CURLUPART_PATH, strPath.c_str(), 0) != CURLUE_OK ||
        (!strQuery.empty() && curl_url_set(pUrl.get(), CURLUPART_QUERY, strQuery.c_str(),
                                           CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)) {
        return {};
    }
    char *szRaw = nullptr;
    if (curl_url_get(pUrl.get(), CURLUPART_URL, &szRaw, 0) != CURLUE_OK) {
        return {};
    }
    const std::unique_ptr<char, FreeText> szUrl(szRaw);
    return szUrl.get();
}

}  // namespace host
