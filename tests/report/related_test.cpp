// The related-product parsers and the rewrite of the client data object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RelatedProductParser.h"
#include "WebStatsManager.h"

namespace {

// Each product class has a fixed list of related ids. The cases check each list's length and a
// sample of its ids. Classes 0 and 4 have empty lists, and classes outside 0 to 7 get no parser.
TEST(RelatedProductParsers, ClassesAndTheirIdLists) {
    CJsonObject none("[]");
    struct Case { int32_t eproduct; size_t count; std::vector<int32_t> some; };
    const Case cases[] = {
        {0, 0, {}},
        {1, 30, {1700, 1703, 1706, 1806, 1812, 1814, 1817, 1824, 1826, 1828, 1841, 1844, 1846, 1849, 1904, 1925}},
        {2, 12, {1822, 1838, 1905, 1914}},
        {3, 2, {1830, 1832}},
        {4, 0, {}},
        {5, 4, {818, 819, 820, 821}},
        {6, 1, {901}},
        {7, 1, {904}},
    };
    for (const Case& c : cases) {
        // An empty array is enough, since only the id list is read here.
        auto parser = CreateRelatedProductParser(c.eproduct, &none);
        ASSERT_TRUE(parser) << c.eproduct;
        const std::vector<int32_t>& ids = parser->GetProductIdList();
        EXPECT_EQ(ids.size(), c.count) << c.eproduct;
        for (int32_t id : c.some)
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << c.eproduct << " lacks " << id;
    }
    // Gaps of the Tarvex family list.
    const auto& tarvex = CreateRelatedProductParser(1, &none)->GetProductIdList();
    // These ids lie between members of class 1's list but are not in it.
    for (int32_t id : {1704, 1705, 1805, 1813, 1818, 1825, 1829, 1845, 1850})
        EXPECT_EQ(std::find(tarvex.begin(), tarvex.end(), id), tarvex.end()) << id;
    EXPECT_FALSE(CreateRelatedProductParser(8, &none));
    EXPECT_FALSE(CreateRelatedProductParser(9, &none));
    EXPECT_FALSE(CreateRelatedProductParser(-1, &none));
}

// One list holding products of every family: each parser keeps its own, in list order.
TEST(RelatedProductParsers, EachFamilyKeepsItsOwn) {
    // Every class parses the same mixed list and keeps only its own ids, in the order they appear.
    // Class 0 keeps none, and pid "1" belongs to no class.
    CJsonObject info(R"([{"pid":"1700"},{"pid":"1822"},{"pid":"1830"},{"pid":"818"},{"pid":"901"},)"
                     R"({"pid":"904"},{"pid":"1"},{"pid":"1925"},{"pid":"1914"},{"pid":"821"},{"pid":"1832"}])");
    const std::vector<std::vector<int32_t>> kept = {
        {}, {1700, 1925}, {1822, 1914}, {1830, 1832}, {}, {818, 821}, {901}, {904}};
    for (int32_t eproduct = 0; eproduct < static_cast<int32_t>(kept.size()); ++eproduct) {
        std::vector<RelatedProduct> products;
        ASSERT_TRUE(CreateRelatedProductParser(eproduct, &info)->Parse(products));
        std::vector<int32_t> ids;
        for (const auto& product : products) ids.push_back(product.nProductId);
        EXPECT_EQ(ids, kept[eproduct]) << "class " << eproduct;
    }
}

// Each element shape the service may send, through the class-3 parser.
TEST(RelatedProductParsers, ParseKeepsOnlyTheFamilysWellFormedEntries) {
    // Only string pids are read, so the number 1830 is dropped. "1830abc" keeps its leading digits
    // and "  +1832" its signed value after the blanks, while "abc", the out-of-range pid and the
    // plain string element are dropped.
    CJsonObject info(R"([
        {"pid": 1830, "name": "number pid"},
        {"pid": "1830abc", "name": "digits then letters",
         "urls": [{"url_simple": "https://l.example/a", "url_simple_nodomain": "/a", "date": "2024-01-02"},
                  {"url_simple": "second element is never read"}]},
        {"name": "no pid"},
        "not an object",
        {"pid": "1831", "name": "not of the family"},
        {"pid": "99999999999999", "name": "out of range"},
        {"pid": "  +1832", "name": "white space and sign", "urls": []},
        {"pid": "1832", "name": "no urls"},
        {"pid": "1832", "name": "urls not an array", "urls": {"url_simple": "x"}},
        {"pid": "abc", "name": "no number"}
    ])");
    ASSERT_FALSE(info.IsEmpty());
    auto parser = CreateRelatedProductParser(3, &info);
    std::vector<RelatedProduct> products;
    ASSERT_TRUE(parser->Parse(products));
    // Four entries are kept: "1830abc" and three entries for 1832. The url fields come only from
    // the first element of an array "urls". A missing, empty or non-array urls leaves them empty.
    ASSERT_EQ(products.size(), 4u);
    EXPECT_EQ(products[0].nProductId, 1830);
    EXPECT_EQ(products[0].strName, "digits then letters");
    EXPECT_EQ(products[0].strUrlSimple, "https://l.example/a");
    EXPECT_EQ(products[0].strUrlSimpleNoDomain, "/a");
    EXPECT_EQ(products[0].strDate, "2024-01-02");
    for (size_t i = 1; i < products.size(); ++i) {
        EXPECT_EQ(products[i].nProductId, 1832);
        EXPECT_EQ(products[i].strUrlSimple, "");
        EXPECT_EQ(products[i].strUrlSimpleNoDomain, "");
        EXPECT_EQ(products[i].strDate, "");
    }
    EXPECT_EQ(products[1].strName, "white space and sign");
    EXPECT_EQ(products[2].strName, "no urls");
    EXPECT_EQ(products[3].strName, "urls not an array");

