// Prints how long the related-product parse and the rewrite of the client
// data object take for "download_info" lists of several lengths. Not a test:
//   bash tools/wine-harness.sh build/NAME wine build/NAME/tests/report/report_related_benchmark.exe [COUNT...]
// The lists hold minimal elements ({"pid":"7"}), a few of the class-3 family
// among them; 80,000 of them fill about the largest reply the client takes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JsonObject.h"
#include "RelatedProductParser.h"
#include "WebStatsManager.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

std::string ClientData(int count) {
    std::string text = R"({"api_version":2,"user_info":{"token_id":"t","email":""},"download_info":[)";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += (i % 10000 == 1) ? R"({"pid":"1830","name":"L"})" : R"({"pid":"7"})";
    }
    return text + "]}";
}

double ParseSeconds(int32_t eproduct, const CJsonObject& info, size_t& kept) {
    std::vector<RelatedProduct> products;
    const double start = Now();
    CreateRelatedProductParser(eproduct, &info)->Parse(products);
    const double seconds = Now() - start;
    kept = products.size();
    return seconds;
}

double RewriteSeconds(int32_t eproduct, const std::string& text) {
    WebStatsConfig config;
    config.eproduct = eproduct;
    config.strCacheFolder = "Z:\\nonexistent-folder\\";
    WebStatsManager client(config);
    CJsonObject data(text);
    const double start = Now();
    client.RewriteDownloadInfo(data);
    return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1000, 10000, 40000, 80000};
    std::printf("%8s %9s %10s %12s %12s %14s %14s\n", "elements", "text KiB", "load ms", "parse 3 ms",
                "parse 4 ms", "rewrite 3 ms", "rewrite 4 ms");
    for (int count : counts) {
        const std::string text = ClientData(count);
        double start = Now();
        const CJsonObject data(text);
        const double load = Now() - start;
        CJsonObject info;
        data.Get("download_info", info);
        size_t kept3 = 0, kept4 = 0;
        const double parse3 = ParseSeconds(3, info, kept3);
        const double parse4 = ParseSeconds(4, info, kept4);
        const double rewrite3 = RewriteSeconds(3, text);
        const double rewrite4 = RewriteSeconds(4, text);
        std::printf("%8d %9zu %10.1f %12.1f %12.1f %14.1f %14.1f   (kept %zu and %zu)\n", count, text.size() / 1024,
                    load * 1000, parse3 * 1000, parse4 * 1000, rewrite3 * 1000, rewrite4 * 1000, kept3, kept4);
        std::fflush(stdout);
    }
    return 0;
}
