/*
 * Talks to a stats web service on background threads and keeps the service's reply data as JSON
 * text, in memory and optionally in a cache file. CheckNewVersion starts a thread that posts the
 * user's details. When the api_version differs from the cached one, that thread turns
 * download_info into related-product fields through the family's parser and caches the result.
 * OnRegister starts a thread that waits for that check and then writes the new email into the
 * cached user_info. Each started thread adds to holds_ and gives its hold back when it ends, and
 * whichever drop brings holds_ to zero deletes the client.
 */
#include <winsock2.h>  // before windows.h, as libcurl needs it

#include "WebStatsManager.h"

#include <windows.h>

#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>

#include "HttpTransfer.h"
#include "JFile.h"
#include "Log.h"
#include "RelatedProductParser.h"
#include "Text.h"

namespace {

// Shared by every client of the process: one guards the cache file, the other
// the cached data text. The two are never held together. Never destroyed: a
// report thread may still hold one while the process exits.
std::mutex& CacheFileLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::mutex& DataLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

const char kCacheFileName[] = "5d0c6f2e-8a4b-4c71-9e3d-b27f14a6c958";

// The text as the inside of a JSON string, escaped by the JSON printer: a
// one-element array prints as ["..."].
std::string JsonEscape(const std::string& text) {
    CJsonObject array;
    array.Add(text);
    std::string printed = array.ToString();
    // For ab, the printer gives ["ab"], which is six characters, and substr(2, 2) keeps ab.
    // Escapes such as a quote stay inside, so the result fits between the quotes of a hand-built
    // body. Anything shorter than four characters gives an empty string.
    return printed.size() >= 4 ? printed.substr(2, printed.size() - 4) : std::string();
}

}  // namespace

bool CreateWebStatsManager(const WebStatsConfig& config, std::shared_ptr<IWebStatsManager>& out) {
    // The deleter calls Release instead of delete. If a thread runs past the join limit, the
    // client outlives the last shared pointer and that thread frees it.
    out = std::shared_ptr<WebStatsManager>(new WebStatsManager(config),
                                           [](WebStatsManager* client) { client->Release(); });
    return out != nullptr;
}

// ---------------------------------------------------------------------------

CurlPostSession::CurlPostSession() : curl_(MakeCurlEasy()) {}

CurlPostSession::~CurlPostSession() = default;

bool CurlPostSession::Post(const std::string& url, const std::string& body, std::string& reply,
                           std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
    CURL* curl = curl_.get();
    if (!curl) {
        error_ = "curl_easy_init failed";
        return false;
    }
    report_http::TransferLimits limits;
    // count() times 1000 gives milliseconds when these durations count seconds, so 10 becomes
    // 10000.
    limits.connectTimeoutMs = static_cast<long>(WebStatsManager::kConnectTimeout.count() * 1000);
    limits.totalTimeoutMs = static_cast<long>(WebStatsManager::kAttemptTimeout.count() * 1000);
    limits.deadline = deadline;
    limits.cancel = cancel;

    // The header list lives only until Post returns. The handle outlives the list, so the option
    // is cleared before returning and the handle never keeps a pointer to a freed list.
    CurlList headers;
    AppendCurlList(headers, "Content-Type: application/json");
    AppendCurlList(headers, "charsets: utf-8");
    SetBaseOptions(curl, url.c_str(), &AppendToString, &reply);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // libcurl does not copy POSTFIELDS, so body must stay unchanged until the last attempt ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "utilities");

    CURLcode result = CURLE_OK;
    // There are up to three attempts on the one handle, each under its own TransferGuard. The loop
    // ends early on success, on a set cancel flag, or when the guard will not apply; that last
    // case is reported as CURLE_OPERATION_TIMEDOUT.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // What a failed attempt received must not join the next reply.
        reply.clear();
        report_http::TransferGuard guard(limits);
        if (!guard.Apply(curl)) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        result = curl_easy_perform(curl);
        if (result == CURLE_OK) break;
        if (cancel && cancel->load()) break;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);  // the list goes with this call
    if (result != CURLE_OK) {
        // On failure, reply is empty and the reason waits in error_ for GetError.
        reply.clear();
        error_ = curl_easy_strerror(result);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

WebStatsManager::WebStatsManager(const WebStatsConfig& config) : config_(config) { LoadCacheFile(); }

WebStatsManager::~WebStatsManager() {
    // No thread may outlive the object it works on. Through Release, every
    // thread has let go of its hold by now and is at its last statement; the
    // one that frees the client cannot join itself and is let go instead.
    interrupted_ = true;
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        // The list is taken under workersLock_ but joined outside it. A thread that locks
        // workersLock_ while ending, as RegisterThread does through IsCheckFinished, cannot then
        // block against this wait.
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        // joinLock keeps this join from racing a Join or JoinBefore on the same thread; one thread
        // cannot be joined twice.
        std::lock_guard<std::mutex> guard(worker->joinLock);
        if (!worker->thread.joinable()) continue;
        if (worker->thread.get_id() == std::this_thread::get_id()) worker->thread.detach();
        else worker->thread.join();
    }
}