    // Parse appends.
    ASSERT_TRUE(parser->Parse(products));
    // The second parse appends the same four entries, making 8.
    EXPECT_EQ(products.size(), 8u);
}

// A "download_info" list of count elements: pid "5" (of no family) except
// at the given positions, which hold "1830" (class 3) named by position.
std::string LongList(int count, const std::vector<int>& kept) {
    std::string text = "[";
    // About 40 bytes per element cover the longest element shape, so the string is not regrown
    // while it is built.
    text.reserve(static_cast<size_t>(count) * 40);
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        const bool keep = std::find(kept.begin(), kept.end(), i) != kept.end();
        text += keep ? R"({"pid":"1830","name":")" + std::to_string(i) + R"("})" : R"({"pid":"5","name":"x"})";
    }
    return text + "]";
}

// A list of 100,000 elements (the time it takes is in the related-product
// benchmark): the family's entries are kept, in list order.
TEST(RelatedProductParsers, LongListKeepsTheFamilysEntriesInOrder) {
    // Positions at both ends and in the middle show that no element is skipped or reordered.
    const std::vector<int> kept = {0, 1, 50000, 99998, 99999};
    const CJsonObject info(LongList(100000, kept));
    ASSERT_EQ(info.GetArraySize(), 100000);
    std::vector<RelatedProduct> products;
    ASSERT_TRUE(CreateRelatedProductParser(3, &info)->Parse(products));
    std::vector<std::string> names;
    for (const auto& product : products) names.push_back(product.strName);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "50000", "99998", "99999"}));
}

