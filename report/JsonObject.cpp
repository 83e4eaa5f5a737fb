/*
 * Wraps a JsonNode tree as a CJsonObject. An object either owns a tree it parsed or built
 * (ownedRoot_) or views a node of another tree (borrowedRoot_), and Root prefers the owned one.
 * Reads go through Member or Element to a node, then through the ReadNode overloads or NodeText.
 * Writes build a node with NewNode or MakeNode and pass it to AddMember, ReplaceMember,
 * AppendElement, PrependElement or ReplaceElement, which delete it on their failure paths.
 * operator[] caches views in elementWrappers_ and memberWrappers_, and each write that could leave
 * such a view on a moved or freed node deletes that view; copies and sub-document values travel as
 * unformatted text and are parsed anew.
 */
#include "JsonObject.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "JsonNode.h"

namespace {

// Texts stored in errorText_; SetParseError appends the parser's position text to the first one.
const char kParseErrorPrefix[] = "prase json string error at ";
const char kNoDataError[] = "json data is null!";
const char kNotObjectError[] = "not a json object! json array?";
const char kNotArrayError[] = "not a json array! json object?";
const char kSubObjectError[] = "create sub empty object error!";
const char kSubArrayError[] = "create sub empty array error!";

// False for a null node, so the results of Member and Element can be passed straight in.
bool IsType(const JsonNode* node, JsonNodeType type) { return node && JsonTypeOf(node) == type; }

// Printed text as a string; false when printing fails (out of memory).
// Running out of memory is a failure like any other here: the copy into the
// string may throw after the printer succeeded, and an exception must not
// leave a document operation (nor the thread that called it).
bool PrintToString(const JsonNode* node, bool formatted, std::string& text) {
    char* printed = formatted ? JsonPrint(node) : JsonPrintUnformatted(node);
    if (!printed) return false;
    bool copied = false;
    try {
        // JsonFree has to run whether or not the copy succeeds, so the copy's exception is caught
        // here rather than let past the free.
        text = printed;
        copied = true;
    } catch (const std::bad_alloc&) {
    }
    JsonFree(printed);
    return copied;
}

// The value an Int stands for, as signed or unsigned by its sign.
bool IntFitsRange(const JsonNode* node, long long minimum, unsigned long long maximum) {
    // Under sign -1 the stored bits are read back as a long long: -5 is stored as 2^64-5 and reads
    // as -5, and a non-negative value under sign -1 must still be at or below maximum. Any other
    // sign compares intValue unsigned, so minimum (0 or negative in every caller) is not needed
    // there; e.g. 3000000000 with sign 1 fails the int32 range.
    if (node->sign == -1) {
        const auto value = static_cast<long long>(node->intValue);
        return value >= minimum && (value < 0 || static_cast<unsigned long long>(value) <= maximum);
    }
    return node->intValue <= maximum;
}

bool ReadNode(const JsonNode* node, std::string& value) {
    if (!IsType(node, JsonNodeType::String)) return false;
    // A String node with a null stringValue reads as empty text rather than failing.
    value = node->stringValue ? node->stringValue : "";
    return true;
}

// A 32-bit read of a value outside the target's range would report a
// different number as success, so it fails instead.
bool ReadNode(const JsonNode* node, int32_t& value) {
    if (!IsType(node, JsonNodeType::Int) || !IntFitsRange(node, INT32_MIN, INT32_MAX)) return false;
    // After the range check, the low 32 bits are exactly the value: -5 stored as 2^64-5 becomes
    // 0xFFFFFFFB through uint32_t, then -5 as int32_t.
    value = static_cast<int32_t>(static_cast<uint32_t>(node->intValue));
    return true;
}

bool ReadNode(const JsonNode* node, uint32_t& value) {
    if (!IsType(node, JsonNodeType::Int) || !IntFitsRange(node, 0, UINT32_MAX)) return false;
    value = static_cast<uint32_t>(node->intValue);
    return true;
}

bool ReadNode(const JsonNode* node, int64_t& value) {
    // No range check for 64-bit targets: the stored bits are taken as they are, whatever the sign.
    if (!IsType(node, JsonNodeType::Int)) return false;
    value = static_cast<int64_t>(node->intValue);
    return true;
}

bool ReadNode(const JsonNode* node, uint64_t& value) {
    if (!IsType(node, JsonNodeType::Int)) return false;
    value = node->intValue;
    return true;
}

// Only the True and False node types count; a number 1 or a string "true" reads as false
// (failure).
bool ReadNode(const JsonNode* node, bool& value) {
    if (IsType(node, JsonNodeType::False)) {
        value = false;
        return true;
    }
    if (IsType(node, JsonNodeType::True)) {
        value = true;
        return true;
    }
    return false;
}

bool ReadNode(const JsonNode* node, double& value) {
    if (!IsType(node, JsonNodeType::Double)) return false;
    value = node->doubleValue;
    return true;
}

bool ReadNode(const JsonNode* node, float& value) {
    if (!IsType(node, JsonNodeType::Double)) return false;
    // Narrowing to float is not range-checked and may lose precision.
    value = static_cast<float>(node->doubleValue);
    return true;
}

bool ReadNode(const JsonNode* node, CJsonObject& value) {
    std::string text;
    // The sub-tree is printed and parsed again so value gets a tree of its own; Parse clears value
    // before it parses.
    if (!node || !PrintToString(node, true, text)) return false;
    return value.Parse(text);
}

std::string NodeText(const JsonNode* node) {
    if (!node) return std::string();
    // Big enough for every form below, since %f is only used for magnitudes up to 1e9.
    char buffer[128];
    switch (JsonTypeOf(node)) {
    case JsonNodeType::String: return node->stringValue ? node->stringValue : "";
    case JsonNodeType::False: return "false";
    case JsonNodeType::True: return "true";
    case JsonNodeType::Int:
        // Signed values within int range print with %d and others with %lld; non-negative ones use
        // %u up to UINT32_MAX and %llu above. E.g. -1 stored as UINT64_MAX with sign -1 prints
        // "-1".
        if (node->sign == -1) {
            const auto value = static_cast<long long>(node->intValue);
            if (value >= INT32_MIN && value <= INT32_MAX) std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(value));
            else std::snprintf(buffer, sizeof(buffer), "%lld", value);
        } else if (node->intValue <= UINT32_MAX) {
            std::snprintf(buffer, sizeof(buffer), "%u", static_cast<unsigned>(node->intValue));
        } else {
            std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(node->intValue));
        }
        return buffer;
    case JsonNodeType::Double: {
        const double magnitude = std::fabs(node->doubleValue);
        // Magnitudes below 1e-6 or above 1e9 print with %e, so 2.5e-7 gives "2.500000e-07" rather
        // than "0.000000", while 0.5 gives "0.500000". Zero is below 1e-6 too and prints as
        // "0.000000e+00".
        const bool scientific = magnitude < 1e-6 || magnitude > 1e9;
        std::snprintf(buffer, sizeof(buffer), scientific ? "%e" : "%f", node->doubleValue);
        return buffer;
    }
    // Any type not listed above, such as an array or an object, gives empty text.
    default: return std::string();
    }
}