bool WebStatsManager::Release() {
    JoinThreads();
    // After this, the client may be gone at any moment: only locals are used.
    const int left = holds_.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
        return true;
    }
    WriteLog("WebStatsManager : released while %d of its threads outlast their joins; the client is kept until the "
             "last one ends.\n",
             left);
    return false;
}

void WebStatsManager::ThreadEnded() {
    if (holds_.fetch_sub(1) != 1) return;
    // The owner released the client while this thread outlasted its join,
    // and this was the last thread: nothing uses the client any more.
    WriteLog("WebStatsManager : the last thread of a released client ended; the client is freed.\n");
    delete this;
}

bool WebStatsManager::Init() { return true; }

void WebStatsManager::SetLogCallback(WebStatsLogCallback callback) { logCallback_ = callback; }

void WebStatsManager::Log(const char* format, ...) {
    WebStatsLogCallback callback = logCallback_.load();
    if (!callback) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    // Longer text is cut at 4095 characters. It is passed on through "%s", so percent signs in it
    // are not read as format again.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    callback("%s", text);
}

void WebStatsManager::Start(std::shared_ptr<Worker>& worker, void (WebStatsManager::*body)()) {
    // ended gives JoinBefore a timed wait, which std::thread itself lacks.
    worker = std::make_shared<Worker>();
    std::promise<void> ended;
    worker->ended = ended.get_future().share();
    // The starter holds the client itself, so the thread's hold is never the
    // last before the thread begins.
    holds_.fetch_add(1);
    try {
        worker->thread = std::thread([this, body, ended = std::move(ended)]() mutable {
            try {
                (this->*body)();
            } catch (...) {
                // a worker's failure ends only the worker
            }
            // Readiness means the body has returned, so a JoinBefore that sees it can follow with
            // a Join that ends at once.
            ended.set_value();
            ThreadEnded();  // may free the client: nothing of it is used after
        });
    } catch (...) {
        // If std::thread throws, no thread will ever call ThreadEnded, so the hold is taken back
        // before rethrowing.
        holds_.fetch_sub(1);
        throw;
    }
}

void WebStatsManager::Join(Worker& worker) {
    std::lock_guard<std::mutex> guard(worker.joinLock);
    if (worker.thread.joinable()) worker.thread.join();
}

bool WebStatsManager::JoinBefore(Worker& worker, std::chrono::steady_clock::time_point deadline) {
    std::shared_future<void> ended;
    {
        std::lock_guard<std::mutex> guard(worker.joinLock);
        if (!worker.thread.joinable()) return true;
        ended = worker.ended;
    }
    // The wait runs outside joinLock, so another joiner is not blocked until the deadline.
    if (ended.wait_until(deadline) != std::future_status::ready) return false;
    // The body has run: what is left of the thread ends at once.
    Join(worker);
    return true;
}

void WebStatsManager::CheckNewVersion() {
    std::shared_ptr<Worker> worker;
    Start(worker, &WebStatsManager::CheckThread);
    std::lock_guard<std::mutex> guard(workersLock_);
    // current_ points at the latest check only; earlier checks stay in workers_ so the joins still
    // reach them.
    current_ = worker;
    workers_.push_back(worker);
}

bool WebStatsManager::IsCheckFinished() {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        worker = current_;
    }
    if (!worker) return true;
    {
        std::lock_guard<std::mutex> guard(worker->joinLock);
        if (!worker->thread.joinable()) return true;
    }
    // A running check is given 1 ms. A finished one is joined here, so later calls find it
    // unjoinable at once.
    return JoinBefore(*worker, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
}

bool WebStatsManager::JoinThreads() {
    interrupted_ = true;
    // All workers share one deadline, so the joins together take about kThreadJoinLimit rather
    // than that limit per thread.
    const auto deadline = std::chrono::steady_clock::now() + kThreadJoinLimit;
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        workers.swap(workers_);
    }
    std::vector<std::shared_ptr<Worker>> running;
    for (auto& worker : workers)
        if (!JoinBefore(*worker, deadline)) running.push_back(worker);
    if (running.empty()) return true;
    // Kept for a later join, or for the destructor once they have ended.
    std::lock_guard<std::mutex> guard(workersLock_);
    workers_.insert(workers_.end(), running.begin(), running.end());
    return false;
}

