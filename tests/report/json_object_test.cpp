// CJsonObject: typed access by key and index, views of members and elements,
// copies, error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "JsonNode.h"
#include "JsonObject.h"

namespace {

// Each Add overload picks the printed form from the C++ type. Integers print exactly, including
// the 64-bit extremes, while double and float both print with six decimals, so 2.5 becomes
// 2.500000.
TEST(CJsonObjectTest, AddByKeyPrintsEveryValueType) {
    CJsonObject doc;
    CJsonObject sub("{\"x\":[1,2]}");
    EXPECT_TRUE(doc.Add("i32", int32_t(-5)));
    EXPECT_TRUE(doc.Add("u32", uint32_t(4294967295u)));
    EXPECT_TRUE(doc.Add("i64", int64_t(-1)));
    EXPECT_TRUE(doc.Add("i64min", INT64_MIN));
    EXPECT_TRUE(doc.Add("u64", UINT64_MAX));
    EXPECT_TRUE(doc.Add("yes", true));
    EXPECT_TRUE(doc.Add("no", false));
    EXPECT_TRUE(doc.Add("d", 2.5));
    EXPECT_TRUE(doc.Add("f", 0.25f));
    EXPECT_TRUE(doc.Add("s", std::string("text")));
    EXPECT_TRUE(doc.Add("c", "literal"));  // stays a string, not a bool
    EXPECT_TRUE(doc.Add("sub", sub));
    EXPECT_TRUE(doc.AddEmptySubObject("eo"));
    EXPECT_TRUE(doc.AddEmptySubArray("ea"));
    EXPECT_EQ(doc.ToString(),
              "{\"i32\":-5,\"u32\":4294967295,\"i64\":-1,\"i64min\":-9223372036854775808,"
              "\"u64\":18446744073709551615,\"yes\":true,\"no\":false,\"d\":2.500000,\"f\":0.250000,"
              "\"s\":\"text\",\"c\":\"literal\",\"sub\":{\"x\":[1,2]},\"eo\":{},\"ea\":[]}");
    // A document whose first Add is keyed becomes an object, not an array.
    EXPECT_FALSE(doc.IsArray());
    // The added sub-document is a copy.
    sub.Add("late", 1);
    EXPECT_EQ(doc["sub"].ToString(), "{\"x\":[1,2]}");
}

// ToFormattedString indents each level one tab further and separates array elements with ", ".
// Parsing that text back gives an equal document, and an empty document prints as an empty string
// in both forms.
TEST(CJsonObjectTest, FormattedAndUnformattedTextsRoundTrip) {
    CJsonObject doc("{\"a\":1,\"b\":[2,{\"c\":true}]}");
    EXPECT_EQ(doc.ToFormattedString(), "{\n\t\"a\":\t1,\n\t\"b\":\t[2, {\n\t\t\t\"c\":\ttrue\n\t\t}]\n}");
    CJsonObject back(doc.ToFormattedString());
    EXPECT_EQ(back.ToString(), doc.ToString());
    EXPECT_TRUE(back == doc);
    CJsonObject empty;
    EXPECT_EQ(empty.ToString(), "");
    EXPECT_EQ(empty.ToFormattedString(), "");
}

// Integer reads accept only integer values that fit the target type. 3.0, "3", true, null,
// containers, a missing key and values outside the int32 range such as 4294967296 all fail and
// leave the target at 77.
TEST(CJsonObjectTest, TypedReadsTakeOnlyTheirOwnKind) {
    const CJsonObject doc(
        "{\"int\":3,\"dbl\":3.0,\"str\":\"3\",\"t\":true,\"f\":false,\"n\":null,\"o\":{\"k\":1},\"a\":[1],"
        "\"big\":4294967296,\"neg\":-1,\"max32\":2147483647,\"min32\":-2147483648,\"u32\":4294967295,"
        "\"i64\":-9223372036854775808,\"u64\":18446744073709551615}");
    ASSERT_FALSE(doc.IsEmpty());

    int32_t i = 77;
    EXPECT_TRUE(doc.Get("int", i));
    EXPECT_EQ(i, 3);
    // Keys match without regard to case, so "INT" finds "int".
    EXPECT_TRUE(doc.Get("INT", i));
    // Resets the target so the loop can show that failed reads write nothing into it.
    i = 77;
    for (const char* key : {"dbl", "str", "t", "n", "o", "a", "missing", "big", "u32", "u64"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(doc.Get(key, i));
        EXPECT_EQ(i, 77);
    }
    EXPECT_TRUE(doc.Get("max32", i));
    EXPECT_EQ(i, INT32_MAX);
    EXPECT_TRUE(doc.Get("min32", i));
    EXPECT_EQ(i, INT32_MIN);

    uint32_t u = 5;
    // Unsigned reads refuse negatives, so -1 does not wrap to 4294967295.
    EXPECT_FALSE(doc.Get("neg", u));
    EXPECT_FALSE(doc.Get("big", u));
    EXPECT_EQ(u, 5u);
    EXPECT_TRUE(doc.Get("u32", u));
    EXPECT_EQ(u, 4294967295u);

    int64_t i64 = 0;
    uint64_t u64 = 0;
    EXPECT_TRUE(doc.Get("i64", i64));
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_TRUE(doc.Get("u64", u64));
    EXPECT_EQ(u64, UINT64_MAX);
    // 4294967296 fails for int32 and uint32 but fits an int64 read.
    EXPECT_TRUE(doc.Get("big", i64));
    EXPECT_EQ(i64, 4294967296);
    EXPECT_FALSE(doc.Get("dbl", u64));

    double d = 0;
    float f = 0;
    // A double read refuses the integer 3, while a float read accepts the double 3.0.
    EXPECT_FALSE(doc.Get("int", d));
    EXPECT_TRUE(doc.Get("dbl", d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(doc.Get("dbl", f));
    EXPECT_EQ(f, 3.0f);

    std::string s = "keep";
    EXPECT_FALSE(doc.Get("int", s));
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(doc.Get("str", s));
    EXPECT_EQ(s, "3");

    bool b = false;
    EXPECT_TRUE(doc.Get("t", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(doc.Get("f", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(doc.Get("n", b));

    // A sub-document read accepts any value kind, null included, which prints as "null". Only a
    // missing key leaves the target as it was.
    CJsonObject sub;
    EXPECT_TRUE(doc.Get("o", sub));
    EXPECT_EQ(sub.ToString(), "{\"k\":1}");
    EXPECT_TRUE(doc.Get("n", sub));
    EXPECT_EQ(sub.ToString(), "null");
    CJsonObject untouched("[9]");
    EXPECT_FALSE(doc.Get("missing", untouched));
    EXPECT_EQ(untouched.ToString(), "[9]");

    // Reads by key on an array, or by index on an object, find nothing.
    EXPECT_FALSE(doc.Get(0, i));
    const CJsonObject array("[1]");
    EXPECT_FALSE(array.Get("0", i));
}

// Add never replaces an existing key, so both "k" members print. A read with any case finds the
// first one, and Delete removes only that first one.
TEST(CJsonObjectTest, DuplicateKeysAllPrintAndTheFirstIsFound) {
    CJsonObject doc;
    EXPECT_TRUE(doc.Add("k", 1));
    EXPECT_TRUE(doc.Add("k", 2));
    EXPECT_EQ(doc.ToString(), "{\"k\":1,\"k\":2}");
    int32_t value = 0;
    EXPECT_TRUE(doc.Get("K", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(doc.Delete("K"));
    EXPECT_EQ(doc.ToString(), "{\"k\":2}");
}

TEST(CJsonObjectTest, ReplaceAndDeleteByKey) {
    CJsonObject doc("{\"Name\":\"a\",\"n\":1}");
    EXPECT_TRUE(doc.Replace("NAME", std::string("b")));
    EXPECT_EQ(doc.ToString(), "{\"NAME\":\"b\",\"n\":1}");  // the key as spelled by the call
    // Replace may change the value's kind, here from a string to an array and then to an integer.
    EXPECT_TRUE(doc.Replace("n", CJsonObject("[true]")));
    EXPECT_TRUE(doc.Replace("n", int64_t(-7)));
    EXPECT_EQ(doc.ToString(), "{\"NAME\":\"b\",\"n\":-7}");
    // Replace of a missing key adds nothing and returns false, while Delete of a missing key still
    // returns true.
    EXPECT_FALSE(doc.Replace("missing", 1));
    EXPECT_EQ(doc.ToString(), "{\"NAME\":\"b\",\"n\":-7}");
    EXPECT_TRUE(doc.Delete("missing"));
    EXPECT_TRUE(doc.Delete("name"));
    EXPECT_EQ(doc.ToString(), "{\"n\":-7}");
}

// An empty document becomes an array on its first unkeyed Add. AddAsFirst then inserts at index 0
// and shifts "b" to index 1.
TEST(CJsonObjectTest, ArraysByIndex) {
    CJsonObject list;
    EXPECT_TRUE(list.Add(std::string("b")));
    EXPECT_TRUE(list.Add(CJsonObject("{\"x\":1}")));
    EXPECT_TRUE(list.AddAsFirst(int32_t(-1)));
    EXPECT_TRUE(list.Add(uint64_t(18446744073709551615u)));
    EXPECT_TRUE(list.Add(true));
    EXPECT_TRUE(list.Add("c"));
    EXPECT_TRUE(list.IsArray());
    EXPECT_EQ(list.GetArraySize(), 6);
    EXPECT_EQ(list.ToString(), "[-1,\"b\",{\"x\":1},18446744073709551615,true,\"c\"]");

    std::string text;
    EXPECT_TRUE(list.Get(1, text));
    EXPECT_EQ(text, "b");
    CJsonObject element;
    EXPECT_TRUE(list.Get(2, element));
    EXPECT_EQ(element.ToString(), "{\"x\":1}");
    // Indexes below zero or equal to the size read nothing.
    EXPECT_FALSE(list.Get(-1, text));
    EXPECT_FALSE(list.Get(6, text));

    EXPECT_TRUE(list.Replace(0, 2.5));
    EXPECT_FALSE(list.Replace(6, 1));
    EXPECT_FALSE(list.Replace(-1, 1));
    EXPECT_TRUE(list.Delete(1));
    // Delete returns true even for indexes 40 and -1 but removes nothing there. Only the delete of
    // index 1 takes the size from 6 to 5.
    EXPECT_TRUE(list.Delete(40));
    EXPECT_TRUE(list.Delete(-1));
    EXPECT_EQ(list.ToString(), "[2.500000,{\"x\":1},18446744073709551615,true,\"c\"]");
    EXPECT_EQ(list.GetArraySize(), 5);

    const CJsonObject object("{\"a\":[1,2]}");
    // GetArraySize gives 0 for an object root, even one holding an array member.
    EXPECT_EQ(object.GetArraySize(), 0);
}

// Operations meant for the other root kind fail, and the error text names the kind that was
// expected. The array's content stays unchanged.
TEST(CJsonObjectTest, WrongRootsFailWithTheirErrorTexts) {
    CJsonObject object("{\"a\":1}");
    EXPECT_FALSE(object.Add(1));
    EXPECT_EQ(object.GetErrorText(), "not a json array! json object?");
    EXPECT_FALSE(object.Delete(0));
    EXPECT_EQ(object.GetErrorText(), "not a json array! json object?");

    CJsonObject array("[1]");
    EXPECT_FALSE(array.Add("k", 1));
    EXPECT_EQ(array.GetErrorText(), "not a json object! json array?");
    EXPECT_FALSE(array.AddEmptySubArray("k"));
    EXPECT_FALSE(array.Replace("k", 1));
    EXPECT_FALSE(array.Delete("k"));
    EXPECT_EQ(array.GetErrorText(), "not a json object! json array?");
    EXPECT_EQ(array.ToString(), "[1]");

    // An empty document refuses Replace and Delete with a text of its own, yet a newly made
    // document has no error text at all.
    CJsonObject empty;
    EXPECT_FALSE(empty.Replace("k", 1));
    EXPECT_EQ(empty.GetErrorText(), "json data is null!");
    empty = CJsonObject("[]");
    // Replacing index 0 fails because the parsed empty array has no element 0.
    EXPECT_FALSE(empty.Replace(0, 1));
    EXPECT_TRUE(CJsonObject().GetErrorText().empty());
    CJsonObject none;
    EXPECT_FALSE(none.Delete("k"));
    EXPECT_EQ(none.GetErrorText(), "json data is null!");
    EXPECT_FALSE(none.Delete(0));
    EXPECT_FALSE(none.Replace(0, 1));
    EXPECT_TRUE(none.IsEmpty());

    // The error text stays after later successes; reads never set it.
    EXPECT_TRUE(array.Add(2));
    int32_t value;
    EXPECT_FALSE(array.Get("k", value));
    EXPECT_EQ(array.GetErrorText(), "not a json object! json array?");
}

// A parse error quotes the input from the failing position to the end. Here the parser stops at
// the 2 after key "b", which lacks its colon.
TEST(CJsonObjectTest, ParseErrorsQuoteTheRestOfTheText) {
    CJsonObject doc;
    EXPECT_FALSE(doc.Parse("{\"a\":1,\"b\" 2,\"c\":3}"));
    EXPECT_EQ(doc.GetErrorText(), "prase json string error at 2,\"c\":3}");
    // A failed Parse leaves the document empty, and it prints as an empty string.
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_EQ(doc.ToString(), "");

    CJsonObject target;
    // Adding an empty document fails with the parse prefix and nothing after it, as does copying
    // an empty document.
    EXPECT_FALSE(target.Add("k", CJsonObject()));
    EXPECT_EQ(target.GetErrorText(), "prase json string error at ");

    const CJsonObject nothing;
    CJsonObject copy(nothing);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.GetErrorText(), "prase json string error at ");

    // Empty input, a trailing comma, a key without a value, a cut-off escape and 5000 open
    // brackets all fail. rfind at position 0 checks that each error text starts with the shared
    // prefix.
    const CJsonObject malformed[] = {
        CJsonObject(""), CJsonObject("[1,]"), CJsonObject("{\"a\"}"), CJsonObject("\"\\u12"),
        CJsonObject(std::string(5000, '[')),
    };
    for (const CJsonObject& bad : malformed) {
        EXPECT_TRUE(bad.IsEmpty());
        EXPECT_EQ(bad.GetErrorText().rfind("prase json string error at ", 0), 0u);
    }
}

TEST(CJsonObjectTest, ParseErrorTextsStayWithTheirThread) {
    // Parses that fail on several threads at once never lend their position
    // (or a text already freed) to another thread's error text.
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            const std::string tail = "!" + std::to_string(t) + "]";
            for (int i = 0; i < 300; ++i) {
                CJsonObject doc;
                // Each text fails at the "!" after "1,", so the expected error text is exactly
                // that thread's tail. The leading spaces shift the failing position from one
                // iteration to the next.
                const std::string text = "[" + std::string(t + i % 7, ' ') + "1," + tail;
                if (doc.Parse(text) || doc.GetErrorText() != "prase json string error at " + tail) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Each thread writes only its own slot, so the vector needs no lock. All four counts must stay
    // zero.
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The first Add decides the root kind. A keyed Add makes an object and an unkeyed one an array,
// and a keyed Add on that array then fails.
TEST(CJsonObjectTest, DocumentsTakeTheKindOfTheirFirstAdd) {
    CJsonObject object;
    EXPECT_TRUE(object.Add("a", 1));
    EXPECT_FALSE(object.IsArray());
    CJsonObject array;
    EXPECT_TRUE(array.Add(std::string("x")));
    EXPECT_TRUE(array.IsArray());
    EXPECT_FALSE(array.Add("k", 1));
    CJsonObject sub;
    EXPECT_TRUE(sub.AddEmptySubArray("list"));
    // The view returned by operator[] writes into the parent, so the new element shows in the
    // parent's text.
    EXPECT_TRUE(sub["list"].Add(1));
    EXPECT_EQ(sub.ToString(), "{\"list\":[1]}");
}

// operator[] returns a reference to a view held by the document. Changes made through it, even two
// levels down, appear in the parent's text.
TEST(CJsonObjectTest, ViewsChangeTheParentInPlace) {
    CJsonObject doc("{\"app\":{\"ver\":1},\"list\":[{\"n\":1},{\"n\":2}]}");
    CJsonObject& app = doc["app"];
    EXPECT_EQ(&doc["APP"], &app);  // one view per member, whatever the spelling
    EXPECT_TRUE(app.Add("os", std::string("win")));
    EXPECT_TRUE(doc["list"][1].Replace("n", 20));
    EXPECT_EQ(doc.ToString(), "{\"app\":{\"ver\":1,\"os\":\"win\"},\"list\":[{\"n\":1},{\"n\":20}]}");
    // operator() returns a value as text. An object element gives an empty string, and a number
    // gives its digits.
    EXPECT_EQ(doc["list"](1u), "");
    EXPECT_EQ(doc["list"][0]("n"), "1");

    // A view of a missing member is empty and builds a tree of its own.
    CJsonObject& missing = doc["late"];
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_TRUE(missing.Add("own", 1));
    // The member added through the detached view is absent from the parent's text.
    EXPECT_EQ(doc.ToString().find("own"), std::string::npos);
    // Once the parent has the member, the view shows it.
    EXPECT_TRUE(doc.Add("late", std::string("now")));
    EXPECT_EQ(doc("late"), "now");
    EXPECT_EQ(doc["late"].ToString(), "\"now\"");
    // An index view on an object, or past the end of an array, is empty.
    EXPECT_TRUE(doc[7].IsEmpty());
    EXPECT_TRUE(doc["list"][4294967295u].IsEmpty());
}

// Delete, Add and Replace drop the cached views of the key they touch, matching it without case.
// Later lookups under any spelling therefore show the new value, while other members keep the same
// view address.
TEST(CJsonObjectTest, ChangesDropTheViewsOfChangedMembersWhateverTheirSpelling) {
    CJsonObject doc("{\"Name\":{\"v\":1},\"other\":{\"v\":2}}");
    CJsonObject& other = doc["other"];
    // Builds views of "name" and its "v" member so that the Delete below has views to drop.
    doc["name"]["v"];
    EXPECT_TRUE(doc.Delete("NAME"));
    EXPECT_TRUE(doc["name"].IsEmpty());
    EXPECT_EQ(doc["Name"].ToString(), "");
    EXPECT_EQ(&doc["other"], &other);  // untouched members keep their view

    EXPECT_TRUE(doc.Add("NAME", CJsonObject("{\"v\":3}")));
    EXPECT_EQ(doc["name"]("v"), "3");
    // Builds the views again so that Replace must drop them too.
    doc["nAmE"]["v"];
    // Replace stores the member under the call's spelling "Name", taking the place of the "NAME"
    // that Add wrote.
    EXPECT_TRUE(doc.Replace("Name", CJsonObject("{\"v\":4}")));
    EXPECT_EQ(doc["name"]("v"), "4");
    EXPECT_EQ(doc["NAME"]["v"].ToString(), "4");
    EXPECT_EQ(doc.ToString(), "{\"other\":{\"v\":2},\"Name\":{\"v\":4}}");
}

// Element views are kept by index, so each insert, replace or delete must drop the views whose
// element moved. After AddAsFirst, index 3 shows "c" rather than the "d" it showed before.
TEST(CJsonObjectTest, ChangesDropTheViewsOfMovedElements) {
    CJsonObject list("[\"a\",\"b\",\"c\"]");
    EXPECT_EQ(list[0].ToString(), "\"a\"");
    EXPECT_EQ(list[2].ToString(), "\"c\"");
    EXPECT_TRUE(list[3].IsEmpty());
    EXPECT_TRUE(list.Add(std::string("d")));
    EXPECT_EQ(list[3].ToString(), "\"d\"");
    EXPECT_TRUE(list.AddAsFirst(std::string("z")));
    EXPECT_EQ(list[0].ToString(), "\"z\"");
    EXPECT_EQ(list[3].ToString(), "\"c\"");
    EXPECT_TRUE(list.Replace(3, std::string("C")));
    EXPECT_EQ(list[3].ToString(), "\"C\"");
    // Deleting index 1 shifts each later element down by one. The views at 1 to 3 then show b, C
    // and d, and index 4 is empty.
    EXPECT_TRUE(list.Delete(1));
    EXPECT_EQ(list[1].ToString(), "\"b\"");
    EXPECT_EQ(list[2].ToString(), "\"C\"");
    EXPECT_EQ(list[3].ToString(), "\"d\"");
    EXPECT_TRUE(list[4].IsEmpty());
    EXPECT_EQ(list.ToString(), "[\"z\",\"b\",\"C\",\"d\"]");
}

// Copy construction, assignment and construction from a pointer each give a deep copy. Adding to
// copy's nested array therefore leaves original and the other two unchanged.
TEST(CJsonObjectTest, CopiesAreIndependentTrees) {
    CJsonObject original("{\"a\":{\"b\":[1,2]}}");
    CJsonObject copy(original);
    CJsonObject assigned;
    assigned = original;
    CJsonObject fromPointer(&original);
    copy["a"]["b"].Add(3);
    EXPECT_EQ(original.ToString(), "{\"a\":{\"b\":[1,2]}}");
    EXPECT_EQ(copy.ToString(), "{\"a\":{\"b\":[1,2,3]}}");
    EXPECT_TRUE(assigned == original);
    EXPECT_TRUE(fromPointer == original);
    EXPECT_FALSE(copy == original);

    // A copy of a view is a tree of its own, too.
    CJsonObject part(original["a"]);
    // Clear empties original, yet part, copied from one of its views, keeps its text.
    original.Clear();
    EXPECT_TRUE(original.IsEmpty());
    EXPECT_EQ(part.ToString(), "{\"b\":[1,2]}");

    // Reading a member into the document it lives in replaces the document.
    CJsonObject doc("{\"inner\":{\"x\":1}}");
    EXPECT_TRUE(doc.Get("inner", doc));
    EXPECT_EQ(doc.ToString(), "{\"x\":1}");
    CJsonObject& same = doc;
    // Self-assignment through a reference keeps the content.
    doc = same;
    EXPECT_EQ(doc.ToString(), "{\"x\":1}");
    // Adding doc to itself inserts a copy of its state from before the add, so the text nests just
    // one level.
    EXPECT_TRUE(doc.Add("self", doc));
    EXPECT_EQ(doc.ToString(), "{\"x\":1,\"self\":{\"x\":1}}");
}

// Whole numbers print as integers, even beyond 32 bits. Doubles print with six decimals, in
// exponent form for 0.0000001 and 12345678901.5. Null, containers and missing keys give an empty
// string.
TEST(CJsonObjectTest, ValuesAsText) {
    const CJsonObject doc(
        "{\"s\":\"txt\",\"neg\":-5,\"negBig\":-4294967296,\"pos\":4294967295,\"posBig\":4294967296,"
        "\"d\":1.5,\"small\":0.0000001,\"large\":12345678901.5,\"t\":true,\"f\":false,\"n\":null,\"o\":{},\"a\":[]}");
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"s", "txt"},          {"neg", "-5"},           {"negBig", "-4294967296"}, {"pos", "4294967295"},
        {"posBig", "4294967296"}, {"d", "1.500000"},    {"small", "1.000000e-07"}, {"large", "1.234568e+10"},
        {"t", "true"},         {"f", "false"},          {"n", ""},                 {"o", ""},
        {"a", ""},             {"missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(doc(c.key), c.text);
    }
    const CJsonObject list("[7,\"x\"]");
    // Unsigned arguments read array elements as text, and an index past the end gives an empty
    // string.
    EXPECT_EQ(list(0u), "7");
    EXPECT_EQ(list(1u), "x");
    EXPECT_EQ(list(2u), "");
}

// Allocation hooks that refuse every allocation while installed.
void* RefuseAllocation(size_t) { return nullptr; }

// With hooks that refuse every allocation, Get, ToString, Add and AddEmptySubObject all fail.
// Get's target and the document stay as they were, and the error text is the one from the last
// failing call, AddEmptySubObject.
TEST(CJsonObjectTest, RunningOutOfMemoryFailsWithoutAFalseSuccess) {
    CJsonObject doc("{\"sub\":{\"k\":1},\"n\":2}");
    CJsonObject out("[\"kept\"]");
    const JsonHooks refuse = {&RefuseAllocation, nullptr};
    JsonInitHooks(&refuse);
    const bool gotSub = doc.Get("sub", out);
    const std::string printed = doc.ToString();
    const bool added = doc.Add("x", 1);
    const bool addedSub = doc.AddEmptySubObject("o");
    const std::string errorText = doc.GetErrorText();
    // Resets the hooks before the checks, so the final ToString can allocate again.
    JsonInitHooks(nullptr);

    EXPECT_FALSE(gotSub);
    EXPECT_EQ(out.ToString(), "[\"kept\"]");
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(added);
    EXPECT_FALSE(addedSub);
    EXPECT_EQ(errorText, "create sub empty object error!");
    EXPECT_EQ(doc.ToString(), "{\"sub\":{\"k\":1},\"n\":2}");
}

// Node allocations through hooks that count them, so a test can see that
// every buffer taken was given back.
struct BalanceHooks {
    // Counters shared by every use of the hooks. The test resets them before each case.
    static inline long allocated = 0;
    static inline long released = 0;
    static void* Allocate(size_t size) {
        ++allocated;
        return std::malloc(size);
    }
    // Null pointers are not counted, so the counts balance only when each real allocation was
    // released.
    static void Release(void* pointer) {
        if (pointer) ++released;
        std::free(pointer);
    }
};

// A deeply nested answer prints to far more text than it was parsed from
// (each level indents its members one tab further). Memory that runs out in
// the copy of the printed text into the result, after the printer itself
// succeeded, fails the operation as any lack of memory does: nothing is
// thrown out of it (that would end an installer thread), and the printed
// buffer is given back.
TEST(CJsonObjectTest, RunningOutOfMemoryInTheTextCopyFailsWithoutThrowing) {
    // Wraps "1" in 900 levels of {"k":...}. Formatted, each level is indented further, so the text
    // grows much faster than the compact form, as the size assertion below requires.
    std::string nested = "1";
    for (int level = 0; level < 900; ++level) nested = "{\"k\":" + nested + "}";
    const CJsonObject doc("{\"answer\":" + nested + "}");
    ASSERT_FALSE(doc.IsEmpty());
    const std::string full = doc.ToFormattedString();
    CJsonObject answer;
    ASSERT_TRUE(doc.Get("answer", answer));
    // The formatted text of the answer member alone, whose size matches the text the failing Get
    // must copy.
    const std::string part = CJsonObject(doc)["answer"].ToFormattedString();
    ASSERT_GT(full.size(), 100 * nested.size());

    struct Case {
        const char* what;
        size_t textSize;  // the printed text the operation copies
        std::function<void()> operation;
        std::function<void()> check;
    };
    std::string printed = "unchanged";
    bool got = true;
    CJsonObject out("[\"kept\"]");
    const Case cases[] = {
        {"ToFormattedString", full.size(), [&] { printed = doc.ToFormattedString(); },
         [&] { EXPECT_EQ(printed, ""); }},
        {"Get of a sub-document", part.size(), [&] { got = doc.Get("answer", out); },
         [&] {
             EXPECT_FALSE(got);
             EXPECT_EQ(out.ToString(), "[\"kept\"]");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy is the last allocation of the text's size and its zero:
        // it comes after the printer has returned.
        const size_t copySize = c.textSize + 1;
        long seen = 0;
        {
            // The first pass only counts. kNever lets every allocation of copySize through and
            // records how many there were.
            report_test::ScopedAllocationFailure count(copySize, copySize, report_test::ScopedAllocationFailure::kNever);
            c.operation();
            seen = count.Matched();
        }
        ASSERT_GE(seen, 1);
        printed = "unchanged";
        got = true;
        // Puts the Get target back to its known content, so the check can see whether the failing
        // Get touched it.
        ASSERT_TRUE(out.Parse("[\"kept\"]"));
        const JsonHooks balance = {&BalanceHooks::Allocate, &BalanceHooks::Release};
        BalanceHooks::allocated = BalanceHooks::released = 0;
        JsonInitHooks(&balance);
        long failed = 0;
        {
            // A skip of seen - 1 lets every matching allocation but the last one through, so only
            // the copy fails. With seen at 3, indexes 0 and 1 pass and index 2 throws.
            report_test::ScopedAllocationFailure fail(copySize, copySize, seen - 1);
            EXPECT_NO_THROW(c.operation());
            failed = fail.Failed();
        }
        JsonInitHooks(nullptr);
        EXPECT_EQ(failed, 1) << "the copy did not run out of memory";
        // Equal counts show that the printer's buffer was released even though the copy after it
        // failed.
        EXPECT_EQ(BalanceHooks::allocated, BalanceHooks::released);
        c.check();
    }
    // With memory again, the same operations succeed.
    EXPECT_EQ(doc.ToFormattedString(), full);
    EXPECT_TRUE(doc.Get("answer", out));
}

// The test expects exact values after the Add into outer, the copy and the Get. No step may pass
// them through a double, which would round 9007199254740993 to 9007199254740992.
TEST(CJsonObjectTest, LargeIntegersSurviveCopies) {
    CJsonObject doc;
    doc.Add("id", int64_t(9007199254740993));  // 2^53 + 1
    doc.Add("mask", uint64_t(0xFFFFFFFFFFFFFFFEull));
    CJsonObject outer;
    outer.Add("doc", doc);
    CJsonObject copy(outer);
    CJsonObject inner;
    ASSERT_TRUE(copy.Get("doc", inner));
    int64_t id = 0;
    uint64_t mask = 0;
    EXPECT_TRUE(inner.Get("id", id));
    EXPECT_EQ(id, 9007199254740993);
    EXPECT_TRUE(inner.Get("mask", mask));
    EXPECT_EQ(mask, 0xFFFFFFFFFFFFFFFEull);
}

}  // namespace
