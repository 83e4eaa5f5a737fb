// The analytics client: fetches this machine's client data object from the
// maker's analytics service, caches it in a file and in memory, and rewrites
// its visited-product list into the related products of the product family.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CurlHandle.h"
#include "JsonObject.h"

struct WebStatsConfig {
    std::string strAppId;        // "app_id"
    std::string strAppPlatform;  // "app_platform"
    std::string strEmail;        // "email"
    std::string strMachineId;    // "machine_id"
    std::string strDomain;       // "domain"
    std::string strCacheFolder;  // prefix of the cache file's path, no separator added
    int32_t eproduct = 0;        // product class that selects the related-product parser
    bool bSaveCache = false;     // write the cache file whenever the data changes

    // Base address of the analytics service ("https://host"), from the product
    // definition; the request paths are appended to it.
    std::string strServiceUrl;
    // No transfer of this client runs past this moment.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

typedef void (*WebStatsLogCallback)(const char* format, ...);

struct OptionTryData {
    int32_t nProductId = 0;
    std::string strProductName;
};

// Owned through the shared pointer CreateWebStatsManager makes.
class IWebStatsManager {
public:
    virtual bool Init() = 0;
    virtual void SetLogCallback(WebStatsLogCallback callback) = 0;
    virtual void OnRegister(const std::string& email) = 0;
    // Starts the check thread and returns at once.
    virtual void CheckNewVersion() = 0;
    // A copy of the cached data text.
    virtual std::string GetData() = 0;
    virtual bool UploadOptionTryData(const OptionTryData& data) = 0;
    // Interrupts every thread of this client and waits for them to end, all
    // together within WebStatsManager::kThreadJoinLimit (a transfer in progress
    // stops within about a second). True when none runs any more; false when
    // one outlasted the bound: it is joined by a later call or the release.
    virtual bool JoinThreads() = 0;
    // True when no check thread runs; waits at most 1 ms for a running one.
    virtual bool IsCheckFinished() = 0;

protected:
    ~IWebStatsManager() = default;
};

// The client is released when the last shared pointer to it goes: its
// threads are interrupted and joined within their bound, and a thread that
// outlasts the bound keeps the client alive until it ends (see Release).
bool CreateWebStatsManager(const WebStatsConfig& config, std::shared_ptr<IWebStatsManager>& out);

// One JSON POST on its own libcurl handle.
class CurlPostSession {
public:
    CurlPostSession();
    ~CurlPostSession();
    CurlPostSession(const CurlPostSession&) = delete;
    CurlPostSession& operator=(const CurlPostSession&) = delete;

    // Up to three attempts, stopping at the first that completes; each attempt
    // starts with an empty reply. The HTTP status is not looked at.
    bool Post(const std::string& url, const std::string& body, std::string& reply,
              std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);
    const std::string& GetError() const { return error_; }

private:
    CurlEasy curl_;
    std::string error_;
};

// Lifetime. The client is kept alive by its owner and by each of its threads
// from its start to its last statement (holds_): the last to let go frees it.
// A thread may outlast its bounded join (a long reply still being read, a
// log callback that blocks): the release then keeps the client and the
// thread frees it when it ends. Destroying the client directly (not through
// Release) is for an owner whose threads have ended; it waits for them.
class WebStatsManager final : public IWebStatsManager {
public:
    explicit WebStatsManager(const WebStatsConfig& config);
    ~WebStatsManager();
    // Ends the owner's hold: interrupts the threads, joins them within their
    // bound and frees the client when none of them runs any more. True when
    // it was freed here; false when a thread outlasted its join: the client
    // is kept (and the log says so) and that thread frees it when it ends.
    // The caller never uses the client again either way.
    bool Release();
    WebStatsManager(const WebStatsManager&) = delete;
    WebStatsManager& operator=(const WebStatsManager&) = delete;

    bool Init() override;
    void SetLogCallback(WebStatsLogCallback callback) override;
    void OnRegister(const std::string& email) override;
    void CheckNewVersion() override;
    std::string GetData() override;
    bool UploadOptionTryData(const OptionTryData& data) override;
    bool JoinThreads() override;
    bool IsCheckFinished() override;

    bool PostJson(const std::string& body, std::string& reply, const std::string& url);
    bool PostUserInfo(std::string& reply);
    std::string GetTokenId();
    std::string GetCacheFilePath() const;
    bool LoadCacheFile();
    bool SaveCacheFile();
    // Replaces "download_info" of data by the related-product keys.
    void RewriteDownloadInfo(CJsonObject& data);

    // Per attempt; a check makes up to three.
    static constexpr std::chrono::seconds kConnectTimeout{5};
    static constexpr std::chrono::seconds kAttemptTimeout{10};
    // The cache file is the last client data object: a few KiB. A larger file is ignored.
    static constexpr size_t kMaxCacheFileBytes = 1024 * 1024;
    // Bound of a join of all the client's threads together: a transfer stops
    // within about a second of the interrupt.
    static constexpr std::chrono::milliseconds kThreadJoinLimit{2000};

private:
    struct Worker {
        std::thread thread;
        std::shared_future<void> ended;  // ready once the body has run
        std::mutex joinLock;             // whoever joins holds it
    };

    void Log(const char* format, ...);
    void Start(std::shared_ptr<Worker>& worker, void (WebStatsManager::*body)());
    // The last statement of every thread: lets go of its hold, and frees the
    // client when it was the last holder of a released client.
    void ThreadEnded();
    static void Join(Worker& worker);
    // Joins the worker when its body ends before deadline; false otherwise.
    static bool JoinBefore(Worker& worker, std::chrono::steady_clock::time_point deadline);
    void CheckThread();
    void RegisterThread();
    bool Interrupted() const { return interrupted_.load(); }
    void SetData(const std::string& text);

    WebStatsConfig config_;
    std::mutex configLock_;  // the e-mail can change while the registration thread reads it
    std::string strData_;    // guarded by the process-wide data lock
    std::atomic<WebStatsLogCallback> logCallback_{nullptr};
    std::atomic<bool> interrupted_{false};
    std::atomic<int> holds_{1};  // the owner's, plus one per thread not yet ended
    std::mutex workersLock_;
    std::vector<std::shared_ptr<Worker>> workers_;
    std::shared_ptr<Worker> current_;  // the current check thread
};