// The stop is asked before each element: once it says stop, the parse ends
// there, looks at no further element and says it was stopped. A family
// without related products ends at once: its list is not walked at all, so
// the stop is never asked.
TEST(RelatedProductParsers, StopEndsTheWalkAndAFamilyWithoutIdsEndsAtOnce) {
    // Every element is of class 3, so each kept count equals the number of elements walked before
    // the stop.
    std::vector<int> all(1000);
    for (int i = 0; i < 1000; ++i) all[i] = i;
    const CJsonObject info(LongList(1000, all));
    struct Case {
        int32_t eproduct;
        int stopAt;  // the call of the stop that says stop; 0: never
        bool parsed;
        int asked;
        size_t kept;
    };
    const Case cases[] = {
        {3, 0, true, 1000, 1000},  // once per element
        {3, 1, false, 1, 0},       // stopped before the first element
        {3, 101, false, 101, 100},
        {4, 0, true, 0, 0},        // the installer's own family
        {4, 1, true, 0, 0},
        {0, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.eproduct << ", stop at " << c.stopAt);
        int asked = 0;
        // The stop counts its calls and says stop on call stopAt. With stopAt at 101, elements 0
        // to 99 are kept and Parse returns false.
        auto stop = [&] { return ++asked == c.stopAt; };
        std::vector<RelatedProduct> products;
        EXPECT_EQ(CreateRelatedProductParser(c.eproduct, &info, stop)->Parse(products), c.parsed);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(products.size(), c.kept);
    }
}

WebStatsConfig ClassConfig(int32_t eproduct) {
    WebStatsConfig config;
    config.eproduct = eproduct;
    config.strCacheFolder = "Z:\\nonexistent-folder\\";
    return config;
}

// Client data with two class-3 entries, the first with urls, around an entry of no family, and one
// member after the list.
const char kClientData[] =
    R"({"api_version":3,"user_info":{"token_id":"t","email":""},"download_info":[)"
    R"({"pid":"1830","name":"Lumora One","urls":[{"url_simple":"https://l.example/1","url_simple_nodomain":"/1","date":"d1"}]},)"
    R"({"pid":"5","name":"other"},)"
    R"({"pid":"1832","name":"Lumora Two"}],"tail":1})";

// The rewrite removes "download_info", so "tail" now follows "user_info". After it come flat keys
// from the first kept entry, its name in a one-element list, and every kept entry under
// "related_products_all", where missing urls give empty strings.
TEST(RelatedProductRewrite, TwoKeptEntriesBecomeFlatKeysAndAList) {
    WebStatsManager client(ClassConfig(3));
    CJsonObject data(kClientData);
    client.RewriteDownloadInfo(data);
    EXPECT_EQ(data.ToString(),
              R"({"api_version":3,"user_info":{"token_id":"t","email":""},"tail":1,)"
              R"("related_product":1830,"url_simple":"https://l.example/1","url_simple_nodomain":"/1",)"
              R"("visit_time":"d1","related_product_name":["Lumora One"],"related_products_all":[)"
              R"({"related_product":1830,"related_product_name":"Lumora One","url_simple":"https://l.example/1",)"
              R"("url_simple_nodomain":"/1","visit_time":"d1"},)"
              R"({"related_product":1832,"related_product_name":"Lumora Two","url_simple":"",)"
              R"("url_simple_nodomain":"","visit_time":""}]})");
}

// Classes 4 and 0 have no related ids, so the rewrite only drops "download_info". Class 9 has no
// parser, so its data stays exactly as parsed.
TEST(RelatedProductRewrite, OwnProductDropsTheListAndUnknownClassKeepsIt) {
    struct Case { int32_t eproduct; std::string expected; };
    const Case cases[] = {
        {4, R"({"api_version":3,"user_info":{"token_id":"t","email":""},"tail":1})"},
        {0, R"({"api_version":3,"user_info":{"token_id":"t","email":""},"tail":1})"},
        {9, CJsonObject(kClientData).ToString()},
    };
    for (const Case& c : cases) {
        WebStatsManager client(ClassConfig(c.eproduct));
        CJsonObject data(kClientData);
        client.RewriteDownloadInfo(data);
        EXPECT_EQ(data.ToString(), c.expected) << c.eproduct;
    }
    // No "download_info": nothing changes.
    WebStatsManager client(ClassConfig(3));
    CJsonObject data(R"({"api_version":3})");
    client.RewriteDownloadInfo(data);
    EXPECT_EQ(data.ToString(), R"({"api_version":3})");
}

}  // namespace
