// HTTP exchanges on the libcurl handles of the process.

#include "http_exchange.h"

#include <curl/curl.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "exchange_options.h"
#include "exchange_record.h"
#include "fork_guard.h"
#include "json.h"
#include "printable.h"
#include "system_log.h"
#include "transfer.h"

namespace host {
namespace {

constexpr long kStatusBadRequest = 400;
constexpr long kStatusForbidden = 403;
constexpr long kStatusProxyAuthentication = 407;

// One step of libcurl's. Returns whether there are more.
bool Step(CURLM *pMulti, CURLMcode &result) {
    const InsideLibcurl inside;
    int running = 0;
    result = curl_multi_perform(pMulti, &running);
    return result == CURLM_OK && running > 0;
}

CURLcode ResultOf(CURLM *pMulti, CURLMcode stepped) {
    int left = 0;
    const CURLMsg *const pMessage = curl_multi_info_read(pMulti, &left);
    if (pMessage != nullptr) {
        return pMessage->data.result;
    }
    return stepped == CURLM_OK ? CURLE_ABORTED_BY_CALLBACK : CURLE_OUT_OF_MEMORY;
}

// Step by step, since nobody may fork during a step, and a whole exchange takes its time.
CURLcode Run(Transfer &transfer) {
    CURLM *const pMulti = transfer.handle.pMulti.get();
    CURL *const pEasy = transfer.handle.pEasy.get();
    CURLMcode stepped = curl_multi_add_handle(pMulti, pEasy);
    while (stepped == CURLM_OK && Step(pMulti, stepped) && !transfer.IsTimeUp()) {
        const auto slice = std::min<Wait::Clock::duration>(transfer.wait.Left(), Wait::kSlice);
        const auto slice_ms = std::chrono::ceil<std::chrono::milliseconds>(slice);
        curl_multi_poll(pMulti, nullptr, 0, static_cast<int>(slice_ms.count()), nullptr);
    }
    const InsideLibcurl inside;
    const CURLcode result = ResultOf(pMulti, stepped);
    curl_multi_remove_handle(pMulti, pEasy);
    return result;
}

// --- Judging ------------------------------------------------------------------------------------

// The error of a request as the platform's last error.
unsigned int CodeOf(int error) {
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

// Hardly any reply of a call that went well speaks of an error: those are not read twice.
int RefusalCode(const std::string &strBody) {
    Json::Value envelope;
    return strBody.find("\"error\"") != std::string::npos && json::FromString(strBody, envelope) &&
                   !json::IsTrue(json::Member(envelope, "success"))
               ? json::ErrorCode(envelope)
               : 0;
}

// Whether the reply is there to its end, where libcurl sees nothing wrong. A length and chunks tell
// their end, and libcurl looks at it; any other body ends with its connection, whose end TLS tells.
bool IsWhole(const Transfer &transfer) {
    CURL *const pEasy = transfer.handle.pEasy.get();
    curl_off_t length = -1;
    curl_easy_getinfo(pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_header *pCoding = nullptr;
    const bool blChunked =
        curl_easy_header(pEasy, "Transfer-Encoding", 0, CURLH_HEADER, -1, &pCoding) == CURLHE_OK &&
        strcasestr(pCoding->value, "chunked") != nullptr;
    const bool blSecure = transfer.request.strUrl.rfind("https:", 0) == 0;
    return transfer.blHeadersEnded &&
           (length >= 0 || blChunked || !blSecure || transfer.handle.blTlsEnded);
}

// What the sink has against the reply.
Status WhyRefused(const ReplySink &sink, int &error) {
    error = sink.Error();
    return error == ZELO::CRED_REQ_ERR_NONE ? Status() : HOST_ERROR(CodeOf(error), sink.Reason());
}

// Why an exchange was ended that libcurl would have gone on with: a value of CRED_REQ_ERROR.
Status WhyEnded(const Transfer &transfer, int &error) {
    error = ZELO::CRED_REQ_ERR_NETWORK;
    if (transfer.blStopped) {
        error = ZELO::CRED_REQ_ERR_STOPPED;
        return HOST_ERROR(YLIBC_ERR_NETWORK, "the program ended it");
    }
    if (transfer.handle.blForked) {
        return HOST_ERROR(YLIBC_ERR_NETWORK,
                          "the process was forked meanwhile, and this is the child");
    }
    if (transfer.IsTooMuch()) {
        error = ZELO::CRED_REQ_ERR_REPLY;
        return HOST_ERROR(YLIBC_ERR_REPLY, "more than 300 KB came besides the body of a reply");
    }
    if (transfer.blEncoded) {
        error = ZELO::CRED_REQ_ERR_REPLY;
        return HOST_ERROR(YLIBC_ERR_REPLY,
                          "the reply has a Content-Encoding, and none was asked for");
    }
    if (transfer.request.blPost && transfer.sendings > 1) {
        return HOST_ERROR(YLIBC_ERR_NETWORK,
                          "the connection ended before a reply, and a call is not sent twice");
    }
    return WhyRefused(transfer.sink, error);
}

Status WhyFailed(const Transfer &transfer, CURLcode result, int &error) {
    error = ZELO::CRED_REQ_ERR_NETWORK;
    if (result == CURLE_OUT_OF_MEMORY) {
        error = ZELO::CRED_REQ_ERR_MEMORY;
        return HOST_ERROR(YLIBC_ERR_OUT_OF_MEMORY, "memory is short");
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && transfer.IsTimeUp()) {
        return transfer.wait.Left() == Wait::Clock::duration::zero()
                   ? transfer.wait.TimeUp(YLIBC_ERR_NETWORK)
                   : HOST_ERROR(YLIBC_ERR_NETWORK, "connecting took longer than " +
                                                       std::to_string(kConnectLimit_s) + " s");
    }
    const CurlHandle &handle = transfer.handle;
    const char *const szReason =
        !handle.strTlsFailure.empty() ? handle.strTlsFailure.c_str() : handle.reason.data();
    return HOST_ERROR(YLIBC_ERR_NETWORK,
                      szReason[0] != '\0' ? szReason : curl_easy_strerror(result));
}

// How the exchange ended; error becomes a value of CRED_REQ_ERROR.
Status Judge(Transfer &transfer, CURLcode result, int &error) {
    HOST_TRY(WhyEnded(transfer, error));
    if (result != CURLE_OK) {
        return WhyFailed(transfer, result, error);
    }
    if (!IsWhole(transfer)) {
        error = ZELO::CRED_REQ_ERR_NETWORK;
        return HOST_ERROR(YLIBC_ERR_NETWORK, "the reply is cut");
    }
    transfer.sink.Finish(transfer.handle.record.httpStatus);
    return WhyRefused(transfer.sink, error);
}

// What mends a refusal whose reason does not say it; empty for others.
const char *Remedy(const ZELO::Exchange &record, CURLcode result) {
    const int status = record.httpStatus;
    if (status == kStatusProxyAuthentication || record.relayStatus == kStatusProxyAuthentication) {
        return record.blRelayed
                   ? "the relay wants a valid name and password: set "
                     "farlink_relay=\"name:password@host:port\" in /etc/zeloinfo.conf"
                   : "the proxy wants a valid name and password: put them into its variable, as "
                     "in http://name:password@host:port";
    }
    const bool blRefused =
        status == kStatusBadRequest || status == kStatusForbidden ||
        (status == 0 && result != CURLE_OK && result != CURLE_OPERATION_TIMEDOUT &&
         result != CURLE_ABORTED_BY_CALLBACK);
    return record.blCertificateAsked && blRefused
               ? "the server asks for a client certificate, and this client has none: let the "
                 "server take it without one"
               : "";
}

// The failure with the server's name and the remedy. The query names nothing that helps, and it
// came from a caller.
std::string WordsFor(const ZELO::Exchange &record) {
    std::string strWords = record.strUrl + (record.blRelayed ? " through the relay" : "");
    for (const std::string &strPart : {record.strWords, record.strRemedy}) {
        strWords += (strPart.empty() ? "" : ": ") + strPart;
    }
    return printable::Line(strWords);
}

Status Transact(const HttpRequest &request, CurlHandle &handle, HttpReply &reply) {
    ZELO::Exchange &record = handle.record;
    Headers headers;
    if (Status status = SetOptions(request, handle, headers); status.Failed()) {
        reply.error = ZELO::CRED_REQ_ERR_NETWORK;
        return status;
    }
    Transfer transfer(request, handle);
    SetCallbacks(transfer);
    const CURLcode result = Run(transfer);
    NoteAnswer(handle.pEasy.get(), record);
    // A limit of the exchange's own ends it as a callback would.
    record.blTimedOut =
        result == CURLE_OPERATION_TIMEDOUT ||
        (result == CURLE_ABORTED_BY_CALLBACK && !transfer.blStopped && transfer.IsTimeUp());
    Status status = Judge(transfer, result, reply.error);
    reply.status = record.httpStatus;
    reply.strBody.swap(transfer.sink.Body());
    record.errorCode = RefusalCode(reply.strBody);
    record.strRemedy = Remedy(record, result);
    return status;
}

}  // namespace

Status Perform(const HttpRequest &request, HttpReply &reply) {
    ZELO::Exchange &latest = LatestRecord();
    latest = {};
    const BorrowedHandle handle;
    ZELO::Exchange &record = (*handle).record;
    record.strUrl = request.strUrl.substr(0, request.strUrl.find('?'));
    record.blRelayed = request.blRelay;
    const Status status = Transact(request, *handle, reply);
    record.error = reply.error;
    record.code = status.Code();
    record.strWords = status.Words();
    latest = record;
    const std::string strWords = WordsFor(record);
    if (status.Failed()) {
        Status whole = HOST_ERROR(status.Code(), strWords);
        return reply.error == ZELO::CRED_REQ_ERR_UNCHANGED ? std::move(whole)
                                                           : std::move(whole).Logged(LOG_WARNING);
    }
    if (!record.strRemedy.empty()) {
        system_log::Write(LOG_WARNING, ZELO_SOURCE_STEM, __LINE__, strWords);
    }
    return {};
}

}  // namespace host