std::string WebStatsManager::GetData() {
    std::lock_guard<std::mutex> guard(DataLock());
    return strData_;
}

void WebStatsManager::SetData(const std::string& text) {
    std::lock_guard<std::mutex> guard(DataLock());
    strData_ = text;
}

bool WebStatsManager::PostJson(const std::string& body, std::string& reply, const std::string& url) {
    CurlPostSession session;
    // interrupted_ doubles as the cancel flag, so JoinThreads also stops the retries of a post in
    // flight.
    if (session.Post(url, body, reply, config_.deadline, &interrupted_)) return true;
    Log("error curl post: %s\n", session.GetError().c_str());
    return false;
}

bool WebStatsManager::PostUserInfo(std::string& reply) {
    // The config is copied under configLock_ because OnRegister may change strEmail from another
    // thread meanwhile.
    WebStatsConfig config;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        config = config_;
    }
    std::string body = "{\"machine_id\":\"" + JsonEscape(config.strMachineId) + "\", \"email\":\"" +
                       JsonEscape(config.strEmail) + "\", \"domain\":\"" + JsonEscape(config.strDomain) +
                       "\", \"app_id\":\"" + JsonEscape(config.strAppId) + "\", \"app_platform\":\"" +
                       JsonEscape(config.strAppPlatform) + "\"}";
    return PostJson(body, reply, config.strServiceUrl + "/v2/client/userinfo");
}

void WebStatsManager::CheckThread() {
    std::string reply;
    if (!PostUserInfo(reply)) return;
    if (Interrupted()) return;

    CJsonObject json(reply);
    int32_t cscode = -1;
    if (!json.Get("cscode", cscode) || cscode != 0) {
        Log("Get cscode from Web stats failed, %s\n", reply.c_str());
        return;
    }
    CJsonObject data;
    if (!json.Get("data", data)) {
        Log("Get data from Web stats failed, %s\n", reply.c_str());
        return;
    }
    CJsonObject cached(GetData());
    int32_t newVersion = 0, cachedVersion = 0;
    bool hasNew = data.Get("api_version", newVersion);
    bool hasCached = cached.Get("api_version", cachedVersion);
    Log("Check web api version,%d.%d\n", newVersion, cachedVersion);
    if (!hasNew) {
        Log("Parse api version failed,%s\n", reply.c_str());
        return;
    }
    // Cached 3 with new 3 keeps the cache as it is. New 4, or no cached version at all as with an
    // empty cache, lets this reply's data replace it.
    if (hasCached && cachedVersion == newVersion) return;

    RewriteDownloadInfo(data);
    // A parse cut short by the join leaves nothing to cache.
    if (Interrupted()) return;
    SetData(data.ToString());
    if (config_.bSaveCache) {
        bool saved = SaveCacheFile();
        Log("CheckNewVersion: Update cache file %s\n", saved ? "success" : "failed");
    }
}

void WebStatsManager::OnRegister(const std::string& email) {
    {
        std::lock_guard<std::mutex> guard(configLock_);
        // The same email again starts no thread. A new email is stored first, and the thread reads
        // it from config_ when it runs.
        if (email == config_.strEmail) return;
        config_.strEmail = email;
    }
    std::shared_ptr<Worker> worker;
    Start(worker, &WebStatsManager::RegisterThread);
    std::lock_guard<std::mutex> guard(workersLock_);
    workers_.push_back(worker);
}

void WebStatsManager::RegisterThread() {
    // Polls every 10 ms until the current check is done, so the email is written into the data
    // that check cached. A join cuts the wait short.
    while (!IsCheckFinished()) {
        if (Interrupted()) return;
        Sleep(10);
    }
    if (Interrupted()) return;
    std::string email;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        // Read now rather than when the thread started, so the latest of several quick
        // registrations is the one written.
        email = config_.strEmail;
    }
    CJsonObject data(GetData());
    CJsonObject user;
    data.Get("user_info", user);
    if (!user.Replace("email", email)) {
        Log("Error: replace name failed, msg=%s\n", user.GetErrorText().c_str());
        return;
    }
    if (!data.Replace("user_info", user)) {
        Log("Error: replace user_info failed, msg=%s\n", data.GetErrorText().c_str());
        return;
    }
    SetData(data.ToString());
    if (config_.bSaveCache) {
        bool saved = SaveCacheFile();
        Log("OnRegister: Update cahe file %s\n", saved ? "success" : "failed");
    }
}

