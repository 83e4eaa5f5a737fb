/*
 * Picks the related products of one product family out of a JSON list of visited products.
 * CreateRelatedProductParser maps a family number to a parser class, and that class's
 * GetProductIdList gives the family's ids. The shared Parse walks the borrowed list once. It keeps
 * each element whose "pid" reads as one of those ids and copies the element's name and first URL
 * entry into a RelatedProduct.
 */
#include "RelatedProductParser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

namespace {

// The leading decimal number of text as atoi reads it (white space and a sign
// allowed, stopping at the first non-digit, 0 without a number); false when
// it lies outside the int32 range.
bool LeadingNumber(const std::string& text, int32_t& value) {
    // strtol sets errno only on failure, so errno is cleared first; a stale ERANGE would otherwise
    // reject a good number.
    errno = 0;
    long number = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<int32_t>(number);
    return true;
}

// Expands inclusive pairs in order: {1700, 1703} gives 1700, 1701, 1702 and 1703. The Tarvex list
// built this way holds 30 ids.
std::vector<int32_t> IdRange(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    std::vector<int32_t> ids;
    for (const auto& range : ranges)
        for (int32_t id = range.first; id <= range.second; ++id) ids.push_back(id);
    return ids;
}

}  // namespace

bool RelatedProductParserBase::Parse(std::vector<RelatedProduct>& out) {
    const std::vector<int32_t>& ids = GetProductIdList();
    // A family without related products keeps nothing: its list, however
    // long, is not walked.
    if (ids.empty() || !downloadInfo_) return true;
    bool stopped = false;
    downloadInfo_->ForEachElement([&](const CJsonObject& item) {
        // The stop is asked before every element, the first one included. The lambda returns false
        // only here and true for every other element, skipped ones included.
        if (stop_ && stop_()) {
            stopped = true;
            return false;
        }
        try {
            std::string pid;
            // An element whose pid Get fails is skipped. A pid such as "abc" or "" reads as 0,
            // which no id list holds, so it is skipped as well.
            if (!item.Get("pid", pid)) return true;
            int32_t id = 0;
            // std::find scans the family's list linearly. An element with a repeated pid is kept
            // once per occurrence, so out can hold duplicates.
            if (!LeadingNumber(pid, id) || std::find(ids.begin(), ids.end(), id) == ids.end()) return true;

            RelatedProduct product;
            product.nProductId = id;
            item.Get("name", product.strName);
            CJsonObject urls;
            CJsonObject first;
            if (item.Get("urls", urls) && urls.GetArraySize() >= 1 && urls.Get(0, first)) {
                first.Get("url_simple", product.strUrlSimple);
                first.Get("url_simple_nodomain", product.strUrlSimpleNoDomain);
                first.Get("date", product.strDate);
            }
            // out is only appended to, so anything already in it stays ahead of the new elements.
            out.push_back(std::move(product));
        } catch (const std::exception&) {
            // a malformed element costs only itself
        }
        return true;
    });
    return !stopped;
}

const std::vector<int32_t>& RelatedProductParserEmpty::GetProductIdList() {
    // A function-local static is built once, even under concurrent first calls, so the returned
    // reference stays valid for the program's life.
    static const std::vector<int32_t> ids;
    return ids;
}

const std::vector<int32_t>& RelatedProductParserTarvex::GetProductIdList() {
    static const std::vector<int32_t> ids = IdRange({{1700, 1703}, {1706, 1706}, {1806, 1812}, {1814, 1817},
                                                     {1824, 1824}, {1826, 1828}, {1841, 1844}, {1846, 1849},
                                                     {1904, 1904}, {1925, 1925}});
    return ids;
}

const std::vector<int32_t>& RelatedProductParserVelloran::GetProductIdList() {
    static const std::vector<int32_t> ids = IdRange({{1822, 1822}, {1838, 1838}, {1905, 1914}});
    return ids;
}

const std::vector<int32_t>& RelatedProductParserLumora::GetProductIdList() {
    static const std::vector<int32_t> ids = {1830, 1832};
    return ids;
}

const std::vector<int32_t>& RelatedProductParserSkavel::GetProductIdList() {
    static const std::vector<int32_t> ids = {818, 819, 820, 821};
    return ids;
}

const std::vector<int32_t>& RelatedProductParserCindral::GetProductIdList() {
    static const std::vector<int32_t> ids = {901};
    return ids;
}

const std::vector<int32_t>& RelatedProductParserOstrelle::GetProductIdList() {
    static const std::vector<int32_t> ids = {904};
    return ids;
}

std::shared_ptr<IRelatedProductParser> CreateRelatedProductParser(int32_t eproduct, const CJsonObject* downloadInfo,
                                                                  RelatedProductStop stop) {
    // Classes 0 and 4 both get an empty list, so their Parse returns true without reading
    // downloadInfo. Any value outside 0 to 7, negatives included, yields null.
    switch (eproduct) {
        case 0: return std::make_shared<RelatedProductParserEmpty>(downloadInfo, std::move(stop));
        case 1: return std::make_shared<RelatedProductParserTarvex>(downloadInfo, std::move(stop));
        case 2: return std::make_shared<RelatedProductParserVelloran>(downloadInfo, std::move(stop));
        case 3: return std::make_shared<RelatedProductParserLumora>(downloadInfo, std::move(stop));
        case 4: return std::make_shared<RelatedProductParserOrvane>(downloadInfo, std::move(stop));
        case 5: return std::make_shared<RelatedProductParserSkavel>(downloadInfo, std::move(stop));
        case 6: return std::make_shared<RelatedProductParserCindral>(downloadInfo, std::move(stop));
        case 7: return std::make_shared<RelatedProductParserOstrelle>(downloadInfo, std::move(stop));
        default: return nullptr;
    }
}