JsonNode* NewNode(const std::string& value) { return JsonCreateString(value.c_str()); }
// A null C string becomes a node holding an empty string.
JsonNode* NewNode(const char* value) { return JsonCreateString(value ? value : ""); }
// Signed integers are stored as their 64-bit two's-complement pattern with sign -1, which
// IntFitsRange and the signed ReadNode overloads undo; e.g. -1 is stored as UINT64_MAX.
JsonNode* NewNode(int32_t value) { return JsonCreateInt(static_cast<uint64_t>(static_cast<int64_t>(value)), -1); }
JsonNode* NewNode(uint32_t value) { return JsonCreateInt(value, 1); }
JsonNode* NewNode(int64_t value) { return JsonCreateInt(static_cast<uint64_t>(value), -1); }
JsonNode* NewNode(uint64_t value) { return JsonCreateInt(value, 1); }
JsonNode* NewNode(bool value) { return JsonCreateBool(value ? 1 : 0); }
JsonNode* NewNode(float value) { return JsonCreateDouble(value, -1); }
JsonNode* NewNode(double value) { return JsonCreateDouble(value, -1); }

}  // namespace

// Only A-Z are lower-cased and bytes compare as unsigned, so "Name" and "name" are one key and
// bytes above 127 keep their values. When one key is a prefix of the other, the shorter sorts
// first: "ab" before "abC".
bool CJsonObject::KeyLess::operator()(const std::string& a, const std::string& b) const {
    const size_t length = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

CJsonObject::CJsonObject() = default;

// Failure is not reported here; IsEmpty and GetErrorText show it.
CJsonObject::CJsonObject(const std::string& text) { Parse(text); }

// Going through text means the copy never shares nodes with other, even when other is a view, and
// the copy starts with no cached views.
CJsonObject::CJsonObject(const CJsonObject& other) { Parse(other.ToString()); }

CJsonObject::CJsonObject(const CJsonObject* other) {
    if (other) Parse(other->ToString());
}

// Nothing is owned here: ownedRoot_ stays null until a Parse, so Clear in the destructor leaves
// node alone.
CJsonObject::CJsonObject(JsonNode* node) : borrowedRoot_(node) {}

CJsonObject::~CJsonObject() { Clear(); }

CJsonObject& CJsonObject::operator=(const CJsonObject& other) {
    // The text is taken before Parse clears this object, so self-assignment parses its own text
    // instead of an already cleared tree.
    const std::string text = other.ToString();
    Parse(text);
    return *this;
}

// Comparison is by printed text, so member order and key spelling matter, and two empty objects
// compare equal.
bool CJsonObject::operator==(const CJsonObject& other) const { return ToString() == other.ToString(); }

bool CJsonObject::Parse(const std::string& text) {
    // Clear drops the borrowed node too, so a view that parses new text becomes an owner of its
    // own tree.
    Clear();
    ownedRoot_ = JsonParse(text.c_str());
    if (!ownedRoot_) {
        SetParseError(JsonErrorPosition());
        return false;
    }
    return true;
}

void CJsonObject::Clear() {
    // borrowedRoot_ is only forgotten, never deleted. Each cached view is a heap object whose own
    // destructor clears it in turn.
    borrowedRoot_ = nullptr;
    JsonDelete(ownedRoot_);
    ownedRoot_ = nullptr;
    for (auto& entry : elementWrappers_) delete entry.second;
    elementWrappers_.clear();
    for (auto& entry : memberWrappers_) delete entry.second;
    memberWrappers_.clear();
}

bool CJsonObject::IsEmpty() const { return Root() == nullptr; }

bool CJsonObject::IsArray() const { return IsType(Root(), JsonNodeType::Array); }

std::string CJsonObject::ToString() const {
    std::string text;
    const JsonNode* root = Root();
    if (!root || !PrintToString(root, false, text)) return std::string();
    return text;
}

std::string CJsonObject::ToFormattedString() const {
    std::string text;
    const JsonNode* root = Root();
    if (!root || !PrintToString(root, true, text)) return std::string();
    return text;
}

int CJsonObject::GetArraySize() const {
    const JsonNode* root = Root();
    // JsonArraySize is only asked of an Array; an Object, a scalar or an empty object gives 0.
    return IsType(root, JsonNodeType::Array) ? JsonArraySize(root) : 0;
}

bool CJsonObject::ForEachElement(const std::function<bool(const CJsonObject& element)>& visit) const {
    const JsonNode* root = Root();
    if (!IsType(root, JsonNodeType::Array)) return false;
    // The child/next list is walked directly. Each element is a temporary view on the stack, so
    // visit must not keep a reference to it past its call.
    for (JsonNode* item = root->child; item; item = item->next) {
        const CJsonObject element(item);
        if (!visit(element)) return false;
    }
    return true;
}

CJsonObject& CJsonObject::operator[](const std::string& key) {
    auto found = memberWrappers_.find(key);
    if (found != memberWrappers_.end()) return *found->second;
    JsonNode* node = Member(key);
    // A missing key still caches a new empty object under key, so later calls with any spelling of
    // key return that same object; writes to it never reach this tree.
    auto* wrapper = node ? new CJsonObject(node) : new CJsonObject();
    memberWrappers_[key] = wrapper;
    return *wrapper;
}

CJsonObject& CJsonObject::operator[](unsigned index) {
    auto found = elementWrappers_.find(index);
    if (found != elementWrappers_.end()) return *found->second;
    // Indices above INT_MAX cannot pass through Element's int parameter and count as missing.
    JsonNode* node = index <= static_cast<unsigned>(INT_MAX) ? Element(static_cast<int>(index)) : nullptr;
    auto* wrapper = node ? new CJsonObject(node) : new CJsonObject();
    elementWrappers_[index] = wrapper;
    return *wrapper;
}

// Every Get resolves the node with Member or Element and leaves the type check and conversion to
// the matching ReadNode.
bool CJsonObject::Get(const std::string& key, CJsonObject& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, std::string& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, int32_t& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, uint32_t& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, int64_t& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, uint64_t& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, bool& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, float& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(const std::string& key, double& value) const { return ReadNode(Member(key), value); }
bool CJsonObject::Get(int index, CJsonObject& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, std::string& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, int32_t& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, uint32_t& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, int64_t& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, uint64_t& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, bool& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, float& value) const { return ReadNode(Element(index), value); }
bool CJsonObject::Get(int index, double& value) const { return ReadNode(Element(index), value); }

std::string CJsonObject::operator()(const std::string& key) const { return NodeText(Member(key)); }

std::string CJsonObject::operator()(unsigned index) const {
    return index <= static_cast<unsigned>(INT_MAX) ? NodeText(Element(static_cast<int>(index))) : std::string();
}

// ---------------------------------------------------------------- by key

bool CJsonObject::Add(const std::string& key, const CJsonObject& value) {
    // The CJsonObject overloads check the root before MakeNode, so a wrong root type fails without
    // a parse and without touching the error text that a parse would set. The other overloads
    // build the node first and let AddMember delete it.
    if (!ObjectRoot(true)) return false;
    return AddMember(key, MakeNode(value));
}
bool CJsonObject::Add(const std::string& key, const std::string& value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, const char* value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, int32_t value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, uint32_t value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, int64_t value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, uint64_t value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, bool value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, float value) { return AddMember(key, NewNode(value)); }
bool CJsonObject::Add(const std::string& key, double value) { return AddMember(key, NewNode(value)); }

bool CJsonObject::AddEmptySubObject(const std::string& key) {
    if (!ObjectRoot(true)) return false;
    JsonNode* node = JsonCreateObject();
    if (!node) {
        // The root may already have been created as an empty Object by ObjectRoot(true) and stays
        // so after this failure.
        errorText_ = kSubObjectError;
        return false;
    }
    return AddMember(key, node);
}

bool CJsonObject::AddEmptySubArray(const std::string& key) {
    if (!ObjectRoot(true)) return false;
    JsonNode* node = JsonCreateArray();
    if (!node) {
        errorText_ = kSubArrayError;
        return false;
    }
    return AddMember(key, node);
}

bool CJsonObject::Replace(const std::string& key, const CJsonObject& value) {
    // False when empty: Replace never turns an empty object into an Object.
    if (!ObjectRoot(false)) return false;
    return ReplaceMember(key, MakeNode(value));
}
bool CJsonObject::Replace(const std::string& key, const std::string& value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, const char* value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, int32_t value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, uint32_t value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, int64_t value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, uint64_t value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, bool value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, float value) { return ReplaceMember(key, NewNode(value)); }
bool CJsonObject::Replace(const std::string& key, double value) { return ReplaceMember(key, NewNode(value)); }

bool CJsonObject::Delete(const std::string& key) {
    JsonNode* root = ObjectRoot(false);
    if (!root) return false;
    // The view goes before JsonDeleteFromObject frees its node. True is returned even when no
    // member of key existed.
    DropMemberWrapper(key);
    JsonDeleteFromObject(root, key.c_str());
    return true;
}

// ---------------------------------------------------------------- by index

bool CJsonObject::Add(const CJsonObject& value) {
    // Same order as the keyed CJsonObject Add: the root is made or checked as an Array before the
    // value is parsed.
    if (!ArrayRoot(true)) return false;
    return AppendElement(MakeNode(value));
}
bool CJsonObject::Add(const std::string& value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(const char* value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(int32_t value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(uint32_t value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(int64_t value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(uint64_t value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(bool value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(float value) { return AppendElement(NewNode(value)); }
bool CJsonObject::Add(double value) { return AppendElement(NewNode(value)); }

bool CJsonObject::AddAsFirst(const CJsonObject& value) {
    if (!ArrayRoot(true)) return false;
    return PrependElement(MakeNode(value));
}
bool CJsonObject::AddAsFirst(const std::string& value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(const char* value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(int32_t value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(uint32_t value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(int64_t value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(uint64_t value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(bool value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(float value) { return PrependElement(NewNode(value)); }
bool CJsonObject::AddAsFirst(double value) { return PrependElement(NewNode(value)); }

bool CJsonObject::Replace(int index, const CJsonObject& value) {
    if (!ArrayRoot(false)) return false;
    return ReplaceElement(index, MakeNode(value));
}
bool CJsonObject::Replace(int index, const std::string& value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, const char* value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, int32_t value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, uint32_t value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, int64_t value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, uint64_t value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, bool value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, float value) { return ReplaceElement(index, NewNode(value)); }
bool CJsonObject::Replace(int index, double value) { return ReplaceElement(index, NewNode(value)); }

bool CJsonObject::Delete(int index) {
    JsonNode* root = ArrayRoot(false);
    if (!root) return false;
    // Only an existing element is deleted. The views from index onward are dropped because later
    // elements shift down by one; e.g. deleting 1 from [a,b,c] drops cached views 1 and 2.
    if (index >= 0 && JsonArrayItem(root, index)) {
        DropElementWrappersFrom(static_cast<unsigned>(index));
        JsonDeleteFromArray(root, index);
    }
    return true;
}

// ---------------------------------------------------------------- helpers

JsonNode* CJsonObject::Root() const { return ownedRoot_ ? ownedRoot_ : borrowedRoot_; }

JsonNode* CJsonObject::Member(const std::string& key) const {
    JsonNode* root = Root();
    // Null unless the root is an Object, so keyed reads on an array or a scalar fail as a missing
    // member.
    return IsType(root, JsonNodeType::Object) ? JsonObjectItem(root, key.c_str()) : nullptr;
}

JsonNode* CJsonObject::Element(int index) const {
    JsonNode* root = Root();
    // A negative index or a non-Array root gives null without calling JsonArrayItem.
    return index >= 0 && IsType(root, JsonNodeType::Array) ? JsonArrayItem(root, index) : nullptr;
}

JsonNode* CJsonObject::MakeNode(const CJsonObject& value) {
    // The text lives until the error text is taken from it.
    const std::string text = value.ToString();
    JsonNode* node = JsonParse(text.c_str());
    // An empty value prints as empty text, which does not parse, so adding an empty CJsonObject
    // fails with the parse error text.
    if (!node) SetParseError(JsonErrorPosition());
    return node;
}

JsonNode* CJsonObject::ObjectRoot(bool create) {
    JsonNode* root = Root();
    // Only an empty object gets a new root. A view whose node is not an Object fails with
    // kNotObjectError, and a failed JsonCreateObject fails with kNoDataError.
    if (!root && create) root = ownedRoot_ = JsonCreateObject();
    if (!root) {
        errorText_ = kNoDataError;
        return nullptr;
    }
    if (!IsType(root, JsonNodeType::Object)) {
        errorText_ = kNotObjectError;
        return nullptr;
    }
    return root;
}

JsonNode* CJsonObject::ArrayRoot(bool create) {
    JsonNode* root = Root();
    if (!root && create) root = ownedRoot_ = JsonCreateArray();
    if (!root) {
        errorText_ = kNoDataError;
        return nullptr;
    }
    if (!IsType(root, JsonNodeType::Array)) {
        errorText_ = kNotArrayError;
        return nullptr;
    }
    return root;
}

bool CJsonObject::AddMember(const std::string& key, JsonNode* node) {
    // The caller passes node in and never frees it: every failure path below deletes it.
    JsonNode* root = ObjectRoot(true);
    if (!root || !node) {
        JsonDelete(node);
        return false;
    }
    if (!JsonAddToObject(root, key.c_str(), node)) {
        JsonDelete(node);
        return false;
    }
    // The add does not look for an existing member, so the first member of key may still be an
    // older one. Its cached view is dropped anyway, and one cached while key was missing would
    // otherwise stay empty.
    DropMemberWrapper(key);
    return Member(key) != nullptr;
}

bool CJsonObject::ReplaceMember(const std::string& key, JsonNode* node) {
    JsonNode* root = ObjectRoot(false);
    if (!root || !node) {
        JsonDelete(node);
        return false;
    }
    // The view of the old member must go before its node does.
    if (!JsonObjectItem(root, key.c_str())) {
        JsonDelete(node);
        return false;
    }
    DropMemberWrapper(key);
    // If the replace fails, the old member's view is already gone; operator[] makes a new one on
    // its next call.
    if (!JsonReplaceInObject(root, key.c_str(), node)) {
        JsonDelete(node);
        return false;
    }
    return true;
}

bool CJsonObject::AppendElement(JsonNode* node) {
    JsonNode* root = ArrayRoot(true);
    if (!root || !node) {
        JsonDelete(node);
        return false;
    }
    // The new element takes index before. A view cached earlier for that missing index is an empty
    // object, so views from before onward are dropped.
    const int before = JsonArraySize(root);
    JsonAppend(root, node);
    DropElementWrappersFrom(static_cast<unsigned>(before));
    return JsonArraySize(root) > before;
}

bool CJsonObject::PrependElement(JsonNode* node) {
    JsonNode* root = ArrayRoot(true);
    if (!root || !node) {
        JsonDelete(node);
        return false;
    }
    const int before = JsonArraySize(root);
    JsonPrepend(root, node);
    // Every element shifts up by one, so every cached view is dropped; in [a,b], view 0 would
    // otherwise still show a while index 0 now holds the new node.
    DropElementWrappersFrom(0);
    return JsonArraySize(root) > before;
}

bool CJsonObject::ReplaceElement(int index, JsonNode* node) {
    JsonNode* root = ArrayRoot(false);
    // Replace only changes an existing element; it never grows the array, and node is deleted here
    // when there is nothing to replace.
    if (!root || !node || index < 0 || !JsonArrayItem(root, index)) {
        JsonDelete(node);
        return false;
    }
    // Only the view of the replaced element would show a freed node.
    auto found = elementWrappers_.find(static_cast<unsigned>(index));
    if (found != elementWrappers_.end()) {
        delete found->second;
        elementWrappers_.erase(found);
    }
    // Other views stay valid, since no other element moves.
    return JsonReplaceInArray(root, index, node);
}

void CJsonObject::DropMemberWrapper(const std::string& key) {
    auto found = memberWrappers_.find(key);
    if (found == memberWrappers_.end()) return;
    delete found->second;
    memberWrappers_.erase(found);
}

void CJsonObject::DropElementWrappersFrom(unsigned index) {
    // The map is ordered by index, so lower_bound finds the first view at or after index, and
    // erase returns the next one to continue from.
    for (auto it = elementWrappers_.lower_bound(index); it != elementWrappers_.end();) {
        delete it->second;
        it = elementWrappers_.erase(it);
    }
}

void CJsonObject::SetParseError(const char* position) {
    // Assigned rather than appended, so only the newest error is kept; a null position leaves just
    // the prefix.
    errorText_ = kParseErrorPrefix;
    try {
        if (position) errorText_ += position;
    } catch (const std::bad_alloc&) {
        // The rest of a text too large to copy: the prefix alone says what failed.
    }
}