bool WebStatsManager::UploadOptionTryData(const OptionTryData& tryData) {
    WebStatsConfig config;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        config = config_;
    }
    // pid goes out as a quoted decimal string. The token comes from the cached user_info and is
    // empty when there is none.
    std::string body = "{\"pid\":\"" + std::to_string(tryData.nProductId) + "\", \"token_id\":\"" +
                       JsonEscape(GetTokenId()) + "\", \"product_name\":\"" + JsonEscape(tryData.strProductName) +
                       "\", \"domain\":\"" + JsonEscape(config.strDomain) + "\", \"machine_id\":\"" +
                       JsonEscape(config.strMachineId) + "\"}";
    std::string reply;
    if (!PostJson(body, reply, config.strServiceUrl + "/v2/client/report")) return false;
    CJsonObject json(reply);
    int32_t cscode = -1;
    if (json.Get("cscode", cscode) && cscode == 0) return true;
    Log("Upload option try data failed, %s\n", reply.c_str());
    return false;
}

std::string WebStatsManager::GetTokenId() {
    CJsonObject data(GetData());
    CJsonObject user;
    std::string token;
    if (!data.Get("user_info", user) || !user.Get("token_id", token)) return std::string();
    return token;
}

// This is plain concatenation, so strCacheFolder needs its own trailing separator.
std::string WebStatsManager::GetCacheFilePath() const { return config_.strCacheFolder + kCacheFileName; }

bool WebStatsManager::LoadCacheFile() {
    std::wstring path = NarrowToWide(GetCacheFilePath());
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(CacheFileLock());
        JFile file;
        if (!file.Open(path, E_File_Read | E_File_Text)) {
            Log("Error: open file failed!\n");
            return false;
        }
        int64_t size = file.GetSize();
        // A file above kMaxCacheFileBytes, or whose size cannot be read, is ignored rather than
        // read whole into memory.
        if (size < 0 || static_cast<uint64_t>(size) > kMaxCacheFileBytes) {
            file.Close();
            Log("Error: cache file too large, ignored\n");
            return false;
        }
        text.resize(static_cast<size_t>(size));
        int64_t read = size > 0 ? file.Read(&text[0], text.size()) : 0;
        file.Close();
        text.resize(read > 0 ? static_cast<size_t>(read) : 0);  // text mode: CR LF reads as LF
    }
    // SetData runs after CacheFileLock is released, which keeps the two locks from ever being held
    // together.
    SetData(text);
    return true;
}

bool WebStatsManager::SaveCacheFile() {
    std::string text = GetData();
    std::wstring path = NarrowToWide(GetCacheFilePath());
    std::lock_guard<std::mutex> guard(CacheFileLock());
    JFile file;
    if (!file.Open(path, E_File_Write | E_File_Text)) {
        Log("Error: write cache file failed!\n");
        return false;
    }
    // An empty text writes nothing and counts as saved; otherwise a short write fails the save.
    bool written = text.empty() || file.Write(text.data(), text.size()) == static_cast<int64_t>(text.size());
    file.Close();
    return written;
}

void WebStatsManager::RewriteDownloadInfo(CJsonObject& data) {
    // The list is read where it stands in data rather than from a copy: the
    // service may send a long one.
    const CJsonObject& info = data["download_info"];
    if (info.IsEmpty()) return;
    std::shared_ptr<IRelatedProductParser> parser =
        CreateRelatedProductParser(config_.eproduct, &info, [this] { return Interrupted(); });
    if (!parser) {
        Log("Error: create related product parser failed, eproduct=%d\n", config_.eproduct);
        return;
    }
    std::vector<RelatedProduct> products;
    const bool parsed = parser->Parse(products);
    // The parser borrows info, which is an element of data, so the parser is dropped before Delete
    // removes that element.
    parser.reset();
    if (!parsed) {
        // Stopped by a join: the thread ends without caching anything.
        if (!Interrupted()) Log("Error: parse related product failed, eproduct=%d\n", config_.eproduct);
        return;
    }
    data.Delete("download_info");
    // With no kept product, download_info is gone and no related-product fields are added.
    if (products.empty()) return;

    // The top-level fields describe the first kept element in list order. Here
    // related_product_name is a one-element array, but in each related_products_all entry it is a
    // string.
    const RelatedProduct& first = products.front();
    data.Add("related_product", first.nProductId);
    data.Add("url_simple", first.strUrlSimple);
    data.Add("url_simple_nodomain", first.strUrlSimpleNoDomain);
    data.Add("visit_time", first.strDate);
    CJsonObject names;
    names.Add(first.strName);
    data.Add("related_product_name", names);
    CJsonObject all;
    for (const auto& product : products) {
        CJsonObject entry;
        entry.Add("related_product", product.nProductId);
        entry.Add("related_product_name", product.strName);
        entry.Add("url_simple", product.strUrlSimple);
        entry.Add("url_simple_nodomain", product.strUrlSimpleNoDomain);
        entry.Add("visit_time", product.strDate);
        all.Add(entry);
    }
    data.Add("related_products_all", all);
}
